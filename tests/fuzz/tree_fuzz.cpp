// Small trees built from the fuzzer's bytes go through Split and Mix; every file, link and
// node must be there exactly once afterwards, and what the links lead to must not change.
#include "mix.h"
#include "split.h"
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

class QuietBoxes : public MessageBoxes {
public:
    void error_box(const std::string&, const std::string&, const std::string& = {}) override { }
    void info_box(const std::string&, const std::string&, const std::string& = {}) override { }
};

const char* const names[] = {"IMG_0001.JPG", "a.jpg", ".hidden", "ภาพ.jpg",  "x.tar.gz",
                             "A1",           "B2",    "d",       "\xff.bin", "ALL_020124_A1"};

void build(const fs::path& root, const std::uint8_t* data, std::size_t size)
{
    make_file(root / "elsewhere" / "target.jpg", "target");
    fs::path here = root / "photos";
    fs::create_directories(here);
    for (std::size_t i = 2; i + 1 < size && i < 80; i += 2) {
        const fs::path path = here / names[data[i + 1] % std::size(names)];
        if (fs::exists(fs::symlink_status(path))) {
            if (fs::is_directory(fs::symlink_status(path)))
                here = path;
            continue;
        }
        switch (data[i] % 7) {
        case 0:
        case 1:
            make_file(path, "c" + std::to_string(data[i] % 3));
            break;
        case 2:
            fs::create_directory(path);
            here = path;
            break;
        case 3:
            if (here != root / "photos")
                here = here.parent_path();
            break;
        case 4:
            fs::create_symlink(root / "elsewhere" / "target.jpg", path);
            break;
        case 5:
            fs::create_symlink("missing", path);
            break;
        case 6:
            fs::create_directory_symlink(root / "elsewhere", path);
            break;
        }
    }
}

const LocalDateSource a_day = [] {
    using namespace std::chrono;
    return year_month_day{year{2024}, January, day{2}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    for (const bool mixing : {false, true}) {
        TempDir dir;
        build(dir.path(), data, size);
        const fs::path src = dir / "photos";
        const fs::path destinations[] = {"", src / "d", dir / "out"};
        const fs::path& destination = destinations[data[0] % 3];
        const auto before = inventory(dir.path());
        const auto elsewhere = snapshot(dir / "elsewhere");
        QuietBoxes boxes;
        try {
            if (mixing)
                combine_images_to_single_folder(src, destination, boxes, a_day);
            else
                split_images_to_folders(src, destination, 1 + data[1] % 4, boxes);
        } catch (const FolderOperationError& error) {
            // Two refusals a tree can call for: a folder's name taken by a file or a link (a
            // group's, or the destination's itself), and a file whose target name is a folder
            // that already holds that name. Either stops the run; nothing may be lost.
            const bool expected = error.action() == "cannot make folder" ||
                (error.action() == "cannot move" && error.reason() == std::errc::file_exists);
            if (!expected) {
                std::cerr << "unexpected failure: " << error.what() << '\n';
                std::abort();
            }
        }
        // A destination typed through a link to elsewhere/ puts the new folders there; what
        // elsewhere/ held must still be there, unchanged, either way.
        const bool through_link = !destination.empty() && fs::is_symlink(destination);
        const auto elsewhere_after = snapshot(dir / "elsewhere");
        const bool kept = through_link
            ? std::includes(elsewhere_after.begin(), elsewhere_after.end(), elsewhere.begin(), elsewhere.end())
            : elsewhere_after == elsewhere;
        if (inventory(dir.path()) != before || !kept) {
            std::cerr << (mixing ? "mix" : "split") << " lost, doubled or changed something\n";
            std::abort();
        }
    }
    return 0;
}
