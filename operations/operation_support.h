#pragma once
// What Split and Mix share: the message boxes they report through, the failure that abandons
// them, and the steps both take (source check, destination fallback, making folders, moving).

#include "platform.h"
#include "progress.h"
#include "run_record.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The window's two modal boxes. Texts are UTF-8. Each call returns when the user has
// dismissed the box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void error_box(const std::string& title, const std::string& text) = 0;
    virtual void info_box(const std::string& title, const std::string& text) = 0;
    // The same boxes with a list under their details button, where the boxes have one; by
    // default the list is left out.
    virtual void error_box_with_details(const std::string& title, const std::string& text, const std::string&)
    {
        error_box(title, text);
    }
    virtual void info_box_with_details(const std::string& title, const std::string& text, const std::string&)
    {
        info_box(title, text);
    }
};

// A refusal of the file system. It ends the operation where it arose; whatever was done
// before it stays done.
class FolderOperationError : public std::runtime_error {
public:
    FolderOperationError(const std::string& action, std::error_code reason, std::filesystem::path path,
                         std::filesystem::path other_path = {});

    const std::string& action() const { return action_; }
    std::error_code reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& other_path() const { return other_path_; }
    // A list for the box's details besides the system's line (an undo's files left alone).
    const std::string& details() const { return details_; }
    void set_details(std::string details) { details_ = std::move(details); }

private:
    std::string action_;
    std::error_code reason_;
    std::filesystem::path path_;
    std::filesystem::path other_path_;
    std::string details_;
};

// A path as UTF-8 text, for messages.
std::string text_of(const std::filesystem::path& path);

// True when anything exists at `input_folder` (links followed). Otherwise shows the
// not-found box and gives false.
bool check_source(const std::filesystem::path& input_folder, MessageBoxes& boxes);

// The destination, or the source when the destination text is empty.
std::filesystem::path resolve_destination(const std::filesystem::path& input_folder,
                                          const std::filesystem::path& output_folder);

// Makes the folder and any missing folder above it, and opens it; an existing folder is
// reused. Each folder it makes is made and opened through its parent's handle, and told to
// `record`: one found taken in between (a link, someone else's folder) ends the call with
// "cannot make folder".
platform::Folder ensure_folder(const std::filesystem::path& path, RunRecord* record = nullptr);
// The same for one folder inside an open one, which it then opens (`made_now`: whether it made
// it). A link there, even to a folder, is refused: the group would land wherever the link leads.
platform::Folder ensure_subfolder(const platform::Folder& parent, const platform::NativeName& name,
                                  RunRecord* record = nullptr, bool* made_now = nullptr);
// Makes `name` in `parent` anew and opens it as made (told to `record`). `ec` is file_exists
// when the name is taken, before or in between (platform::open_made_folder): the caller picks
// another name, and nothing of this one is used.
platform::Folder make_fresh_folder(const platform::Folder& parent, const platform::NativeName& name, RunRecord* record,
                                   std::error_code& ec);

platform::Folder open_folder_or_throw(const std::filesystem::path& path);

// The folder at `path`, or else the nearest folder above it that exists: the volume a folder
// made at `path` will lie on. Not open when there is none to open.
platform::Folder nearest_folder(std::filesystem::path path);

// The checks made before anything moves, on what a run will copy to another volume: enough
// free space there (each file rounded up to the volume's allocation unit, plus its entry in
// its folder, which on FAT and exFAT grows with the name's length), no file larger than the volume takes (FAT32: 4 GiB - 1 bytes), no name that it
// refuses (on FAT and exFAT also a name that is not UTF-8), no link, FIFO, socket or device
// where the volume holds none (FAT, exFAT); and on the source side, that each file to copy
// can be read and each folder lets its files go. A failed check shows the Error box, in numbers, with the files at fault under its
// details (at most 1,000 lines), before anything is made or moved.
class DestinationCheck {
public:
    // `volume`: a folder on the volume the copies go to, looked at with the first entry (a
    // run that copies nothing asks nothing of it); when it is not open, nothing is checked and
    // only the bytes are counted.
    explicit DestinationCheck(const platform::Folder& volume) : volume_(volume) {}
    // One entry that will be copied there: `name` in the folder at `folder_path`.
    void add(const std::filesystem::path& folder_path, const platform::NativeName& name, const platform::EntrySpace& space);
    // `count` more folders that the run makes there (one, the new folder, is counted already).
    void add_folders(std::uint64_t count) { folders_ += count; }
    // A file to be copied that this process may not read (platform::may_read).
    void add_unreadable(const std::filesystem::path& path);
    // A source folder that will not let its files go (platform::may_take_from): checked for
    // every run, on one volume too.
    void add_held_folder(const std::filesystem::path& path);
    // True when everything fits; otherwise shows the box and gives false.
    bool passed(MessageBoxes& boxes) const;
    // The bytes to copy, for the progress.
    std::uint64_t bytes() const { return bytes_; }

private:
    static constexpr std::size_t listed_at_most = 1000;
    void list(const std::filesystem::path& path, const std::string& note, std::size_t& count);

