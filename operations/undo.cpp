// Taking back the last run from its record, entry by entry, and only in the folders it left.
#include "undo.h"

#include "destination_check.h"
#include "first_steps.h"
#include "long_list.h"
#include "move_entry.h"
#include "size_text.h"
#include "staged_moves.h"
#include "temporaries.h"
#include "temporary_name.h"

#include <algorithm>
#include <cerrno>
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

// The entries undo has moved back so far, as the mover tells each move once it is over (its
// source gone), whether by a rename or at the end of a batch of copies: the count its last box
// gives. Undo's progress goes to the window as it is, told by the same mover.
class MovedBack : public RunRecord {
public:
    void moved(const Folder&, const NativeName&, const Folder&, const NativeName&, std::uint64_t,
               const platform::Attributes*) override
    {
        ++count_;
    }
    std::uint64_t count() const { return count_; }

private:
    std::uint64_t count_ = 0;
};

// What undo leaves where it is, for the details of its last box: entries gone or replaced at
// their new places, entries whose folder is no longer the one the run left, and such folders;
// and entries another program holds open.
class LeftAlone {
public:
    void gone(const fs::path& path) { gone_.add(text_of(path)); }
    void replaced(const fs::path& path) { replaced_.add(text_of(path)); }
    void elsewhere(const fs::path& path) { elsewhere_.add(text_of(path)); }
    void folder(const fs::path& path) { folders_.add(text_of(path)); }
    void in_use(const fs::path& path) { in_use_.add(text_of(path)); }
    // A copy the run could not remove, removed now; one that still stays.
    void copy_removed() { ++copies_removed_; }
    void copy_kept(const fs::path& path) { copies_kept_.add(text_of(path)); }
    // The program's temporaries a run cut short left, removed now; one that still stays.
    void temporaries_removed(std::uint64_t count) { temporaries_removed_ += count; }
    void temporary_kept(const fs::path& path) { temporaries_kept_.add(text_of(path)); }
    std::size_t count() const { return gone_.count() + replaced_.count() + elsewhere_.count(); }

    // Lines for the box's text, when anything was left.
    std::string line() const
    {
        std::string text;
        if (count() != 0)
            text += "\nไม่ได้ย้ายกลับ " + grouped_count(count()) +
                " ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)";
        if (in_use_.count() != 0)
            text += "\nไม่ได้ย้ายกลับ " + grouped_count(in_use_.count()) + " ไฟล์ เพราะกำลังถูกใช้โดยโปรแกรมอื่น (ดูรายละเอียด)";
        if (folders_.count() != 0)
            text += "\nไม่ได้เข้าไปใน " + grouped_count(folders_.count()) +
                " โฟลเดอร์ เพราะไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว (ดูรายละเอียด)";
        if (copies_removed_ != 0)
            text += "\nลบสำเนา " + grouped_count(copies_removed_) + " ไฟล์ที่งานก่อนหน้าลบออกไม่ได้แล้ว";
        if (copies_kept_.count() != 0)
            text += "\nสำเนา " + grouped_count(copies_kept_.count()) +
                " ไฟล์ที่งานก่อนหน้าลบออกไม่ได้ยังลบไม่ได้ ต้นฉบับยังอยู่ที่เดิม (ดูรายละเอียด)";
        if (temporaries_removed_ != 0)
            text += "\nลบไฟล์ชั่วคราว " + grouped_count(temporaries_removed_) + " ไฟล์ที่งานก่อนหน้าทิ้งไว้แล้ว";
        if (temporaries_kept_.count() != 0)
            text +=
                "\nไฟล์ชั่วคราว " + grouped_count(temporaries_kept_.count()) + " ไฟล์ที่งานก่อนหน้าทิ้งไว้ยังลบไม่ได้ (ดูรายละเอียด)";
        return text;
    }
    std::string details() const
    {
        std::string text;
        append(text, "ไฟล์ที่ถูกย้ายหรือลบไปแล้ว จึงไม่ได้ย้ายกลับ:", gone_);
        append(text, "ไฟล์ที่ถูกแทนที่ด้วยไฟล์อื่น จึงไม่ได้ย้ายกลับ:", replaced_);
        append(text, "ไฟล์ที่กำลังถูกใช้โดยโปรแกรมอื่น จึงไม่ได้ย้ายกลับ:", in_use_);
        append(text, "ไฟล์ที่โฟลเดอร์ไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว จึงไม่ได้ย้ายกลับ:", elsewhere_);
        append(text, "โฟลเดอร์ที่ไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว (ถูกแทนที่ด้วยโฟลเดอร์อื่น ลิงก์ หรือไฟล์) จึงไม่ได้เข้าไป:", folders_,
               "โฟลเดอร์");
        append(text, "สำเนาที่ยังลบออกไม่ได้ (ต้นฉบับยังอยู่ที่เดิม):", copies_kept_);
        append(text, "ไฟล์ชั่วคราวที่ยังลบไม่ได้:", temporaries_kept_);
        return text;
    }

private:
    static void append(std::string& text, const std::string& heading, const LongList& list,
                       const std::string& unit = "ไฟล์")
    {
        if (list.count() == 0)
            return;
        if (!text.empty())
            text += "\n\n";
        text += heading + "\n" + list.text(grouped_count, unit);
    }

