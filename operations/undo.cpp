#include "undo.h"

#include "destination_check.h"
#include "move_entry.h"
#include "staged_moves.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;

namespace {

// One spelling per folder: "a/./b/" and "a/b" are the same folder.
fs::path key_of(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

std::uint32_t RecordedRun::folder_index(const fs::path& path)
{
    fs::path key = key_of(path);
    const auto [at, added] = by_path_.try_emplace(key.native(), static_cast<std::uint32_t>(folders_.size()));
    if (added)
        folders_.push_back({std::move(key), {}});
    return at->second;
}

std::uint32_t RecordedRun::folder_index(const fs::path& path, std::uint32_t& last, NativeName& last_path)
{
    if (last == UINT32_MAX || path.native() != last_path) {
        last = folder_index(path);
        last_path = path.native();
    }
    return last;
}

void RecordedRun::folder_made(const fs::path& path) { made_.push_back(folder_index(path)); }

void RecordedRun::folder_found(const fs::path& path)
{
    FolderState& state = folders_[folder_index(path)].state;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
        return;
    state.modified_ns = platform::folder_modified(path, ec);
    state.permissions = status.permissions();
    state.known = !ec;
}

void RecordedRun::folder_removed(const fs::path& path) { removed_.push_back(folder_index(path)); }

void RecordedRun::moved(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                        std::uint64_t identity)
{
    Entry entry{};
    entry.from = folder_index(from.path(), last_from_, last_from_path_);
    entry.to = folder_index(to.path(), last_to_, last_to_path_);
    entry.identity = identity;
    const bool renamed = as != name;
    if (names_.size() + name.size() + (renamed ? as.size() : 0) > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many names to keep for taking this run back");
    entry.names_at = static_cast<std::uint32_t>(names_.size());
    entry.name_size = static_cast<std::uint16_t>(name.size());
    names_ += name;
    if (renamed) {
        entry.as_size = static_cast<std::uint16_t>(as.size());
        names_ += as;
    }
    moves_.push_back(entry);
}

RecordedRun::Move RecordedRun::move(std::size_t i) const
{
    const Entry& entry = moves_[i];
    return {folders_[entry.from].path, names_.substr(entry.names_at, entry.name_size), folders_[entry.to].path,
            NativeName(new_name(i)), entry.identity};
}

namespace {

constexpr std::size_t listed_at_most = 1000;

// Counts the moves as they finish, and passes everything on.
class CountedProgress : public Progress {
public:
    explicit CountedProgress(Progress& inner) : inner_(inner) {}
    void found(std::uint64_t count) override { inner_.found(count); }
    void begin(std::uint64_t entries, std::uint64_t bytes) override
    {
        total_ = entries;
        inner_.begin(entries, bytes);
    }
    void entry(const fs::path::string_type& name) override { inner_.entry(name); }
    void moved(std::uint64_t count) override
    {
        moved_ += count;
        inner_.moved(count);
    }
    void copied(std::uint64_t count) override { inner_.copied(count); }
    void flushing(bool under_way) override { inner_.flushing(under_way); }
    void checking(bool under_way) override { inner_.checking(under_way); }
    void checked(std::uint64_t count) override { inner_.checked(count); }
    bool stop_asked() override { return inner_.stop_asked(); }
    void renamed(const fs::path& from, const fs::path& to) override { inner_.renamed(from, to); }

    std::uint64_t moved_count() const { return moved_; }
    std::uint64_t total() const { return total_; }

private:
    Progress& inner_;
    std::uint64_t moved_ = 0, total_ = 0;
};

// Entries undo leaves where they are, for the details of its last box.
class LeftAlone {
public:
    void gone(const fs::path& path) { add(gone_, gone_count_, path); }
    void replaced(const fs::path& path) { add(replaced_, replaced_count_, path); }
    std::size_t count() const { return gone_count_ + replaced_count_; }

    // A line for the box's text, when anything was left.
    std::string line() const
    {
        if (count() == 0)
            return {};
        return "\nไม่ได้ย้ายกลับ " + std::to_string(count()) +
               " ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)";
    }
    std::string details() const
    {
        std::string text;
        append(text, "ไฟล์ที่ถูกย้ายหรือลบไปแล้ว จึงไม่ได้ย้ายกลับ:", gone_, gone_count_);
        append(text, "ไฟล์ที่ถูกแทนที่ด้วยไฟล์อื่น จึงไม่ได้ย้ายกลับ:", replaced_, replaced_count_);
        return text;
    }

private:
    static void add(std::string& list, std::size_t& count, const fs::path& path)
    {
        if (count++ < listed_at_most)
            list += text_of(path) + "\n";
    }
    static void append(std::string& text, const std::string& heading, const std::string& list, std::size_t count)
    {
        if (count == 0)
            return;
        if (!text.empty())
            text += "\n\n";
        text += heading + "\n" + list;
        if (count > listed_at_most)
            text += "… และอีก " + std::to_string(count - listed_at_most) + " ไฟล์\n";
        text.pop_back();
    }

    std::string gone_, replaced_;
    std::size_t gone_count_ = 0, replaced_count_ = 0;
};

void box(MessageBoxes& boxes, const std::string& title, const std::string& text, const std::string& details)
{
    if (details.empty())
        boxes.info_box(title, text);
    else
        boxes.info_box_with_details(title, text, details);
}

// Which entries are still where the run put them, the very files it put there: one listing
// of each of the run's new folders. Gives each entry's verdict.
std::vector<bool> still_there(const RecordedRun& run, LeftAlone& left)
{
    const std::size_t count = run.moved_count();
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto by_folder = [&run](std::uint32_t a, std::uint32_t b) { return run.to_folder(a) < run.to_folder(b); };
    if (!std::is_sorted(order.begin(), order.end(), by_folder))
        std::stable_sort(order.begin(), order.end(), by_folder);
    std::vector<bool> keep(count, false);
    std::vector<platform::Entry> listing;
    std::unordered_map<RecordedRun::NameView, std::uint64_t> present;
    for (std::size_t at = 0; at < count;) {
        const std::uint32_t index = run.to_folder(order[at]);
        const fs::path& path = run.folder(index);
        present.clear(); // its keys are views into the listing
        listing.clear();
        std::error_code ec;
        const Folder folder = platform::open_folder(path, ec);
        if (!ec)
            platform::list_folder(folder, listing, ec);
        // A folder removed or replaced since holds none of them.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            throw FolderOperationError(folder.is_open() ? "cannot list folder" : "cannot open folder", ec, path);
        present.reserve(listing.size());
        for (const platform::Entry& entry : listing)
            present.emplace(entry.name, entry.identity);
        for (; at < count && run.to_folder(order[at]) == index; ++at) {
            const std::size_t i = order[at];
            const auto found = present.find(run.new_name(i));
            const std::uint64_t identity = run.identity(i);
            if (found == present.end())
                left.gone(path / NativeName(run.new_name(i)));
            else if (identity != 0 && found->second != 0 && found->second != identity)
                left.replaced(path / NativeName(run.new_name(i)));
            else
                keep[i] = true;
        }
    }
    return keep;
}

// The checks before anything moves, for the entries that go back to another volume: one
// check for each volume the old folders lie on. Gives the bytes to copy, or nothing when a
// check failed (its box shown).
std::optional<std::uint64_t> checked_bytes(const RecordedRun& run, const std::vector<bool>& keep, MessageBoxes& boxes)
{
    struct Volume {
        Folder folder;
        std::unique_ptr<DestinationCheck> check;
    };
    std::deque<Volume> volumes;
    Folder from, to;
    std::uint32_t from_at = UINT32_MAX, to_at = UINT32_MAX;
    Volume* volume = nullptr;
    bool crossing = false;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i])
            continue;
        const bool new_from = run.to_folder(i) != from_at, new_to = run.from_folder(i) != to_at;
        if (new_from) {
            from_at = run.to_folder(i);
            from = open_folder_or_throw(run.folder(from_at));
        }
        if (new_to) {
            to_at = run.from_folder(i);
            // A folder the run removed is not there yet: its volume is that of the folder above.
            to = nearest_folder(run.folder(to_at));
        }
        if (new_from || new_to) {
            crossing = to.is_open() && !platform::same_volume(from, to);
            volume = nullptr;
            for (Volume& known : volumes) {
                if (crossing && platform::same_volume(known.folder, to))
                    volume = &known;
            }
            if (crossing && !volume) {
                std::error_code ec;
                Volume& added = volumes.emplace_back();
                added.folder = platform::duplicate(to, ec);
                if (ec)
                    throw FolderOperationError("cannot open folder", ec, to.path());
                added.check = std::make_unique<DestinationCheck>(added.folder);
                volume = &added;
            }
        }
        if (crossing) {
            const RecordedRun::Move move = run.move(i);
            volume->check->add(move.to, move.as, platform::entry_space(from, move.as));
        }
    }
    std::uint64_t bytes = 0;
    for (const Volume& each : volumes) {
        if (!each.check->passed(boxes))
            return std::nullopt;
        bytes += each.check->bytes();
    }
    return bytes;
}

std::string stopped_text(std::uint64_t moved, std::uint64_t total)
{
    return "หยุดแล้ว ย้ายกลับที่เดิมแล้ว " + std::to_string(moved) + " จาก " + std::to_string(total) +
           " ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป และย้อนกลับต่อไม่ได้อีก";
}

// The folders the run removed, made again, every entry still where the run put it moved
// back, and the folders the run made removed when left empty.
void move_back(const RecordedRun& run, const std::vector<bool>& keep, Progress& progress)
{
    // The folders the run removed come back first, from the top down; those that someone has
    // made again since are used as they are.
    std::vector<std::uint32_t> remade;
    for (auto at = run.removed().rbegin(); at != run.removed().rend(); ++at) {
        const fs::path& path = run.folder(*at);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec)))
            continue;
        fs::create_directory(path, ec);
        if (ec)
            throw FolderOperationError("cannot make folder", ec, path);
        remade.push_back(*at);
    }

    {
        // In the run's own order. Every entry goes back to a place of its own (the run took
        // each from a folder that it did not move anything into), so no order is needed for
        // them not to meet; and a file system takes names back into a big folder faster in the
        // order in which it listed them out (ext4: 100,000 renames into one folder, some 10%).
        PendingSources pending(progress);
        Folder from, to;
        std::uint32_t from_at = UINT32_MAX, to_at = UINT32_MAX;
        for (std::size_t i = 0; i < keep.size(); ++i) {
            if (!keep[i])
                continue;
            stop_if_asked(progress);
            const RecordedRun::Move move = run.move(i);
            if (run.to_folder(i) != from_at) {
                from_at = run.to_folder(i);
                from = open_folder_or_throw(move.to);
            }
            if (run.from_folder(i) != to_at) {
                to_at = run.from_folder(i);
                to = open_folder_or_throw(move.from);
            }
            progress.entry(move.as);
            move_entry_as(from, move.as, to, move.name, pending);
        }
        pending.settle();
    }

    // The folders the run made go when nothing is left in them, the deepest first.
    for (auto at = run.made().rbegin(); at != run.made().rend(); ++at) {
        const fs::path& path = run.folder(*at);
        bool not_empty = false;
        std::error_code ec;
        platform::remove_folder(path, not_empty, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw FolderOperationError("cannot remove folder", ec, path);
    }
    // The folders made again get their permission bits and time back, once nothing more goes
    // into them.
    for (const std::uint32_t index : remade) {
        const RecordedRun::FolderState& state = run.state(index);
        if (!state.known)
            continue;
        const fs::path& path = run.folder(index);
        std::error_code ec;
        platform::set_folder_modified(path, state.modified_ns, ec);
        if (!ec)
            fs::permissions(path, state.permissions, ec);
        if (ec)
            throw FolderOperationError("cannot set the permission bits and time of folder", ec, path);
    }
}

} // namespace

void undo_run(const RecordedRun& run, MessageBoxes& boxes, Progress& outer)
{
    CountedProgress progress(outer);
    LeftAlone left;
    const std::vector<bool> keep = still_there(run, left);
    const std::optional<std::uint64_t> bytes = checked_bytes(run, keep, boxes);
    if (!bytes)
        return;
    progress.begin(static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), true)), *bytes);
    try {
        move_back(run, keep, progress);
    } catch (const RunStopped&) {
        box(boxes, "Stopped", stopped_text(progress.moved_count(), progress.total()) + left.line(), left.details());
        return;
    } catch (FolderOperationError& error) {
        error.set_details(left.details());
        throw;
    }
    box(boxes, "Success", "ย้ายกลับที่เดิมแล้ว " + std::to_string(progress.moved_count()) + " ไฟล์" + left.line(),
        left.details());
}