    const platform::Folder& volume_;
    bool looked_ = false;
    platform::VolumeRules rules_;
    std::uint64_t bytes_ = 0, needed_ = 0, entries_ = 0, folders_ = 1;
    std::size_t too_large_ = 0, refused_names_ = 0, escaped_ = 0, not_text_ = 0, special_ = 0, unreadable_ = 0, held_ = 0, listed_ = 0;
    std::string files_;
};

// Removes from `folder` the program's own temporaries (platform::is_own_temporary, and on FAT
// platform::cut_alias_shape) that no running run holds: stale ones, left by a cut, a kill or a drive pulled out. The removals are
// flushed to the drive before the run writes anything there: a later write could otherwise
// take the clusters that a broken temporary on FAT still points at, and a cut could then bring
// the temporary back over them. Every temporary, stale or in use, is also taken out of
// `listing` (the folder's listing), so that none is ever moved as a photo. A removal that
// fails, or a drive that turns read-only meanwhile (FAT's driver does when it meets a broken
// entry), throws FolderOperationError("cannot remove a temporary left by an earlier run"):
// the drive wants checking and repair before anything moves.
void remove_stale_temporaries(const platform::Folder& folder, std::vector<platform::Entry>& listing);
// The same for a destination folder and for those of its subfolders that `runs_folder` says
// earlier runs made (Split's groups, Mix's combined folders: where a run cut short left its
// temporaries); a folder that cannot be listed or opened is left as it is.
void remove_stale_temporaries(const platform::Folder& destination,
                              const std::function<bool(const platform::NativeName&)>& runs_folder);

// A size as a person reads it: "800 MB", "1.2 GB" (units of 1,024); rounded up, down or to
// the nearest.
enum class Rounding : signed char { down = -1, nearest = 0, up = 1 };
std::string size_text(std::uint64_t bytes, Rounding rounding = Rounding::nearest);

// The reason given when a source was changed or replaced while its copy was being made: the
// source stays where it was, the copy is removed.
std::error_code source_changed();
// The reason given when a copy read back from its drive differs from its original.
std::error_code copy_differs();
// The reason given when a stale temporary is left because a file beside it holds its very
// bytes: a cut mid-rename on FAT may have left both names on one chain of clusters.
std::error_code shared_clusters();
// The reason given when a volume would not keep a name as it was given (EILSEQ).
std::error_code name_refused();
// How many numbered names one entry tries before its move fails ("exists"): a volume that
// calls every name taken ends the run rather than spinning.
constexpr unsigned long long most_numbers = 10'000;

// Moves copied to another volume, settled a batch at a time in stages that each guarantee
// one thing, so that neither a kill nor a power cut loses a file or leaves a partial one
// under a real name:
//  1. the copies' content is flushed to the destination's disk while no name shows them;
//  2. they take their names;
//  3. the names are flushed;
//  4. each copy is read back from the drive and compared with its original: a drive that
//     fails, or that is smaller than it claims and wraps round over earlier writes, keeps
//     every original of the batch (its copies go, but for those whose originals another
//     program deleted meanwhile) and ends the run; an original changed or deleted meanwhile
//     is left to the next stage, and one that can no longer be read stays (its copy goes);
//  5. each source is looked at once more, and deleted only when it is still the very file
//     that was copied (one changed or replaced meanwhile stays, and its copy goes);
//  6. on a stick or card, the deletions are flushed: a card pulled out once the run has ended
//     holds what its last box says.
// An entry counts as moved once its source is gone. A failed flush removes the batch's
// copies and keeps their sources. Whatever is still waiting when the batch ends (a run
// abandoned part way) is settled the same way. A batch is sized so that its flush takes about
// two seconds at the pace the drive has shown so far: it starts small (64 files, 16 MiB) and
// grows at most fourfold a batch, up to 1,000 files, 512 MiB, or the copies the process may
// hold open; a stop, or the end of a run, then waits seconds on a slow stick, not a minute.
// Moves, and with them the waiting sources, are reported to `progress`, which may also stop a
// copy under way, and each finished move to `record` when there is one.
class PendingSources {
public:
    explicit PendingSources(Progress& progress = no_progress(), RunRecord* record = nullptr);
    ~PendingSources();
    PendingSources(const PendingSources&) = delete;
    PendingSources& operator=(const PendingSources&) = delete;