    LongList gone_, replaced_, elsewhere_, folders_, in_use_, copies_kept_, temporaries_kept_;
    std::uint64_t copies_removed_ = 0, temporaries_removed_ = 0;
};

// What undo has found of each of the run's folders, shared by every Reach.
class Places {
public:
    enum class Verdict : unsigned char { unknown, same, gone, other };

    Places(const UndoRecord& run, LeftAlone& left, std::size_t count)
        : run_(run), left_(left), verdicts_(count, Verdict::unknown), reborn_(count)
    { }
    const UndoRecord& run() const { return run_; }
    Verdict verdict(std::uint32_t index) const { return verdicts_[index]; }
    void set(std::uint32_t index, Verdict verdict) { verdicts_[index] = verdict; }
    // No longer the folder the run left: listed once, unless the folder above it is listed
    // for the same reason.
    void other(std::uint32_t index, bool listed = true)
    {
        if (verdicts_[index] != Verdict::other && listed)
            left_.folder(run_.folder(index));
        verdicts_[index] = Verdict::other;
    }
    // Undo made the folder again (or found it made again beneath its parent): from now on it
    // is known by what it is now.
    void made_again(std::uint32_t index, const platform::Identity& identity)
    {
        reborn_[index] = identity;
        verdicts_[index] = Verdict::unknown;
    }
    const platform::Identity& expected(std::uint32_t index) const
    {
        return reborn_[index].known() ? reborn_[index] : run_.identity_of(index);
    }

    // The folder above one the run reached by its real path, checked to be the one it was.
    Folder open_above(std::uint32_t index)
    {
        std::error_code ec;
        Folder above = platform::open_folder(run_.real_path(index).parent_path(), ec);
        if (ec || !platform::identity_of(above, ec).same_as(run_.above_identity(index)) || ec)
            return {};
        return above;
    }

private:
    const UndoRecord& run_;
    LeftAlone& left_;
    std::vector<Verdict> verdicts_;
    std::vector<platform::Identity> reborn_;
};

// Reaches the run's folders again as the run did: one it reached by its real path by that
// path, checked to be the very folder; each folder below it from its parent's handle, a link
// never followed, each checked where its identity is known. Holds the chain of folders last
// reached, so that the next folder of the same branch costs one open; of a deep chain, only its
// top and deepest folders (held_shallow, held_deep) stay open.
class Reach {
public:
    explicit Reach(Places& places) : places_(places) { }

