// Mix: the tree gathered, the combined folder named and made, every entry moved, the emptied folders removed.
#include "mix.h"

#include "destination_check.h"
#include "first_steps.h"
#include "move_entry.h"
#include "size_text.h"
#include "staged_moves.h"
#include "temporaries.h"

#include <cstdio>
#include <optional>

namespace fs = std::filesystem;
using platform::Entry;
using platform::Folder;
using platform::Kind;
using platform::NativeName;

namespace {

constexpr std::size_t no_folder = static_cast<std::size_t>(-1);

// A folder of the gathered tree by its parent and its own name, so that it can be reopened
// one name at a time however deep it lies: a full path past the system's limit would fail.
struct FolderRecord {
    std::size_t parent;
    NativeName name;
};

struct GatheredEntry {
    std::size_t folder;
    NativeName name;
    std::uint64_t identity; // as the listing gave it
};

// The gathered entries, by the index of their folder.
struct Gathered {
    std::vector<FolderRecord> folders;
    std::vector<GatheredEntry> entries;
    bool one_volume = true; // every folder lies on the source's volume (no mount point inside)
    std::vector<std::filesystem::path> held; // folders with files that will not let them go
};

bool is_subfolder(const Entry& entry)
{
    return entry.kind == Kind::folder && !entry.is_link;
}

// The folders from the source down to the one in use. The top `shallow` of them and the
// deepest `deep` are held open; the others are reopened one name at a time from the nearest
// open ancestor when the walk climbs back to them. No tree is then too deep for the number of
// files a process may hold open, and a walk out of a deep tree reopens each folder once in
// `deep` climbs.
class FolderChain {
public:
    static constexpr std::size_t shallow = held_shallow, deep = held_deep;

    explicit FolderChain(Folder root) { links_.push_back({0, std::move(root)}); }

    std::size_t depth() const { return links_.size(); }
    std::size_t index_at(std::size_t level) const { return links_[level].index; }

    // The deepest folder, reopened when the walk left it closed.
    const Folder& top(std::error_code& ec)
    {
        ec.clear();
        const std::size_t last = links_.size() - 1;
        if (links_[last].folder.is_open())
            return links_[last].folder;
        std::size_t level = last;
        while (!links_[level - 1].folder.is_open())
            --level;
        for (; level <= last; ++level) {
            Folder folder = platform::open_subfolder(links_[level - 1].folder, names_[level - 1], ec);
            if (ec)
                return links_[last].folder;
            links_[level].folder = std::move(folder);
            close_outside_window(level - 1, last);
        }
        return links_[last].folder;
    }

    // Goes one folder down, to `name` in the deepest folder.
    void enter(const NativeName& name, std::size_t index, std::error_code& ec)
    {
        const Folder& parent = top(ec);
        if (ec)
            return;
        Folder folder = platform::open_subfolder(parent, name, ec);
        if (ec)
            return;
        links_.push_back({index, std::move(folder)});
        names_.push_back(name);
        if (links_.size() > deep)
            close_outside_window(links_.size() - 1 - deep, links_.size() - 1);
    }

    // Goes one folder up. A folder the window left closed is opened again through the one just
    // left, when that is still inside it: one call, not a walk down from the nearest open
    // ancestor, so that climbing out of a deep tree costs one open a level.
    void leave()
    {
        Link left = std::move(links_.back());
        links_.pop_back();
        names_.pop_back();
        Link& parent = links_.back();
        if (parent.folder.is_open() || !left.folder.is_open() || !parent.identity.known())
            return;
        std::error_code ec;
        Folder above = platform::open_parent(left.folder, ec);
        if (ec)
            return;
        const platform::Identity now = platform::identity_of(above, ec);
        if (!ec && now.known() && now.same_as(parent.identity))
            parent.folder = std::move(above);
    }

private:
    void close_outside_window(std::size_t level, std::size_t last)
    {
        Link& link = links_[level];
        if (level >= shallow && level + deep <= last && link.folder.is_open()) {
            std::error_code ec;
            link.identity = platform::identity_of(link.folder, ec);
            if (ec)
                link.identity = {};
            link.folder.close(); // where it is stays, for messages
        }
    }

