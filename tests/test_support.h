#pragma once
// Real folders for the tests: a temporary folder that removes itself, files with given
// bytes, a record of the boxes shown, and probes for what this machine can do.

#include "message_boxes.h"
#include "operation_error.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

// While it lives, the platform layer asks `hook` before each system call of a kind.
class HookGuard {
public:
    explicit HookGuard(platform::FaultHook hook) { platform::set_fault_hook(std::move(hook)); }
    ~HookGuard() { platform::set_fault_hook(nullptr); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
};

class TempDir {
public:
    explicit TempDir(const fs::path& under = fs::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A path from UTF-8 text on every system (a narrow string is not read as UTF-8 everywhere).
inline fs::path utf8(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

void make_file(const fs::path& path, const std::string& bytes = "x");
// `count` photos IMG_1000.JPG, IMG_1001.JPG, ... of `size` bytes each, their bytes drawn from
// `seed`, in `folder`; gives each name with its bytes.
std::map<std::string, std::string> make_random_photos(const fs::path& folder, int count, std::size_t size,
                                                      unsigned seed = 7);
std::string read_file(const fs::path& path);
// Names directly in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder);
// Every non-folder below `folder`, as paths relative to it, sorted.
std::vector<std::string> files_below(const fs::path& folder);
// The contents of every regular file below `folder`, sorted.
std::vector<std::string> contents_below(const fs::path& folder);

// What a tree holds, as a multiset: a file by its content, a link by its text, other entries
// by their kind. Where things are is left out; what matters is that each is still there once.
std::multiset<std::string> inventory(const fs::path& root);
// The same with where each thing is, for the parts of a fixture that must not change at all.
std::map<std::string, std::string> snapshot(const fs::path& root);

struct Box {
    std::string kind; // "error" or "info"
    std::string title;
    std::string text;
    std::string details = {}; // the list under the details button, if any
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& box);

class RecordingBoxes : public MessageBoxes {
public:
    void error_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        shown.push_back({"error", title, text, details});
    }
    void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
    {
        shown.push_back({"info", title, text, details});
    }
    std::vector<Box> shown;
};

// A folder on another file system than the temporary folder, or empty (with the reason in
// `why`) when this machine has none that the tests may write to.
std::optional<fs::path> second_volume(std::string& why);
// Where the files of a case go: the temporary folder's drive, then a second drive where this
// machine has one (else why not is said once).
struct Drive {
    bool across;
    fs::path root;
};
std::vector<Drive> drives_to_try();
// a.jpg, b.jpg and c.jpg in `folder`, each holding its own name.
void make_three_photos(const fs::path& folder);

// While it lives, file access is checked as an ordinary user rather than as root, so that
// permission bits refuse what they say. When the process is not root it is ordinary already.
// `available` says whether this system has such users and bits at all.
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    static bool available(std::string& why);

private:
    bool switched_ = false;
};
// Hands `path` to the ordinary user, so it may change it while the test runs as that user.
void give_to_ordinary_user(const fs::path& path);
// Leaves `folder` readable but not writable by the ordinary user.
void make_read_only_for_ordinary_user(const fs::path& folder);
bool running_as_root();

// What the system knows of an entry itself (a link is not followed). Times in nanoseconds
// since the epoch, at the system's resolution.
struct FileFacts {
    std::uint64_t identity;
    unsigned mode;
    std::int64_t accessed_ns;
    std::int64_t modified_ns;
};
FileFacts facts_of(const fs::path& path);
void set_times(const fs::path& path, std::int64_t accessed_ns, std::int64_t modified_ns);
// The creation time ("Date created" on Windows), where the system lets a program set it and
// keeps what it was given; false with the reason otherwise.
bool set_creation_time(const fs::path& path, std::int64_t created_ns, std::string& why);
std::int64_t creation_time(const fs::path& path);
// Runtime probes: false, with the reason in `why`, where the system cannot.
bool make_fifo(const fs::path& path, unsigned mode, std::string& why);
bool is_a_fifo(const fs::path& path);
// Opens the FIFO at `path` for writing and closes it at once, so that a reader waiting for a
// writer gets an end of file: true when a reader was there to let go.
bool release_fifo_reader(const fs::path& path);
// A socket's entry at `path`, as a program listening there leaves it.
bool make_socket(const fs::path& path, std::string& why);
bool byte_names_allowed(std::string& why);
// Names that end in blanks (Windows drops the blanks).
bool blank_names_allowed(std::string& why);
// A symbolic link at `link` with the text `target`; false where the system makes none.
bool make_link(const fs::path& target, const fs::path& link, std::string& why);
bool links_allowed(std::string& why);

// Windows' own marks and rules, where the system has them.
// `path` in the form that reaches a name as it is: on Windows "\\?\" and the full path, for
// names that a plain path would change ("photo." opens "photo", "con.jpg" a device); as it
// is elsewhere.
fs::path as_is(const fs::path& path);
// The Hidden mark of a file or folder: set, and read back.
bool set_hidden(const fs::path& path, std::string& why);
bool is_hidden(const fs::path& path);
// True when a file's read-only mark refuses this process a write handle (Wine run by root
// ignores it, as root ignores permission bits on Linux).
bool read_only_mark_refuses_writes();
// Holds `path` open as another program would, sharing it only as `share` says (Windows'
// FILE_SHARE_READ 1, FILE_SHARE_WRITE 2, FILE_SHARE_DELETE 4), until it is destroyed.
class HeldOpen {
public:
    virtual ~HeldOpen() = default;
    static std::unique_ptr<HeldOpen> hold(const fs::path& path, unsigned share, std::string& why);
};
// A bare drive letter ("S:") for the drive whose root is `root`; empty where names have none.
std::string drive_letter_of(const fs::path& root);

// While it lives, no file of this process may grow past `bytes`; writes beyond fail.
class FileSizeLimit {
public:
    virtual ~FileSizeLimit() = default;
    static std::unique_ptr<FileSizeLimit> set(std::uint64_t bytes, std::string& why);
};

// A small file system of its own at `at`, gone with the returned handle.
class TinyDisk {
public:
    virtual ~TinyDisk() = default;
    // `entries`, when not 0, is how many files and folders it holds at most.
    static std::unique_ptr<TinyDisk> mount(const fs::path& at, std::uint64_t bytes, std::string& why,
                                           std::uint64_t entries = 0);
};

// A chain of `depth` folders named `folder` below `root` (which exists), with a file
// "f<level>.txt" holding the level's number at each level, 1 to `depth`. Made one level at a
// time, so that its paths may run past the system's limit.
bool make_deep_tree(const fs::path& root, int depth, const std::string& folder, std::string& why);

// The longest path, in native units, that this system's calls take without a special form
// (4,096 bytes on Linux, 260 units on Windows): the depth a deep-tree test must pass.
std::size_t path_limit();
// Whether a process may remove its own working folder (Windows keeps it in use).
bool working_folder_removable(std::string& why);

// Runs `work` in a child process that may hold at most `limit` files open at once; gives
// the child's exit status, or nothing (with the reason in `why`) where that cannot be done.
std::optional<int> run_with_open_file_limit(unsigned limit, const std::function<int()>& work, std::string& why);

// A file system of its own kind ("ext4", "btrfs", "xfs", "exfat" or "fat32"; "exfat-ordinary-user"
// for exFAT whose files belong to the ordinary user of AsOrdinaryUser; NTFS as "ntfs-3g" or
// "lowntfs-3g" (ntfs-3g's driver that finds files by their number), each also "-windows-names"
// (mounted with that option), and "ntfs-3g-image", its image read by the driver itself rather
// than through a loop device) in an image under `folder`, mounted at `folder`/mnt (exFAT, FAT
// and NTFS through FUSE, as a stick, a camera card or a Windows disk is), and
// gone with the returned handle. `remount` unmounts and mounts it again, so that what is read
// afterwards comes from the image rather than from memory.
class Volume {
public:
    virtual ~Volume() = default;
    virtual const fs::path& path() const = 0;
    virtual bool remount(std::string& why) = 0;
    // Unmounts it and mounts it again through another loop device, as a stick taken out and put
    // back in comes back under another device number: ext4 only.
    virtual bool remount_elsewhere(std::string& why)
    {
        why = "only ext4 is mounted again elsewhere here";
        return false;
    }
    // Lets nothing more be written to it, as ext4 does to itself after an error it finds
    // (errors=remount-ro) or a failing stick does: ext4 only.
    virtual bool turn_read_only(std::string& why)
    {
        why = "only ext4 is turned read-only here";
        return false;
    }
    // Takes it out without ejecting it, as a stick or card pulled out of its slot: exFAT and
    // FAT32, whose FUSE driver ends at once (what it holds open fails from then on, and what it
    // had not written is lost), the bare folder it was mounted on left at path(); ext4, held by
    // nothing, unmounted. `remount` puts it back in.
    virtual bool take_out(std::string& why)
    {
        why = "this volume is not taken out here";
        return false;
    }
    // Sectors the volume's block device has written so far (a loop device's count), if known.
    virtual std::optional<std::uint64_t> sectors_written() const = 0;
    static std::unique_ptr<Volume> mount(const std::string& kind, const fs::path& folder, std::string& why);
    // A card that lies (tests/cards/fake_card.py through FUSE, a loop device on it, ext4 on
    // that): it shows `shown` bytes but keeps `real`, later writes wrapping round over earlier
    // ones; with `flips`, reads of data holding the marker "VLIRN-FLIP-ON-READ" come back with
    // a byte changed; with `write_rate`, it takes no more than that many bytes a second.
    static std::unique_ptr<Volume> fake_card(const fs::path& folder, std::uint64_t shown, std::uint64_t real,
                                             bool flips, std::string& why, std::uint64_t write_rate = 0);
};

// The program's own temporary name, as a run in process `process` of this machine (and this
// boot) would make it; a process that has ended, and one that runs (nothing when none can be
// named here).
std::string own_temporary_name(unsigned long process, const std::string& random_part);
unsigned long ended_process();
std::optional<unsigned long> running_process();

// Runs `work` in a child process that is killed (SIGKILL) at its first system call of kind
// `call`, as a person's kill or a crash would end a run there. False, with the reason, when
// this cannot be done here or the child was not killed there.
bool killed_at(platform::Call call, const std::function<void()>& work, std::string& why);

// Owner and group of an entry by number, where the system has them.
struct Owner {
    unsigned user, group;
    bool operator==(const Owner&) const = default;
};
std::optional<Owner> owner_of(const fs::path& path);
bool set_owner(const fs::path& path, Owner owner, std::string& why);
// The ordinary user of AsOrdinaryUser, with a group that it is not in.
Owner ordinary_user_in_a_foreign_group();

// A file of `size` bytes holding `data` at `at` and nothing else: a hole before and after,
// where the file system keeps holes. The bytes it takes on its disk, for checking that a
// copy kept them.
bool make_sparse_file(const fs::path& path, std::uint64_t size, std::uint64_t at, const std::string& data,
                      std::string& why);
std::uint64_t allocated_bytes(const fs::path& path);

// Extended attributes by name, where the system has them.
bool set_attribute(const fs::path& path, const std::string& name, const std::string& value, std::string& why);
// An access ACL in the kernel's form (system.posix_acl_access): owner rw-, user 1000 r--, mask
// r--, and the group and the others `group_and_others` (4: r--, 0: ---).
std::string access_acl(std::uint16_t group_and_others);
std::optional<std::string> attribute(const fs::path& path, const std::string& name);

// Runs `work` as the ordinary user; gives the FolderOperationError it ended with, if any.
std::optional<FolderOperationError> failure_as_ordinary_user(const std::function<void()>& work);