    // The folder open, or nullptr when it is not there (gone) or is no longer the one the
    // run left (other): a link, a file, another folder. Valid until the next call.
    const Folder* open(std::uint32_t index)
    {
        using Verdict = Places::Verdict;
        if (places_.verdict(index) == Verdict::gone || places_.verdict(index) == Verdict::other)
            return nullptr;
        for (std::size_t at = chain_.size(); at-- > 0;) {
            if (chain_[at].first == index) {
                chain_.resize(at + 1);
                if (chain_[at].second.is_open())
                    return &chain_[at].second;
                // Closed to stay within the bound: opened again from the folder above it, and
                // checked again.
                chain_.pop_back();
                break;
            }
        }
        const UndoRecord& run = places_.run();
        const std::uint32_t parent = run.parent(index);
        std::error_code ec;
        Folder folder;
        if (parent == UndoRecord::no_folder) {
            chain_.clear();
            folder = platform::open_folder(run.real_path(index), ec);
        } else {
            const Folder* above = open(parent);
            if (!above) {
                // Whatever is below a folder that is not there is not there either; below one
                // that is not the run's, it is not entered and not listed again.
                if (places_.verdict(parent) == Verdict::gone)
                    places_.set(index, Verdict::gone);
                else
                    places_.other(index, false);
                return nullptr;
            }
            folder = platform::open_subfolder(*above, run.name(index), ec);
        }
        if (ec == std::errc::no_such_file_or_directory) {
            places_.set(index, Verdict::gone);
            return nullptr;
        }
        if (ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels) {
            places_.other(index);
            return nullptr;
        }
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, run.folder(index));
        const platform::Identity now = platform::identity_of(folder, ec);
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, run.folder(index));
        if (!now.same_as(places_.expected(index))) {
            places_.other(index);
            return nullptr;
        }
        places_.set(index, Verdict::same);
        chain_.emplace_back(index, std::move(folder));
        // The top and the deepest folders of the chain stay open, as many as a run's walk keeps.
        if (chain_.size() > held_shallow + held_deep) {
            Folder& middle = chain_[chain_.size() - 1 - held_deep].second;
            if (middle.is_open())
                middle.close(); // where it is stays, for messages
        }
        return &chain_.back().second;
    }

    // The folder that holds the run's folder `index`: the run's folder above it, or the one
    // above a folder the run reached by its real path. Nullptr when it is not the one it was.
    const Folder* open_parent(std::uint32_t index)
    {
        const std::uint32_t parent = places_.run().parent(index);
        if (parent != UndoRecord::no_folder)
            return open(parent);
        chain_.clear();
        above_ = places_.open_above(index);
        return above_.is_open() ? &above_ : nullptr;
    }

    // The nearest of `index` and the folders above it that is there, for the volume it lies
    // on: a folder the run removed is not there yet. Nullptr when none is the run's.
    const Folder* nearest(std::uint32_t index)
    {
        for (std::uint32_t at = index;;) {
            if (const Folder* folder = open(at))
                return folder;
            if (places_.verdict(at) == Places::Verdict::other)
                return nullptr;
            const std::uint32_t parent = places_.run().parent(at);
            if (parent == UndoRecord::no_folder)
                return open_parent(at);
            at = parent;
        }
    }

private:
    Places& places_;
    std::vector<std::pair<std::uint32_t, Folder>> chain_;
    Folder above_;
};