    struct Link {
        std::size_t index;
        Folder folder;
        platform::Identity identity = {}; // once closed: what tells it when opened again
    };
    std::vector<Link> links_;
    std::vector<NativeName> names_; // names_[i] is the name of links_[i + 1]
};

// Depth first, parents before children: a folder's own entries in listing order, then each
// of its subfolders in turn. A folder that cannot be listed is left out with its subtree.
// `top`, the source folder, tells which folders lie on another volume.
void gather(Folder source, const Folder& top, Gathered& all, Progress& progress, RunRecord* record)
{
    struct Level {
        std::size_t index;
        std::vector<NativeName> subfolders;
        std::size_t next = 0;
    };
    FolderChain chain(std::move(source));
    std::vector<Level> levels;
    std::vector<Entry> listing;
    std::error_code ec;
    const auto read_level = [&](std::size_t parent, const NativeName& name, const Folder& folder) {
        listing.clear();
        platform::list_folder(folder, listing, ec);
        if (ec)
            return false;
        // Nothing has been written yet: the stale temporaries go now, and none is gathered.
        remove_stale_temporaries(folder, listing);
        const std::size_t index = all.folders.size();
        all.folders.push_back({parent, name});
        Level level{index, {}};
        const std::size_t first = all.entries.size();
        for (Entry& entry : listing) {
            if (is_subfolder(entry))
                level.subfolders.push_back(std::move(entry.name));
            else if (entry.kind != Kind::folder)
                all.entries.push_back({index, std::move(entry.name), entry.identity});
        }
        if (all.entries.size() > first && !platform::may_take_from(folder))
            all.held.push_back(folder.path());
        if (record)
            record->folder_found(folder);
        levels.push_back(std::move(level));
        all.one_volume = all.one_volume && platform::same_volume(folder, top);
        progress.found(all.entries.size());
        return true;
    };
    if (!read_level(no_folder, {}, chain.top(ec)))
        return;
    while (!levels.empty()) {
        stop_if_asked(progress);
        Level& level = levels.back();
        if (level.next == level.subfolders.size()) {
            levels.pop_back();
            if (chain.depth() > 1)
                chain.leave();
            continue;
        }
        const NativeName name = std::move(level.subfolders[level.next++]);
        const std::size_t parent = level.index;
        chain.enter(name, all.folders.size(), ec);
        if (ec)
            continue;
        if (!read_level(parent, name, chain.top(ec)))
            chain.leave();
    }
}

// Opens the gathered folders one after another, in the order of the entries, moving the
// chain only as far up and down as the next folder needs.
class GatheredFolders {
public:
    GatheredFolders(const Gathered& all, Folder source)
        : all_(all), source_path_(source.path()), chain_(std::move(source))
    { }

    const Folder& open(std::size_t index)
    {
        std::error_code ec;
        const std::size_t deepest = chain_.index_at(chain_.depth() - 1);
        if (deepest != index && index != 0 && all_.folders[index].parent == deepest) {
            // The next folder down, as the entries mostly come.
            chain_.enter(all_.folders[index].name, index, ec);
            if (ec)
                throw FolderOperationError(FailedStep::open_folder, ec, path_of(index));
        } else if (deepest != index) {
            ancestors_.clear();
            for (std::size_t at = index; at != 0; at = all_.folders[at].parent)
                ancestors_.push_back(at);
            // ancestors_ runs from `index` up to just below the source; keep what the chain
            // already holds of it.
            std::size_t level = 1;
            while (level < chain_.depth() && level <= ancestors_.size() &&
                   chain_.index_at(level) == ancestors_[ancestors_.size() - level])
                ++level;
            while (chain_.depth() > level)
                chain_.leave();
            for (; level <= ancestors_.size(); ++level) {
                const std::size_t at = ancestors_[ancestors_.size() - level];
                chain_.enter(all_.folders[at].name, at, ec);
                if (ec)
                    throw FolderOperationError(FailedStep::open_folder, ec, path_of(at));
            }
        }
        const Folder& folder = chain_.top(ec);
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, path_of(index));
        return folder;
    }

private:
    fs::path path_of(std::size_t index) const
    {
        std::vector<const NativeName*> names;
        for (std::size_t at = index; at != 0; at = all_.folders[at].parent)
            names.push_back(&all_.folders[at].name);
        fs::path path = source_path_;
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            path /= **name;
        return path;
    }

