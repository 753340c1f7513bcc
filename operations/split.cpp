// Split: the listing dealt into groups, each group's folder made and its files moved.
#include "split.h"

#include "destination_check.h"
#include "first_steps.h"
#include "move_entry.h"
#include "size_text.h"
#include "staged_moves.h"
#include "temporaries.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// What a group of an earlier run held of the names this run puts there, from the one listing
// made when its stale temporaries were looked for: for each of its files, in order, the first
// number its group leaves free, or 0 where the group does not hold its name. It stands for a
// listing made at the group's turn while the group is that same folder and its times show no
// entry made or removed since; otherwise the group is listed again.
struct GroupListed {
    platform::Identity identity;
    std::int64_t modified_ns = 0, changed_ns = 0;
    std::vector<unsigned long long> first_numbers;
};

bool unchanged(const GroupListed& listed, const platform::Folder& group)
{
    std::error_code ec;
    const platform::Identity identity = platform::identity_of(group, ec);
    if (ec || !identity.known() || !listed.identity.known() || !identity.same_as(listed.identity))
        return false;
    const platform::FolderState state = platform::folder_state(group, ec);
    return !ec && state.modified_ns == listed.modified_ns && state.changed_ns == listed.changed_ns;
}

} // namespace

std::string group_label(std::uint64_t group_number)
{
    std::string label;
    for (; group_number > 0; group_number = (group_number - 1) / 26)
        label.insert(label.begin(), static_cast<char>('A' + (group_number - 1) % 26));
    return label;
}

