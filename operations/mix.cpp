#include "mix.h"

#include <cstdio>
#include <limits>

namespace fs = std::filesystem;
using platform::Entry;
using platform::Folder;
using platform::Kind;
using platform::NativeName;

namespace {

// The gathered entries, by the index of their folder, so that a folder's path is held once.
struct Gathered {
    std::vector<fs::path> folders;
    std::vector<std::pair<std::size_t, NativeName>> entries;
};

bool is_subfolder(const Entry& entry) { return entry.kind == Kind::folder && !entry.is_link; }

// Depth first, parents before children: a folder's own entries in listing order, then each
// of its subfolders in turn. A folder that cannot be listed is left out with its subtree.
void gather(const Folder& folder, Gathered& all)
{
    std::vector<Entry> listing;
    std::error_code ec;
    platform::list_folder(folder, listing, ec);
    if (ec)
        return;
    const std::size_t index = all.folders.size();
    all.folders.push_back(folder.path());
    for (Entry& entry : listing) {
        if (entry.kind != Kind::folder)
            all.entries.emplace_back(index, std::move(entry.name));
    }
    for (const Entry& entry : listing) {
        if (!is_subfolder(entry))
            continue;
        const Folder subfolder = platform::open_subfolder(folder, entry.name, ec);
        if (!ec)
            gather(subfolder, all);
    }
}

enum class Left { empty, not_empty, unlistable };

// Bottom up: removes every subfolder that is empty once its own subfolders are dealt with,
// and tells whether `folder` itself is now empty. The listing read on entering a folder is
// its emptiness test. A subfolder that cannot be listed stops the clean-up once its
// siblings are done, since what it holds is unknown.
Left clean_up(const Folder& folder, std::error_code& listing_error)
{
    std::vector<Entry> listing;
    platform::list_folder(folder, listing, listing_error);
    if (listing_error)
        return Left::unlistable;

    bool empty = true;
    const Entry* unlistable = nullptr;
    std::error_code unlistable_error;
    for (const Entry& entry : listing) {
        if (!is_subfolder(entry)) {
            empty = false;
            continue;
        }
        std::error_code ec;
        const Folder subfolder = platform::open_subfolder(folder, entry.name, ec);
        const Left left = ec ? Left::unlistable : clean_up(subfolder, ec);
        if (left == Left::empty) {
            bool not_empty = false;
            platform::remove_folder(folder, entry.name, not_empty, ec);
            if (ec)
                throw FolderOperationError("cannot remove folder", ec, subfolder.path());
            empty = empty && !not_empty;
            continue;
        }
        empty = false;
        if (left == Left::unlistable && !unlistable) {
            unlistable = &entry;
            unlistable_error = ec;
        }
    }
    if (unlistable)
        throw FolderOperationError("cannot list folder", unlistable_error, folder.path() / unlistable->name);
    return empty ? Left::empty : Left::not_empty;
}

} // namespace

std::string date_stamp(std::chrono::year_month_day date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(date.day()) % 100,
                  static_cast<unsigned>(date.month()) % 100, static_cast<unsigned>(static_cast<int>(date.year()) % 100));
    return text;
}

void combine_images_to_single_folder(const fs::path& input_folder, const fs::path& output_folder,
                                     MessageBoxes& boxes, const LocalDateSource& today)
{
    if (!check_source(input_folder, boxes))
        return;
    const fs::path destination = resolve_destination(input_folder, output_folder);
    const std::string current_date = date_stamp(today());

    Gathered all_images;
    {
        std::error_code ec;
        const Folder source = platform::open_folder(input_folder, ec);
        if (!ec)
            gather(source, all_images);
    }
    const std::size_t total_images = all_images.entries.size();

    std::string output_folder_name;
    fs::path output_path;
    for (char letter = 'A'; letter <= 'Z' && output_path.empty(); ++letter) {
        const std::string name = "ALL_" + current_date + "_" + letter + std::to_string(total_images);
        std::error_code ec;
        // Any entry takes the name, a broken link included.
        if (!fs::exists(fs::symlink_status(destination / name, ec))) {
            output_folder_name = name;
            output_path = destination / name;
        }
    }
    if (output_path.empty()) {
        boxes.error_box("Error", "ไม่สามารถสร้างโฟลเดอร์ใหม่ได้ (เกิน Z)");
        return;
    }

    ensure_folder(output_path);
    {
        const Folder combined = open_folder_or_throw(output_path);
        NextNumbers numbers;
        Folder from;
        std::size_t from_index = std::numeric_limits<std::size_t>::max();
        for (const auto& [index, name] : all_images.entries) {
            if (index != from_index) {
                from = open_folder_or_throw(all_images.folders[index]);
                from_index = index;
            }
            move_entry(from, name, combined, &numbers);
        }
    }
    all_images = {};

    std::error_code ec;
    Folder source = platform::open_folder(input_folder, ec);
    if (!ec && clean_up(source, ec) == Left::empty) {
        source = {};
        if (!fs::is_symlink(input_folder, ec)) {
            bool not_empty = false;
            platform::remove_folder(input_folder, not_empty, ec);
            if (ec)
                throw FolderOperationError("cannot remove folder", ec, input_folder);
        }
    }

    boxes.info_box("Success", "รวมภาพทั้งหมด " + std::to_string(total_images) + " รูปไว้ในโฟลเดอร์ '" +
                                  output_folder_name + "' เรียบร้อยแล้ว!");
}