    const Gathered& all_;
    fs::path source_path_;
    FolderChain chain_;
    std::vector<std::size_t> ancestors_;
};

// Bottom up: removes every folder of the tree that is empty once its own subfolders are dealt
// with. The listing read on entering a folder is its emptiness test. A subfolder that cannot
// be listed stops the clean-up once its siblings are done, since what it holds is unknown.
// The top of another volume (a mount point, which the system will not remove) stays, and so
// does the "lost+found" folder that fsck keeps at a volume's top: neither is the user's to
// remove. Tells whether the source
// folder itself is left empty.
bool clean_up(Folder source, Progress& progress, RunRecord* record)
{
    struct Level {
        std::vector<NativeName> subfolders;
        std::size_t next = 0;
        bool empty = true;
        const NativeName* unlistable = nullptr;
        std::error_code unlistable_error;
    };
    FolderChain chain(std::move(source));
    std::vector<Level> levels;
    std::vector<Entry> listing;
    const auto read_level = [&](const Folder& folder, std::error_code& ec) {
        listing.clear();
        platform::list_folder(folder, listing, ec);
        if (ec)
            return false;
        Level level;
        for (Entry& entry : listing) {
            if (is_subfolder(entry))
                level.subfolders.push_back(std::move(entry.name));
            else
                level.empty = false;
        }
        levels.push_back(std::move(level));
        return true;
    };
    std::error_code ec;
    if (!read_level(chain.top(ec), ec))
        return false;
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.subfolders.size()) {
            const NativeName& name = level.subfolders[level.next++];
            chain.enter(name, 0, ec);
            if (!ec && !read_level(chain.top(ec), ec))
                chain.leave();
            if (ec) {
                level.empty = false;
                if (!level.unlistable) {
                    level.unlistable = &name;
                    level.unlistable_error = ec;
                }
            }
            continue;
        }
        const Folder& folder = chain.top(ec);
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, folder.path());
        if (level.unlistable)
            throw FolderOperationError(FailedStep::list_folder, level.unlistable_error,
                                       folder.path() / *level.unlistable);
        const bool empty = level.empty;
        levels.pop_back();
        if (levels.empty())
            return empty;
        stop_if_asked(progress); // the folder under way is done; its parent is not touched
        chain.leave();
        Level& parent = levels.back();
        const NativeName& name = parent.subfolders[parent.next - 1];
        if (!empty) {
            parent.empty = false;
            continue;
        }
        const Folder& parent_folder = chain.top(ec);
        if (!ec && name == fs::path("lost+found").native() && platform::is_volume_root(parent_folder)) {
            parent.empty = false;
            continue;
        }
        bool not_empty = false;
        if (!ec)
            not_empty = platform::remove_folder(parent_folder, name, ec) == platform::Removed::not_empty;
        if (ec == std::errc::device_or_resource_busy) {
            ec.clear();
            not_empty = true; // a mount point
        }
        if (ec)
            throw FolderOperationError(FailedStep::remove_folder, ec, parent_folder.path() / name);
        if (record && !not_empty)
            record->folder_removed(parent_folder, name);
        parent.empty = parent.empty && !not_empty;
    }
}

// The folder a source text names, for removing it: trailing separators dropped ("L/" is the
// link L), and a last part "." or ".." resolved to the folder it stands for.
fs::path folder_named_by(const fs::path& text)
{
    fs::path path = text;
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    if (path.filename() == "." || path.filename() == "..") {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        if (!ec)
            return real;
    }
    return path;
}

bool still_named(const fs::path& path, const Folder& folder)
{
    std::error_code ec;
    const Folder now = platform::open_folder(path, ec);
    return !ec && platform::same_folder(now, folder);
}

// Another handle on the source folder, for a step that takes one of its own: every step goes
// through the one the run opened, whatever its path names by then.
Folder held_copy(const Folder& source)
{
    std::error_code ec;
    Folder copy = platform::duplicate(source, ec);
    if (ec)
        throw FolderOperationError(FailedStep::open_folder, ec, source.path());
    return copy;
}