void split_images_to_folders(const fs::path& input_text, const fs::path& output_text, std::uint64_t images_per_folder,
                             MessageBoxes& boxes, Progress& progress, RunRecord* record)
{
    const fs::path input_folder = given_folder(input_text), output_folder = given_folder(output_text);
    const platform::WaitsReported waits(
        [&](const fs::path& file, bool under_way) { progress.waiting(file, under_way); });
    if (images_per_folder < 1)
        throw std::invalid_argument("the group size must be at least 1");
    if (!check_source(input_folder, boxes))
        return;
    const fs::path destination_path = resolve_destination(input_folder, output_folder);

    // The source is listed, and its stale temporaries removed, before anything is written.
    const platform::Folder source = open_folder_or_throw(input_folder);
    std::vector<platform::Entry> image_files;
    std::error_code ec;
    platform::list_folder(source, image_files, ec);
    if (ec)
        throw FolderOperationError(FailedStep::list_folder, ec, input_folder);
    remove_stale_temporaries(source, image_files);
    std::erase_if(image_files, [](const platform::Entry& entry) { return entry.kind != platform::Kind::regular; });
    const std::uint64_t total_images = image_files.size();

    // So are those of the destination and of its groups ("B50"), which this run or an
    // earlier one writes into. The destination is opened once, or made and opened as made:
    // every group is made through this handle, whatever its path names by then.
    // The group folders found there now are the only ones a group may go into without this
    // run making it: one that turns up later was made by someone else meanwhile.
    // A drive that does not tell cases apart (NTFS, FAT, exFAT) takes "a2" for "A2": groups
    // are known by their names in capitals.
    const auto capitals = [](platform::NativeName name) {
        for (auto& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<platform::NativeName::value_type>(c - 'a' + 'A');
        return name;
    };
    std::unordered_set<platform::NativeName> groups_found;
    const auto group_name = [&](std::uint64_t number, std::uint64_t count) {
        return fs::path(group_label(number) + std::to_string(count)).native();
    };
    const auto names_from = [&](std::uint64_t first, std::uint64_t count) {
        std::vector<platform::NativeName> names;
        names.reserve(count);
        for (std::uint64_t at = first; at < first + count; ++at)
            names.push_back(image_files[at].name);
        return names;
    };
    std::unordered_map<platform::NativeName, GroupListed> groups_listed;
    const auto remember_numbers = [&](const platform::NativeName& found, const platform::Folder& folder,
                                      const std::vector<platform::Entry>& listing) {
        // Only a group that this run fills, under the name it gives it.
        const platform::NativeName name = capitals(found);
        std::uint64_t number = 0;
        for (std::size_t at = 0; at < name.size() && at < 12 && name[at] >= 'A' && name[at] <= 'Z'; ++at)
            number = number * 26 + static_cast<std::uint64_t>(name[at] - 'A' + 1);
        if (number == 0 || total_images == 0 || number - 1 > (total_images - 1) / images_per_folder)
            return;
        const std::uint64_t first = (number - 1) * images_per_folder;
        const std::uint64_t count = std::min(images_per_folder, total_images - first);
        if (group_name(number, count) != name)
            return;
        std::error_code failed;
        GroupListed listed;
        const platform::FolderState state = platform::folder_state(folder, failed);
        if (!failed)
            listed.identity = platform::identity_of(folder, failed);
        if (failed)
            return;
        listed.modified_ns = state.modified_ns;
        listed.changed_ns = state.changed_ns;
        listed.first_numbers = numbers_free_in(listing, names_from(first, count));
        groups_listed.insert_or_assign(name, std::move(listed));
    };
    const platform::Folder destination = open_destination(
        destination_path,
        [&](const platform::NativeName& found) {
            const platform::NativeName name = capitals(found);
            std::size_t letters = 0;
            while (letters < name.size() && name[letters] >= 'A' && name[letters] <= 'Z')
                ++letters;
            const bool group = letters > 0 && letters < name.size() &&
                std::all_of(name.begin() + letters, name.end(), [](auto c) { return c >= '0' && c <= '9'; });
            if (group)
                groups_found.insert(name);
            return group;
        },
        record, remember_numbers);
    DestinationCheck check(destination);
    if (!image_files.empty() && !platform::may_take_from(source))
        check.add_held_folder(input_folder);
    const DestinationCheck::Way way = DestinationCheck::way_between(source, destination);
    for (const platform::Entry& entry : image_files)
        check.add_entry(source, entry.name, way);
    // Each group folder takes an entry and room of its own there.
    if (way != DestinationCheck::Way::renamed && !image_files.empty())
        check.add_folders((image_files.size() - 1) / images_per_folder);
    if (!check.passed(boxes))
        return;
    progress.begin(total_images, check.bytes());

    std::uint64_t folder_count = 0;
    PendingSources pending(progress, record);
    for (std::uint64_t i = 0; i < total_images;) {
        stop_if_asked(progress); // no group is begun after a stop
        ++folder_count;
        const std::uint64_t count = std::min(images_per_folder, total_images - i);
        const platform::NativeName name = group_name(folder_count, count);
        const platform::MadeFolder made_group = ensure_subfolder(destination, name, record);
        const platform::Folder& group = made_group.folder;
        const bool made = made_group.made == platform::Made::made;
        if (!made && !groups_found.contains(capitals(name)))
            throw FolderOperationError(FailedStep::make_folder, std::make_error_code(std::errc::file_exists),
                                       destination_path / name);
        // A group whose folder is the source itself (a group folder split into its parent)
        // already holds its files: they stay as they are, under their own names.
        if (!made && platform::same_folder(group, source)) {
            i += count;
            progress.moved(count);
            continue;
        }
        // A group of an earlier run holds names of its own: the same names split again (a
        // camera that restarts its numbering) start from the first number its listing leaves
        // free, not from 2 each, and not first under their own names, which it holds.
        std::vector<unsigned long long> first_numbers;
        if (!made) {
            const auto listed = groups_listed.find(capitals(name));
            if (listed != groups_listed.end() && unchanged(listed->second, group))
                first_numbers = std::move(listed->second.first_numbers);
            else
                first_numbers = numbers_free_in(group, names_from(i, count));
            if (listed != groups_listed.end())
                groups_listed.erase(listed);
        }
        for (const std::uint64_t start = i, end = i + count; i < end; ++i) {
            stop_if_asked(progress);
            progress.entry(image_files[i].name);
            if (const unsigned long long first = first_numbers.empty() ? 0 : first_numbers[i - start]; first != 0)
                move_entry_numbered(source, image_files[i].name, group, first, pending, image_files[i].identity);
            else
                move_entry(source, image_files[i].name, group, nullptr, &pending, image_files[i].identity);
        }
    }
    pending.settle();
    boxes.info_box("Success", "เสร็จสิ้น! แยกภาพเป็น " + grouped_count(folder_count) + " โฟลเดอร์");
}