    // A copy of `from`/`name` made for `to`/`as`, named or still waiting for its name.
    // `renamed` when it takes another name than its own (reported once its source is gone).
    void add(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
             const platform::NativeName& as, const platform::Copied& copy, bool renamed);
    // True when a waiting copy is to take `as` in `to`: the name counts as taken.
    bool holds_name(const platform::Folder& to, const platform::NativeName& as) const;
    // Settles the waiting copies; throws FolderOperationError when that fails.
    void settle();
    Progress& progress() { return progress_; }
    RunRecord* record() { return record_; }

private:
    struct Pending {
        std::shared_ptr<platform::Folder> from;
        platform::NativeName name;
        platform::NativeName as;
        bool renamed;
        platform::Copied copy;
    };
    static constexpr std::size_t max_entries = 1000, first_entries = 64, least_entries = 16;
    static constexpr std::uint64_t max_bytes = std::uint64_t{512} << 20, first_bytes = std::uint64_t{16} << 20,
                                   least_bytes = std::uint64_t{4} << 20;
    static constexpr double flush_seconds = 2.0;

    std::shared_ptr<platform::Folder> held(std::shared_ptr<platform::Folder>& last, const platform::Folder& folder);
    void flush_or_drop(std::vector<Pending>& batch);
    // The next batch's size, from how long this one's content took to reach the drive.
    void fit_batch(std::size_t entries, std::uint64_t bytes, double seconds);
    void give_names(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure);
    void read_back(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure);
    void delete_sources(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure);
    // Flushes the deletions on a card (platform::flush_after_deleting), once per volume.
    void flush_sources(const std::vector<Pending>& batch, std::optional<FolderOperationError>& failure);

    Progress& progress_;
    RunRecord* record_;
    std::size_t entry_cap_, entry_limit_;
    std::uint64_t byte_limit_ = first_bytes;
    std::vector<Pending> pending_;
    std::unordered_set<platform::NativeName> names_;
    std::shared_ptr<platform::Folder> to_;
    std::shared_ptr<platform::Folder> last_from_;
    std::uint64_t bytes_ = 0;
    // Seconds this run may still wait for a network drive's cache to let go of a name
    // removed there meanwhile.
    unsigned stale_waits_left_ = 30;
};

// Moves `name` out of `from` into `to` under the same name, and never replaces anything:
//  - when the name is an existing folder in `to` (not a link to one), the entry goes inside
//    that folder instead (and fails when its name is taken in there too);
//  - when the name is taken by anything else, the entry takes the first free name of
//    "stem (2).ext", "stem (3).ext", ...;
//  - a rename when the system allows it, otherwise a copy followed by deleting the source,
//    once the copy is on the disk (through `pending` when given, else before it returns). A
//    failed copy is removed again and the source kept. A stop asked through `pending`'s progress
//    during a copy discards the copy and throws RunStopped.
// `numbers`, when given, remembers for one target folder the next number to try for each
// name, so that many entries of one name do not each try every number again. An entry that
// ends under another name, or inside a same-named folder, is reported to the progress of
// `pending` once its source is gone; every move to its record, with `identity` (the entry's
// inode number, as its listing gave it) when it was renamed.
using NextNumbers = std::unordered_map<platform::NativeName, unsigned long long>;
void move_entry(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                NextNumbers* numbers = nullptr, PendingSources* pending = nullptr, std::uint64_t identity = 0);

// The same move to the name `as` in `to`; when that is taken, by anything (a folder included),
// the entry takes the first free "stem (2).ext", "stem (3).ext", ... of `as`, reported as
// renamed.
void move_entry_as(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                   const platform::NativeName& as, PendingSources& pending);

// The same by paths: `target_path` is the target folder joined with the entry's own name.
void move_file(const std::filesystem::path& source_path, const std::filesystem::path& target_path);

// `name` with " (n)" put before its extension, shortened at a character boundary to fit
// `limit` native units.
platform::NativeName numbered_name(const platform::NativeName& name, unsigned long long n, std::size_t limit);