// The combined folder's name: "ALL_", the day, the letter and the number of files.
std::string combined_name(const std::string& date, char letter, std::size_t count)
{
    return "ALL_" + date + "_" + letter + std::to_string(count);
}

// The first letter from "A" whose name nothing in the destination takes (`into`, when open,
// or else the folder at `destination`); past "Z" when every one is taken.
char first_free_letter(const Folder& into, const fs::path& destination, const std::string& date, std::size_t count)
{
    char letter = 'A';
    for (; letter <= 'Z'; ++letter) {
        const std::string name = combined_name(date, letter, count);
        // Any entry takes the name, a broken link included.
        const bool taken = into.is_open() ? platform::has_entry(into, fs::path(name).native())
                                          : platform::entry_at(destination / name, false);
        if (!taken)
            break;
    }
    return letter;
}

// True when `letter` is past "Z": no name is left for the combined folder, as the box then
// shown says.
bool no_letter_left(char letter, MessageBoxes& boxes)
{
    if (letter <= 'Z')
        return false;
    boxes.error_box("Error", "ไม่สามารถสร้างโฟลเดอร์ใหม่ได้ (เกิน Z)");
    return true;
}

// The check before anything moves, over the gathered tree, against `volume` (a folder on the
// volume the combined folder will lie on). Gives the bytes to copy, or nothing when the check
// failed (its box shown). Nothing crosses when the whole tree lies on the destination's
// volume: no folder need be looked at again.
std::optional<std::uint64_t> checked_bytes(const Gathered& all_images, const Folder& source, const Folder& volume,
                                           MessageBoxes& boxes, Progress& progress)
{
    if (all_images.entries.empty())
        return 0;
    DestinationCheck check(volume);
    for (const fs::path& folder : all_images.held)
        check.add_held_folder(folder);
    const bool one_volume = all_images.one_volume && volume.is_open() && platform::same_volume(source, volume);
    // On one volume the entries are only looked at where another program may hold them.
    if (!one_volume || platform::files_may_be_held()) {
        // What goes to another volume is checked against it before anything is made.
        GatheredFolders folders(all_images, held_copy(source));
        std::size_t last = no_folder;
        auto way = DestinationCheck::Way::renamed;
        for (const auto& [index, name, identity] : all_images.entries) {
            const Folder& folder = folders.open(index);
            if (index != last) {
                stop_if_asked(progress); // nothing is made yet
                way = !one_volume && volume.is_open() ? DestinationCheck::way_between(folder, volume)
                                                      : DestinationCheck::Way::renamed;
            }
            last = index;
            check.add_entry(folder, name, way);
        }
    }
    if (!check.passed(boxes))
        return std::nullopt;
    return check.bytes();
}

// Makes the combined folder in `parent` with the first letter from `letter` on whose name is
// free there, leaving `letter` at the one it used (past "Z" when none was). A name found taken
// by now (a folder or a link that someone else put there since the first look, or in place of
// the one just made) is never used: the next letter is.
Folder make_combined(const Folder& parent, const std::string& date, std::size_t count, char& letter, RunRecord* record,
                     std::error_code& ec)
{
    Folder combined;
    for (; letter <= 'Z'; ++letter) {
        combined = make_fresh_folder(parent, fs::path(combined_name(date, letter, count)).native(), record, ec);
        if (ec != std::errc::file_exists)
            break;
    }
    return combined;
}

// Moves every gathered entry into `combined`, in the order they were gathered.
void move_all(const Gathered& all_images, const Folder& source, const Folder& combined, std::uint64_t bytes,
              Progress& progress, RunRecord* record)
{
    if (all_images.entries.empty()) {
        progress.begin(0, 0);
        return;
    }
    GatheredFolders folders(all_images, held_copy(source));
    progress.begin(all_images.entries.size(), bytes);
    NextNumbers numbers;
    PendingSources pending(progress, record);
    for (const auto& [index, name, identity] : all_images.entries) {
        stop_if_asked(progress);
        progress.entry(name);
        move_entry(folders.open(index), name, combined, &numbers, &pending, identity);
    }
    pending.settle();
}