// Which entries are still where the run put them, the very files it put there: one listing
// of each of the run's new folders. Gives each entry's verdict, and the new folders that hold
// the program's temporaries (a run cut short leaves them) in `with_temporaries`.
std::vector<bool> still_there(const UndoRecord& run, Places& places, LeftAlone& left,
                              std::vector<std::uint32_t>& with_temporaries)
{
    const std::size_t count = run.moved_count();
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto by_folder = [&run](std::uint32_t a, std::uint32_t b) { return run.to_folder(a) < run.to_folder(b); };
    if (!std::is_sorted(order.begin(), order.end(), by_folder))
        std::stable_sort(order.begin(), order.end(), by_folder);
    std::vector<bool> keep(count, false);
    std::vector<platform::Entry> listing;
    std::unordered_map<UndoRecord::NameView, std::uint64_t> present;
    Reach reach(places);
    for (std::size_t at = 0; at < count;) {
        const std::uint32_t index = run.to_folder(order[at]);
        present.clear(); // its keys are views into the listing
        listing.clear();
        const Folder* folder = reach.open(index);
        std::error_code ec;
        if (folder)
            platform::list_folder(*folder, listing, ec);
        if (ec)
            throw FolderOperationError(FailedStep::list_folder, ec, run.folder(index));
        present.reserve(listing.size());
        bool temporaries = false;
        for (const platform::Entry& entry : listing) {
            present.emplace(entry.name, entry.identity);
            temporaries = temporaries || platform::is_own_temporary(entry.name);
        }
        if (temporaries)
            with_temporaries.push_back(index);
        // A folder removed since holds none of them; one that is not the run's is not looked into.
        const bool other = places.verdict(index) == Places::Verdict::other;
        // A file deleted and another made in its place change the folder: in one left as the
        // run left it, each entry of the run's inode number is the run's.
        bool touched = false;
        if (folder && run.moved_until() != 0) {
            const platform::FolderState state = platform::folder_state(*folder, ec);
            touched = ec || state.changed_ns == 0 || state.changed_ns > run.moved_until();
        }
        for (; at < count && run.to_folder(order[at]) == index; ++at) {
            const std::size_t i = order[at];
            // Made only for the lists of what stays, which most runs do not need.
            const auto entry_path = [&] { return run.folder(index) / NativeName(run.new_name(i)); };
            if (other) {
                left.elsewhere(entry_path());
                continue;
            }
            const auto found = present.find(run.new_name(i));
            const std::uint64_t identity = run.identity(i);
            if (found == present.end()) {
                left.gone(entry_path());
                continue;
            }
            bool same = identity == 0 || found->second == 0 || found->second == identity;
            // The same inode number on a file born after the run moved the entry: the entry was
            // deleted and its number given to a new file.
            if (same && touched && identity != 0) {
                const std::int64_t born = platform::born_of(*folder, NativeName(run.new_name(i)));
                same = born == 0 || born <= run.moved_until();
            }
            if (same)
                keep[i] = true;
            else
                left.replaced(entry_path());
        }
    }
    return keep;
}

