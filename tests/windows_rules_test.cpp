// Runs through the rules Windows keeps and Wine does not (windows_rules.h): each case fails
// where the program counts on Wine's leniency.
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"
#include "windows_rules.h"

#include <fstream>

namespace {

using namespace std::chrono;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

std::optional<fs::path> other_drive()
{
    std::string why;
    auto drive = second_volume(why);
    if (!drive)
        std::cout << "skipped: " << why << '\n';
    return drive;
}

// Files whose sizes are no whole number of sectors are read back unbuffered from the other
// drive in whole sectors, and their last short read ends the reading.
TEST(WindowsRules, CopiesOfAnySizeAreReadBackInWholeSectors)
{
    const auto drive = other_drive();
    if (!drive)
        GTEST_SKIP();
    TempDir dir, out(*drive);
    const std::size_t sizes[] = {0, 1, 511, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (3u << 20) + 100};
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at)
            bytes[at] = static_cast<char>('a' + (at * 7 + i) % 26);
        const std::string name = "p" + std::to_string(i) + ".jpg";
        make_file(dir / "photos" / name, bytes);
        expected[name] = bytes;
    }
    const unsigned before = windows_rules::aligned_transfers();
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", out.path(), 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}}));
    EXPECT_TRUE(files_below(dir / "photos").empty());
    const fs::path group = out / ("A" + std::to_string(std::size(sizes)));
    EXPECT_EQ(names_in(group).size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(fs::exists(group / name) && read_file(group / name) == bytes) << name << ", " << bytes.size() << " bytes";
    // The copies were read unbuffered, under the rule.
    EXPECT_GT(windows_rules::aligned_transfers(), before);
}

} // namespace