// Removes the folders the run left empty, and the source folder itself when it is left empty,
// unless it is the top of a volume, or its path (`source_folder`, as read before anything
// moved) no longer names the folder this run emptied. `source` is let go before its removal.
void remove_emptied(Folder& source, const fs::path& source_folder, const fs::path& input_folder, Progress& progress,
                    RunRecord* record)
{
    if (!clean_up(held_copy(source), progress, record) || platform::is_volume_root(source) ||
        platform::is_link_path(source_folder) || !still_named(source_folder, source))
        return;
    source = Folder(); // Windows removes no folder held open
    std::error_code ec;
    const bool not_empty = platform::remove_folder(source_folder, ec) == platform::Removed::not_empty;
    // Windows will not remove the folder this program works in; it stays, emptied.
    std::error_code ignored;
    if (ec && fs::equivalent(source_folder, fs::current_path(ignored), ignored))
        ec.clear();
    if (ec)
        throw FolderOperationError(FailedStep::remove_folder, ec, input_folder);
    if (record && !not_empty)
        record->folder_removed(source_folder);
}

} // namespace

std::string date_stamp(std::chrono::year_month_day date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(date.day()) % 100,
                  static_cast<unsigned>(date.month()) % 100,
                  static_cast<unsigned>(static_cast<int>(date.year()) % 100));
    return text;
}

void combine_images_to_single_folder(const fs::path& input_text, const fs::path& output_text, MessageBoxes& boxes,
                                     const LocalDateSource& today, Progress& progress, RunRecord* record)
{
    const fs::path input_folder = given_folder(input_text), output_folder = given_folder(output_text);
    const platform::WaitsReported waits(
        [&](const fs::path& file, bool under_way) { progress.waiting(file, under_way); });
    if (!check_source(input_folder, boxes))
        return;
    const fs::path destination = resolve_destination(input_folder, output_folder);
    const std::string current_date = date_stamp(today());
    // Read now: "S/sub/.." names nothing once the clean-up has removed sub.
    const fs::path source_folder = folder_named_by(input_folder);

    // The source is opened once: every later step goes through this handle, whatever its
    // path names by then.
    std::error_code ec;
    Folder source = platform::open_folder(input_folder, ec);
    Gathered all_images;
    if (source.is_open())
        gather(held_copy(source), source, all_images, progress, record);
    const std::size_t total_images = all_images.entries.size();

    // With no destination given, the combined folder goes into the source as it was opened.
    Folder into = output_folder.empty() && source.is_open() ? held_copy(source) : Folder();
    char letter = first_free_letter(into, destination, current_date, total_images);
    if (no_letter_left(letter, boxes))
        return;

    Folder volume = into.is_open() ? held_copy(source) : nearest_folder(destination);
    const std::optional<std::uint64_t> total_bytes = checked_bytes(all_images, source, volume, boxes, progress);
    if (!total_bytes)
        return;
    // A stop asked during the check leaves everything as it was: no folder is made before it.
    stop_if_asked(progress);

    // The folder the combined one goes into is written too, and earlier runs' combined
    // folders there may hold what a run cut short left. It is opened once, or made and opened
    // as made, and the combined folder is made through its handle.
    Folder parent;
    if (!into.is_open())
        parent = open_destination(
            destination, [](const NativeName& name) { return name.starts_with(fs::path("ALL_").native()); }, record);
    Folder combined = make_combined(into.is_open() ? into : parent, current_date, total_images, letter, record, ec);
    if (no_letter_left(letter, boxes))
        return;
    const std::string output_folder_name = combined_name(current_date, letter, total_images);
    if (ec)
        throw FolderOperationError(FailedStep::make_folder, ec, destination / output_folder_name);
    move_all(all_images, source, combined, *total_bytes, progress, record);
    all_images = {};
    // Done with the folders written to, which the clean-up may find empty (a Mix of no files
    // into the source): Windows removes no folder held open.
    combined = Folder();
    parent = Folder();
    volume = Folder();
    into = Folder();

    if (source.is_open())
        remove_emptied(source, source_folder, input_folder, progress, record);

    boxes.info_box("Success",
                   "รวมภาพทั้งหมด " + grouped_count(total_images) + " รูปไว้ในโฟลเดอร์ '" + output_folder_name +
                       "' เรียบร้อยแล้ว!");
}