// The checks before anything moves, for the entries that go back to another volume: one
// check for each volume the old folders lie on, whose names are those that drive itself takes
// (a name with ":" that came off an NTFS disk goes back to it). An entry another program holds open stays
// where it is, listed: its copy could be made, but its holder would keep the original. Gives
// the bytes to copy, or nothing when a check failed (its box shown).
std::optional<std::uint64_t> checked_bytes(const UndoRecord& run, Places& places, std::vector<bool>& keep,
                                           LeftAlone& left, MessageBoxes& boxes)
{
    struct Volume {
        Folder folder;
        std::unique_ptr<DestinationCheck> check;
    };
    std::deque<Volume> volumes;
    Reach new_places(places), old_places(places);
    const Folder *from = nullptr, *to = nullptr;
    std::uint32_t from_at = UINT32_MAX, to_at = UINT32_MAX;
    Volume* volume = nullptr;
    bool crossing = false;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i])
            continue;
        const bool new_from = run.to_folder(i) != from_at, new_to = run.from_folder(i) != to_at;
        if (new_from) {
            from_at = run.to_folder(i);
            from = new_places.open(from_at);
        }
        if (new_to) {
            to_at = run.from_folder(i);
            // A folder the run removed is not there yet: its volume is that of the folder above.
            to = old_places.nearest(to_at);
        }
        if (!from || !to)
            continue; // left where it is, and listed, when it comes to it
        if (new_from || new_to) {
            crossing = !platform::same_volume(*from, *to);
            volume = nullptr;
            for (Volume& known : volumes) {
                if (crossing && platform::same_volume(known.folder, *to))
                    volume = &known;
            }
            if (crossing && !volume) {
                std::error_code ec;
                Volume& added = volumes.emplace_back();
                added.folder = platform::duplicate(*to, ec);
                if (ec)
                    throw FolderOperationError(FailedStep::open_folder, ec, to->path());
                added.check = std::make_unique<DestinationCheck>(added.folder, DestinationCheck::Names::drive_takes);
                volume = &added;
            }
        }
        if (crossing) {
            const UndoRecord::Move move = run.move(i);
            if (platform::in_use(*from, move.as)) {
                keep[i] = false;
                left.in_use(run.folder(move.to) / move.as);
                continue;
            }
            volume->check->add(run.folder(move.to), move.as, platform::entry_space(*from, move.as),
                               platform::shares_blocks(*from, *to));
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

// Removes the program's temporaries that no run holds from `folder` (a run cut short left them),
// telling `left` what it removed and what it could not; gives how many it removed.
std::uint64_t sweep_temporaries(const Folder& folder, const fs::path& path, LeftAlone& left)
{
    std::vector<platform::Entry> listing;
    std::error_code ec;
    platform::list_folder(folder, listing, ec);
    if (ec)
        return 0;
    const std::uint64_t removed = sweep_stale_temporaries(
        folder, listing, [&](const NativeName& name, std::error_code) { left.temporary_kept(path / name); });
    left.temporaries_removed(removed);
    if (removed != 0)
        platform::flush_volume(folder, ec); // once removed, removed: a later cut may only bring one back
    return removed;
}

// The same for `name` in `parent`, a folder of the run's found there just now.
std::uint64_t sweep_temporaries(const Folder& parent, const NativeName& name, const fs::path& path, LeftAlone& left)
{
    std::error_code ec;
    const Folder folder = platform::open_subfolder(parent, name, ec);
    return ec ? 0 : sweep_temporaries(folder, path, left);
}

// The temporaries a run cut short (a card pulled out part way, put back since) left in the
// run's new folders: the copies waiting for their names, and the one it was writing, when the
// card went. A temporary is never all there is of a photo (its original goes only once the
// copy has its name), but for one that shares the clusters of a file beside it, which stays.
void remove_temporaries(const UndoRecord& run, Places& places, const std::vector<std::uint32_t>& folders,
                        LeftAlone& left, Progress& progress)
{
    Reach reach(places);
    for (const std::uint32_t index : folders) {
        stop_if_asked(progress);
        if (const Folder* folder = reach.open(index))
            sweep_temporaries(*folder, run.folder(index), left);
    }
}

std::string undo_stopped_text(std::uint64_t moved, std::uint64_t total)
{
    return "หยุดแล้ว ย้ายกลับที่เดิมแล้ว " + grouped_count(moved) + " จาก " + grouped_count(total) +
        " ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป และย้อนกลับต่อไม่ได้อีก";
}

// The folders the run removed come back first, from the top down, each made beneath its
// parent's handle; one that someone has made again since is used as it is, but a link or a
// file in its place is not followed or replaced. Gives those made now.
std::vector<std::uint32_t> make_removed_folders_again(const UndoRecord& run, Places& places)
{
    using Verdict = Places::Verdict;
    std::vector<std::uint32_t> remade;
    Reach reach(places);
    for (auto at = run.removed().rbegin(); at != run.removed().rend(); ++at) {
        const std::uint32_t index = *at;
        const Folder* parent = reach.open_parent(index);
        if (!parent) {
            const std::uint32_t above = run.parent(index);
            if (above == UndoRecord::no_folder)
                places.other(index);
            else if (places.verdict(above) == Verdict::other)
                places.other(index, false);
            else
                places.set(index, Verdict::gone);
            continue;
        }
        const NativeName name = run.name(index);
        std::error_code ec;
        const platform::MadeFolder again = platform::make_and_open_folder(*parent, name, platform::IfFound::open, ec);
        const bool made = again.made == platform::Made::made;
        const Folder& folder = again.folder;
        if (again.made == platform::Made::refused && ec == std::errc::not_a_directory) {
            places.other(index);
            continue;
        }
        if (again.made == platform::Made::refused)
            throw FolderOperationError(FailedStep::make_folder, ec, run.folder(index));
        if (ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels ||
            ec == std::errc::no_such_file_or_directory || (made && ec == std::errc::file_exists)) {
            places.other(index); // taken away between the two
            continue;
        }
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, run.folder(index));
        const platform::Identity identity = platform::identity_of(folder, ec);
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, run.folder(index));
        places.made_again(index, identity);
        if (made)
            remade.push_back(index);
    }
    return remade;
}

