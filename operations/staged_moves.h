#pragma once
// Moves copied to another volume, settled a batch at a time so that none is lost or half made.

#include "operation_error.h"
#include "platform.h"
#include "progress.h"
#include "run_record.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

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
//     that was copied (one changed or replaced meanwhile stays, and its copy goes); a copy read
//     back is the file, and keeps its place even where its times could not be given to it;
//  6. on a stick or card, the deletions are flushed: a card pulled out once the run has ended
//     holds what its last box says.
// A batch may span folders, and volumes: what comes before a name is its content's flush,
// which for a volume covers every folder on it (on FUSE each folder is flushed too).
// An entry counts as moved once its source is gone. A failed flush removes the batch's
// copies and keeps their sources; a copy the drive will not let go (turned read-only) is told
// to `progress` and `record` (copy_left), not lost sight of. Whatever is still waiting when the batch ends (a run
// abandoned part way) is settled the same way. A batch is sized so that its flush takes about
// two seconds at the pace the drive has shown so far: it starts small (64 files, 16 MiB) and
// grows at most fourfold a batch, up to 4,096 files, 512 MiB, or the copies the process may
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
    // `asked` is the name the move asked for, of which `as` may be a numbered name: one taken
    // meanwhile by another program is numbered from it. `renamed` when it takes another name
    // than its own (reported once its source is gone).
    void add(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
             const platform::NativeName& as, const platform::NativeName& asked, const platform::Copied& copy,
             bool renamed);
    // True when a waiting copy is to take `as` in `to`: the name counts as taken.
    bool holds_name(const platform::Folder& to, const platform::NativeName& as) const;
    // Settles the waiting copies; throws FolderOperationError when that fails.
    void settle();
    Progress& progress() { return progress_; }
    RunRecord* record() { return record_; }

private:
    struct Pending {
        std::shared_ptr<platform::Folder> from;
        std::shared_ptr<platform::Folder> to;
        platform::NativeName name;
        platform::NativeName as;
        platform::NativeName asked;
        bool renamed;
        platform::Copied copy;
    };
    struct Destination {
        platform::FolderKey key;
        std::shared_ptr<platform::Folder> folder;
    };
    static constexpr std::size_t max_entries = 4096, first_entries = 64, least_entries = 16;
    static constexpr std::uint64_t max_bytes = std::uint64_t{512} << 20, first_bytes = std::uint64_t{16} << 20,
                                   least_bytes = std::uint64_t{4} << 20;
    static constexpr double flush_seconds = 2.0;

    static platform::FolderKey key_of(const platform::Folder& folder);
    // Another handle on `folder`, held by the batch.
    std::shared_ptr<platform::Folder> held(const platform::Folder& folder);
    // Flushes every volume the batch's copies lie on (on FUSE, every folder they lie in).
    void flush_or_drop(std::vector<Pending>& batch, const std::vector<Destination>& destinations);
    // The next batch's size, from how long this one's content took to reach the drive.
    void fit_batch(std::size_t entries, std::uint64_t bytes, double seconds);
    // Removes the copy `as` in `to` of `from`/`name`, an original that stays. One its drive will
    // not let go (turned read-only meanwhile) is told to the progress and the record: the file is
    // in both places.
    void drop(const platform::Folder& to, const platform::Folder& from, const platform::NativeName& name,
              platform::Copied& copy, const platform::NativeName& as);
    void drop(Pending& entry) { drop(*entry.to, *entry.from, entry.name, entry.copy, entry.as); }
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
    // The names the waiting copies are to take, each with the folders it is to be taken in.
    std::unordered_map<platform::NativeName, std::vector<platform::FolderKey>> names_;
    // The folders the waiting copies are to be named in, each once, in the order first met.
    std::vector<Destination> destinations_;
    std::shared_ptr<platform::Folder> last_to_;
    platform::FolderKey last_to_key_;
    std::shared_ptr<platform::Folder> last_from_;
    platform::FolderKey last_from_key_;
    std::uint64_t bytes_ = 0;
    std::size_t folders_held_ = 0; // the batch's folders held open, sources and destinations
    // Seconds this run may still wait for a network drive's cache to let go of a name
    // removed there meanwhile.
    unsigned stale_waits_left_ = 30;
};