// Every entry still where the run put it, back to its old folder and name, in the run's own
// order. Every entry goes back to a place of its own (the run took each from a folder that it
// did not move anything into), so no order is needed for them not to meet; and a file system
// takes names back into a big folder faster in the order in which it listed them out (ext4:
// 100,000 renames into one folder, some 10%). Each move, once over, is told to `moved_back`.
void move_entries_back(const UndoRecord& run, Places& places, const std::vector<bool>& keep, LeftAlone& left,
                       Progress& progress, MovedBack& moved_back)
{
    PendingSources pending(progress, &moved_back);
    Reach new_places(places), old_places(places);
    const Folder *from = nullptr, *to = nullptr;
    std::uint32_t from_at = UINT32_MAX, to_at = UINT32_MAX;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i])
            continue;
        stop_if_asked(progress);
        const UndoRecord::Move move = run.move(i);
        if (run.to_folder(i) != from_at) {
            from_at = run.to_folder(i);
            from = new_places.open(from_at);
        }
        if (run.from_folder(i) != to_at) {
            to_at = run.from_folder(i);
            to = old_places.open(to_at);
        }
        if (!from || !to) {
            left.elsewhere(run.folder(move.to) / move.as);
            continue;
        }
        progress.entry(move.as);
        try {
            move_entry_as(*from, move.as, *to, move.name, pending, run.lost(i));
        } catch (const EntryInUse&) {
            // Refused before anything of its move was done: it stays, and the rest go on.
            left.in_use(run.folder(move.to) / move.as);
        }
    }
    pending.settle();
}

// Copies the run could not remove, their originals kept, go now while each is still its
// original's very bytes; one that cannot go, or is no longer that, stays, listed.
void remove_copies_left(const UndoRecord& run, Places& places, LeftAlone& left, Progress& progress)
{
    Reach copies(places), originals(places);
    for (const UndoRecord::LeftCopy& copy : run.copies_left()) {
        stop_if_asked(progress);
        const Folder* at = copies.open(copy.to);
        if (!at || !platform::has_entry(*at, copy.as))
            continue;
        const Folder* original = originals.open(copy.from);
        std::error_code ec;
        if (original && platform::same_content(*original, copy.name, *at, copy.as, ec) == platform::Compared::same) {
            platform::remove_entry(*at, copy.as, ec);
            if (!ec) {
                left.copy_removed();
                continue;
            }
        }
        left.copy_kept(run.folder(copy.to) / copy.as);
    }
}

// The folders the run made go when nothing is left in them, the deepest first; one that is no
// longer the folder the run made stays. One held only by temporaries of a run cut short (unless
// those in `with_temporaries` were swept already) loses them, and goes with them.
void remove_made_folders(const UndoRecord& run, Places& places, const std::vector<std::uint32_t>& with_temporaries,
                         LeftAlone& left)
{
    Reach reach(places);
    for (auto at = run.made().rbegin(); at != run.made().rend(); ++at) {
        const std::uint32_t index = *at;
        if (places.verdict(index) == Places::Verdict::other)
            continue;
        const Folder* parent = reach.open_parent(index);
        if (!parent)
            continue;
        const NativeName name = run.name(index);
        std::error_code ec;
        {
            const Folder folder = platform::open_subfolder(*parent, name, ec);
            if (ec == std::errc::no_such_file_or_directory)
                continue;
            if (ec == std::errc::not_a_directory || ec == std::errc::too_many_symbolic_link_levels) {
                places.other(index);
                continue;
            }
            if (ec)
                throw FolderOperationError(FailedStep::open_folder, ec, run.folder(index));
            if (!platform::identity_of(folder, ec).same_as(places.expected(index)) && !ec) {
                places.other(index);
                continue;
            }
        }
        if (platform::remove_folder(*parent, name, ec) == platform::Removed::not_empty &&
            std::find(with_temporaries.begin(), with_temporaries.end(), index) == with_temporaries.end() &&
            sweep_temporaries(*parent, name, run.folder(index), left) != 0)
            platform::remove_folder(*parent, name, ec);
        if (ec == std::errc::not_a_directory)
            places.other(index); // swapped for a link or a file just now
        else if (ec && ec != std::errc::no_such_file_or_directory)
            throw FolderOperationError(FailedStep::remove_folder, ec, run.folder(index));
    }
}

// The folders made again get their permission bits and time back through their own handles,
// once nothing more goes into them.
void give_back_folder_states(const UndoRecord& run, Places& places, const std::vector<std::uint32_t>& remade)
{
    Reach reach(places);
    for (const std::uint32_t index : remade) {
        const UndoRecord::FolderState state = run.state(index);
        if (!state.known)
            continue;
        const Folder* folder = reach.open(index);
        if (!folder)
            continue;
        std::error_code ec;
        platform::set_folder_state(*folder, state.state, ec);
        if (ec)
            throw FolderOperationError(FailedStep::set_folder_times, ec, run.folder(index));
    }
}

// The folders the run removed, made again, every entry still where the run put it moved
// back, what a run cut short left behind and the copies it could not remove taken away, and
// the folders the run made removed when left empty; the folders made again get their state last.
void move_back(const UndoRecord& run, Places& places, const std::vector<bool>& keep,
               const std::vector<std::uint32_t>& with_temporaries, LeftAlone& left, Progress& progress,
               MovedBack& moved_back)
{
    const std::vector<std::uint32_t> remade = make_removed_folders_again(run, places);
    move_entries_back(run, places, keep, left, progress, moved_back);
    remove_temporaries(run, places, with_temporaries, left, progress);
    remove_copies_left(run, places, left, progress);
    remove_made_folders(run, places, with_temporaries, left);
    give_back_folder_states(run, places, remade);
}

// Whether a volume is mounted at `top` still: a drive taken out leaves the bare folder it
// was mounted on, or nothing, or (a driver whose device went) a folder that cannot be opened.
bool volume_there(const fs::path& top)
{
    std::error_code ec;
    const Folder folder = platform::open_folder(top, ec);
    if (!ec)
        return platform::is_volume_root(folder);
    for (const std::errc gone :
         {std::errc::no_such_file_or_directory, std::errc::not_a_directory, std::errc::not_connected,
          std::errc::no_such_device, std::errc::no_such_device_or_address, std::errc::io_error})
        if (ec == gone)
            return false;
    return true;
}

} // namespace

void undo_run(const UndoRecord& run, MessageBoxes& boxes, Progress& progress)
{
    const platform::WaitsReported waits(
        [&](const fs::path& file, bool under_way) { progress.waiting(file, under_way); });
    // A drive the run used that is out (a card pulled out and not put back yet): nothing is
    // done, and the undo can be tried again once it is back.
    for (const fs::path& top : run.volume_tops())
        if (!volume_there(top))
            throw FolderOperationError(FailedStep::open_folder, drive_gone(), top);
    LeftAlone left;
    Places places(run, left, run.folder_count());
    std::vector<std::uint32_t> with_temporaries;
    std::vector<bool> keep = still_there(run, places, left, with_temporaries);
    const std::optional<std::uint64_t> bytes = checked_bytes(run, places, keep, left, boxes);
    if (!bytes)
        return;
    const auto total = static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), true));
    progress.begin(total, *bytes);
    MovedBack moved_back;
    try {
        move_back(run, places, keep, with_temporaries, left, progress, moved_back);
    } catch (const RunStopped&) {
        boxes.info_box("Stopped", undo_stopped_text(moved_back.count(), total) + left.line(), left.details());
        return;
    } catch (FolderOperationError& error) {
        error.set_details(left.details());
        throw;
    }
    boxes.info_box("Success", "ย้ายกลับที่เดิมแล้ว " + grouped_count(moved_back.count()) + " ไฟล์" + left.line(),
                   left.details());
}
