#pragma once
// The few file-system calls that differ per system. Every call reports failure through
// `ec` and never throws; the operations decide what a failure means.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

using NativeName = std::filesystem::path::string_type;

// The names a folder holds, as this process knows them (platform_posix.cpp).
struct KnownNames;

// The kinds of drive whose rules are known by the kind alone: sticks', cards', Windows' and
// Macs' disks. Any other (ext4, XFS, a network share, a FUSE driver that does not say what it
// serves) is `unnamed`: what it keeps is what its system says of it, or what hidden probes
// find. What each kind keeps and refuses is one row of its system's table, where its name
// for messages is too.
enum class DriveKind : unsigned char { unnamed, fat, fat32, exfat, ntfs, hfsplus };

// An open folder. On POSIX it holds a directory descriptor, so that the calls below work
// relative to it and resolve no path per file. On Windows it holds a handle that keeps the
// folder from being renamed, removed or replaced while it is open (this process's own removal
// of it included: close it first); it is listed, and its marks and times read and set, through
// that handle, and a folder made in it is made beneath it, while the calls for its files take
// its path, which cannot name another folder while the handle is held.
class Folder {
public:
    Folder() = default;
    Folder(std::filesystem::path path, std::intptr_t handle);
    // A folder reached by `name` from `parent`. Its path is made from its parent's when it is
    // asked for, and the parent's place is shared, not copied: a folder deep in a tree costs
    // its own name, not the whole path.
    Folder(const Folder& parent, const NativeName& name, std::intptr_t handle);
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The path the folder was opened by, or for one reached by name its parent's path joined
    // with that name, made anew at each call (for messages, and on Windows for its calls).
    std::filesystem::path path() const;
    std::intptr_t handle() const { return handle_; }
    bool is_open() const { return handle_ != -1; }
    // Another handle on the same place (the folder itself again), or on the place above it (its
    // parent's, for one reached by name).
    Folder again(std::intptr_t handle) const;
    Folder above(std::intptr_t handle) const;
    // Closes the handle; where the folder was reached stays, for messages.
    void close();

    // Where a folder was reached: by a path, or by a name from the place of the folder it was
    // reached from. Shared by the folders reached from it and by every handle on it (moved,
    // closed, again()): a folder met again is known by its place without its path being made.
    struct Place {
        std::shared_ptr<Place> parent; // none for a folder opened by its path
        std::filesystem::path path; // that path
        NativeName name; // else its name in the parent

        explicit Place(std::filesystem::path opened_by) : path(std::move(opened_by)) { }
        Place(std::shared_ptr<Place> above, NativeName own) : parent(std::move(above)), name(std::move(own)) { }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();
    };
    const std::shared_ptr<Place>& place() const { return place_; }

    // What is known of the volume the folder lies on, looked up once and kept here so that the
    // calls below ask it once a folder rather than once a file; each is empty until known.
    struct VolumeFacts {
        // The volume's type, as the system gives it.
        std::optional<std::int64_t> type;
        // Whether its files' extended attributes may be listed, and whether their times move
        // when they are written.
        std::optional<bool> lists_attributes, times_follow_writes;
        // Whether a copy made here may be given its source's owner, and whether the volume
        // renames without replacing in one call: a network share that refuses either is not
        // asked again for every file, each asking being a round trip to its server.
        std::optional<bool> keeps_owners, renames_exclusively;
        // The volume's number as the system gives it, for telling volumes apart.
        std::optional<std::int64_t> device;
        // The file system whose volumes share blocks with one another (a Btrfs file system's
        // id, which each of its subvolumes gives): empty where the volume shares with no other.
        std::optional<std::string> block_pool;
        // Whether a file keeps its number through renames and no later file is given it, so
        // that the number tells it from a file put in its place (asked on Windows only: NTFS
        // keeps them so, FAT and exFAT number an entry by where it lies in its folder).
        std::optional<bool> numbers_last;
        // The folder's own names, where its volume may change a name without a word: read from
        // its listing once, then kept current by the names this process gives and takes there,
        // and read again when the drive tells of a name they do not hold. Shared by the folder's
        // duplicates, and empty on a volume that keeps names.
        std::shared_ptr<KnownNames> names;
        // The volume's kind, by its system's table.
        std::optional<DriveKind> kind;
    };
    mutable VolumeFacts facts;

private:
    // Takes over what `other` knew of its volume, leaving it knowing nothing (a move).
    void take_facts(Folder& other) noexcept { facts = std::exchange(other.facts, {}); }
    // Each system's own way of letting an open handle go (close, CloseHandle).
    static void close_handle(std::intptr_t handle) noexcept;

    explicit Folder(std::shared_ptr<Place> place, std::intptr_t handle) : place_(std::move(place)), handle_(handle) { }

    std::shared_ptr<Place> place_;
    std::intptr_t handle_ = -1;
};

// What an entry leads to, links followed; a broken link is `other`.
enum class Kind : unsigned char { folder, regular, other };

struct Entry {
    NativeName name;
    Kind kind;
    bool is_link;
    // The entry's inode number (on Windows its file number on NTFS), where the volume keeps
    // and lists it truly; 0 when unknown.
    std::uint64_t identity = 0;
};

enum class Outcome : unsigned char { done, name_taken, refused };

Folder open_folder(const std::filesystem::path& path, std::error_code& ec);
// Does not follow a link at `name`.
Folder open_subfolder(const Folder& parent, const NativeName& name, std::error_code& ec);

// Appends the folder's entries, in the order the system lists them, to `out`.
void list_folder(const Folder& folder, std::vector<Entry>& out, std::error_code& ec);

// Makes the folder `name` in `parent` and opens it, through `parent` and without following a
// link. A folder made is held from the moment it is made where the system can (Windows),
// else opened as made: whoever may write into `parent` may have put something else under the
// name in between (a link, a file, or on a volume that keeps owners a folder of their own),
// and that name counts as taken (file_exists) and is never used. A folder made lies on its
// parent's volume: what is known of that volume is not asked again.
//
// `made` says what was at the name: nothing, and the folder was made (`made`), or a folder
// already (`found`); with `ec`, it says which step failed: making it (`refused`, and
// not_a_directory when something that is no folder, a link to one among them, has the name),
// or opening the folder made or found. A folder found is opened only when `if_found` says so;
// else the name counts as taken (file_exists).
enum class Made : unsigned char { made, found, refused };
enum class IfFound : unsigned char { open, taken };
struct MadeFolder {
    Folder folder; // open, unless `ec`
    Made made = Made::refused;
};
MadeFolder make_and_open_folder(const Folder& parent, const NativeName& name, IfFound if_found, std::error_code& ec);

// True when both name the very same folder (same device and inode; on Windows the same
// volume and file ID), however they were reached.
bool same_folder(const Folder& a, const Folder& b);
// What same_folder compares, asked of one open folder: two open folders are the same folder
// exactly when their keys are equal.
struct FolderKey {
    std::uint64_t volume = 0, index = 0;
    bool operator==(const FolderKey&) const = default;
};
FolderKey folder_key(const Folder& folder, std::error_code& ec);

// True when `name` in `folder` is a folder itself, not a link to one.
bool is_folder(const Folder& folder, const NativeName& name);

// Gives `name` the new place `to`/`new_name` without copying data and without ever replacing
// an entry already there (name_taken). `refused` covers every other refusal, another volume
// among them. Where a volume may give an entry another name than the one asked without a word
// (a FUSE driver or a network share: smbnetfs cuts "IMG?1.jpg" to "IMG" and reads "%41" as
// "A"), the entry is looked for in the folder's listing afterwards, read afresh, unless its name
// is one that every such drive keeps (ASCII letters, digits, " -_.()", as cameras name photos):
// one not found under exactly the asked name is put back and the name refused (EILSEQ), and a
// name said to be taken that the listing does not hold, in any case of its letters, is refused
// too. That listing is read once a folder and kept current, and read again when a name said to
// be taken is not in it exactly.
Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec);
// The reason given when a volume would not keep a name as it was given (EILSEQ).
inline std::error_code name_refused()
{
    return std::make_error_code(std::errc::illegal_byte_sequence);
}

// What a source was when its copy began. It is looked at again just before the source is
// deleted: a file changed or replaced in between keeps its place. Where a volume's times do
// not follow a file's writes (FAT through fusefat), only the identity and the size are
// compared; exFAT through FUSE keeps them, to the second.
struct SourceState {
    // Which file it is: its device and inode number on POSIX. Both 0 on Windows, where the
    // path names one file while its folder is held open, and a file put in its place is told
    // by its creation time (changed_ns) instead.
    std::uint64_t device = 0, inode = 0;
    std::uint64_t size = 0;
    // Nanoseconds from 1970, both 0 where the volume's times are not counted on: when its
    // content was last written; and on POSIX when its entry last changed (a write, a new name,
    // new permissions), on Windows, which gives no such time without opening the file, when
    // it was made.
    std::int64_t modified_ns = 0, changed_ns = 0;
    std::uint64_t links = 1; // its names (hard links); not compared
    bool same_file_as(const SourceState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
            modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
};
enum class SourceNow : unsigned char { same, changed, gone };
// How `name` in `folder` stands now against `was`; `ec` when it cannot be looked at.
SourceNow source_now(const Folder& folder, const NativeName& name, const SourceState& was, std::error_code& ec);
// Deletes a source whose copy is complete. A file with other names (hard links) keeps them,
// and deleting one name changes the file's change time: `was` then takes what the names left
// show, so that they still count as the very file that was copied.
void remove_source(const Folder& folder, const NativeName& name, SourceState& was, std::error_code& ec);
// How `name` in `folder`, another name of the file `was` showed before one of its names was
// deleted, stands now: where it is still that file, its content and times as they were but its
// change time (which the deletion moved), what it shows now; nothing otherwise. For a driver
// that finds files by their path (ntfs-3g), whose file held by itself answers nothing once the
// name it was opened by is gone, so that remove_source could not say what the names left show.
std::optional<SourceState> other_name_now(const Folder& folder, const NativeName& name, const SourceState& was);

// A file's permission bits, owner and group, and the extended attributes a copy takes (the
// user's and the POSIX ACL), each only where it is known: what a copy on a drive that holds
// them not (ntfs-3g shows every file as root's with 0777, and keeps no ACL) lost of its
// source, for undo to give back.
struct Attributes {
    std::optional<std::uint32_t> mode; // the permission bits, 07777
    std::optional<std::uint32_t> owner, group; // both or neither
    std::string extended; // each: its name, a 0 byte, its value's length in 4 bytes, the value
    bool empty() const { return !mode && !owner && extended.empty(); }
    bool operator==(const Attributes&) const = default;
};

// Recreates `name` at `to`/`new_name` (name_taken when the name is in use): a file with its
// content, permission bits, times, extended attributes and, where it may, its owner; a link
// with its text; a FIFO, socket or device as a node of the same kind. The source is left as
// it is. A file's copy is written where no name shows it (an unnamed temporary held open,
// else a hidden temporary in `to`, named as temporary_name.h says) and waits there, `named` false, until
// name_copy gives it its name: only content already flushed to the disk may take a name.
// (On Windows a copy is flushed on its own and takes its name, written through, at once.)
struct Copied {
    bool named = true;
    bool content = false; // a file's copy, whose content is read back before its source goes
    std::uint64_t bytes = 0;
    SourceState source;
    std::intptr_t handle = -1; // an unnamed copy's open file
    NativeName temporary; // or its hidden name in the target folder
    // The source's access and modification times, which a file's copy is given by give_times
    // once it has been read back (reading it back over a network share changes its access time).
    bool times_waiting = false;
    std::int64_t accessed_ns = 0, modified_ns = 0;
    // What a file's copy could not keep of its source's attributes (empty when it kept them all).
    Attributes lost;
};
// `chunk_done`, when given, is asked after each chunk of a file's content (at most 16 MiB)
// with its size; false stops the copy, which then fails with ECANCELED and leaves nothing.
// `give`, when given, is what a file's copy takes over its source's attributes: what an earlier
// copy of the file lost, given back by undo.
using ChunkDone = std::function<bool(std::uint64_t bytes)>;
Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        Copied& copy, std::error_code& ec, const ChunkDone& chunk_done = {},
                        const Attributes* give = nullptr);
// Gives a waiting copy its name in `to`, never replacing anything (name_taken: the copy
// still waits, and may be named again or dropped). The name is not looked for afterwards:
// names_listed does that for a whole batch at once.
Outcome name_copy(const Folder& to, Copied& copy, const NativeName& new_name, std::error_code& ec);
// Removes a copy, named (as `name`) or not; nothing of it stays.
void drop_copy(const Folder& to, Copied& copy, const NativeName& name);
// Reads the copy `as` in `to` back from its drive, not from memory, and compares it byte for
// byte with `name` in `from`. Where one of them cannot be opened or read, `ec` says why and
// the result which one it was: a copy that cannot be read back is the drive's fault, an
// original that cannot be read (deleted or replaced by another program) is not. `chunk_done`
// is told the bytes compared as they are (its answer is not asked: a read-back runs to its end).
// `asked_ahead`: the copy was given to read_ahead, which said yes.
enum class Compared : unsigned char { same, differs, copy_unreadable, original_unreadable };
Compared same_content(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                      std::error_code& ec, const ChunkDone& chunk_done = {}, bool asked_ahead = false);
// Drops what the system holds of the copy `as` in `to` and asks its drive for it anew, without
// waiting, so that the reads of many small copies read back one after another are under way
// together. True when it did; false where it cannot (Windows, whose read-back reads unbuffered).
bool read_ahead(const Folder& to, const NativeName& as);
// Gives a named copy, read back, its source's times (nothing when none are waiting).
void give_times(const Folder& to, Copied& copy, const NativeName& as, std::error_code& ec);
// How many copies one batch may hold waiting: each may keep a file and a folder open. The
// first call raises this process's limit on open files as far as the system lets it.
std::size_t open_file_budget();

// How the listing of `folder` holds each of `names`: exactly, only with other cases of its
// letters (a volume that ignores case), or not at all. Asked only where the volume may change
// a name without a word (FUSE drivers, network shares); elsewhere every name is `exactly`
// without a look. The listing is the folder's as last read, with the names given and taken
// here since; read afresh unless it holds every one of `names` exactly.
enum class Listed : unsigned char { exactly, other_case, absent };
std::vector<Listed> names_listed(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec);

// The name under which the drive keeps each of `names`, entries just named in `folder`: the
// name as given, but where the drive keeps a name in another form and lists it so (Linux's
// hfsplus keeps a name decomposed, takes it in either form, and lists it composed), the name
// its listing gives that very entry. `ec` when the folder cannot be listed (the names as given).
std::vector<NativeName> names_kept(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec);

// True when both folders lie on one volume, where a move is a rename.
bool same_volume(const Folder& a, const Folder& b);
// True when a copy from `from` to `to` shares its data's blocks with its source instead of
// writing them anew, so that it takes no room for its data: two subvolumes of one Btrfs file
// system, between which a rename is refused but copy_file_range clones.
bool shares_blocks(const Folder& from, const Folder& to);

// What a file's copy takes on another volume (links not followed; nothing for anything but a
// file): its size, and the bytes it holds on its disk (less for a file with holes, whose copy
// keeps them where the volume can); for an entry that is no file, what it is.
// An entry that is no file is made anew at its new place, never copied.
enum class Special : unsigned char { none, link, fifo, socket, device };
struct EntrySpace {
    std::uint64_t size = 0, allocated = 0;
    // For a file with holes, the unit its volume holds its data in: its copy's data lies
    // within those units (0 when it has no holes, or nothing tells).
    std::uint64_t cluster = 0;
    Special special = Special::none;
    bool encrypted = false; // by Windows' EFS, which only NTFS keeps
};
EntrySpace entry_space(const Folder& folder, const NativeName& name);

// Whether this process may read the file `name` in `folder` (its permission bits, its ACL),
// as a copy to another volume must. Only a refusal says no; anything else is left for the
// move itself to meet.
bool may_read(const Folder& folder, const NativeName& name);
// Whether another program holds the file `name` in `folder` open without sharing it, so that
// it can be neither read nor deleted now (Windows' share modes; never elsewhere).
bool in_use(const Folder& folder, const NativeName& name);
// True where another program can hold a file so (Windows): a run on one volume looks for such
// files before it moves anything too.
bool files_may_be_held();
// Whether this process may take entries out of `folder`: its permission bits and ACL let it
// write there, and its volume is not mounted read-only.
bool may_take_from(const Folder& folder);

// What a volume takes, as its system says (its type), or else as a hidden probe name in the
// folder finds out.
struct VolumeRules {
    std::uint64_t free_bytes = UINT64_MAX; // what this process may still write there
    std::uint64_t free_entries = UINT64_MAX; // files and folders it may still make there
    std::uint64_t unit = 1; // each file takes whole units of this size
    std::uint64_t largest_file = UINT64_MAX;
    bool restricted_names = false; // FAT, exFAT, NTFS: no " * : < > ? \ | or control
        // characters, no name ending in a blank or a dot
    bool keeps_holes = true;
    bool keeps_special = true; // links, FIFOs, sockets, devices (not on FAT, exFAT)
    bool keeps_encryption = true; // Windows' EFS: NTFS only
    bool names_must_be_text = false; // FAT, exFAT: names kept in UTF-16, so a name that is
        // not UTF-8 cannot be written there
    bool reads_escapes = false; // smbnetfs: "%41" in a name arrives as "A", "%20" as a blank
    bool names_must_be_ascii = false; // fusefat: refuses every name with a character beyond ASCII
    bool names_must_be_bmp = false; // HFS+ through Linux's hfsplus: writes a character past U+FFFF as "?"
    // NTFS: no CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, alone or before a dot, in any
    // case, which Windows opens as devices.
    bool refuses_device_names = false;
    // The drive itself takes the names Windows cannot open, device names among them (NTFS
    // through ntfs-3g without windows_names, and through ntfs3): a run writes none there, but
    // an undo may put back those that came from that very drive.
    bool takes_restricted_names = false;
    // The longest name the drive takes (its statfs's f_namelen), counted in bytes, or in
    // UTF-16 units where it keeps names so (FAT, exFAT, NTFS and HFS+ through the kernel,
    // and a FUSE driver or share that a hidden probe shows doing so; lowntfs-3g counts bytes).
    std::uint64_t longest_name = UINT64_MAX;
    bool name_length_in_utf16 = false;
    // What a name takes in its folder where the kind keeps it in entries of 32 bytes (FAT,
    // exFAT): `name_entries` of them, and one more for each `units_per_entry` UTF-16 units of
    // the name; 0 where it is not counted so.
    std::uint32_t name_entries = 0, units_per_entry = 0;
    DriveKind kind = DriveKind::unnamed;
    // "FAT32", "exFAT", ...: the kind's name from the table, or on Windows the name the system
    // gives a file system not in it ("ReFS"); empty where nothing names it. For messages.
    std::string kind_name;
};
VolumeRules volume_rules(const Folder& folder, std::error_code& ec);

// Writes everything written so far to the file system that holds `folder` to its disk, past
// the disk's own write cache. On FAT and exFAT, whose `syncfs` tells the device nothing, the
// folder itself is flushed too (its fsync flushes the device). On a FUSE volume, whose own
// flush may answer without writing, the folder is flushed and then the whole system's caches,
// the block device's under the driver among them.
void flush_volume(const Folder& folder, std::error_code& ec);
// Where flush_volume flushes the folder it is given by the driver's own call (FUSE), this
// makes that call for another folder of the volume, so that a flush_volume afterwards covers
// the entries of both; elsewhere flush_volume covers every folder of its volume, and this
// does nothing.
void flush_folder(const Folder& folder, std::error_code& ec);

// True for a stick's or card's kind of volume (FAT, exFAT, anything through FUSE): originals
// deleted there are flushed before a run ends, so that a card pulled out without ejecting it
// holds what the run's last box says.
bool flush_after_deleting(const Folder& folder);

// True when the volume that holds `folder` can no longer be written (mounted read-only, or
// turned read-only by its driver after an error it found).
bool read_only_volume(const Folder& folder);

// True when `folder` lies on FAT, whose long names and their 8.3 aliases are entries of their
// own that a cut can part.
bool keeps_short_aliases(const Folder& folder);
// True when the run that made temporary `name` may still be going: the process named in it
// runs, on this machine since this boot, and is not this one (a run starts only when this
// process has none other going). A process id taken over by another program keeps the
// temporary until a later run: the safe side.
bool temporary_in_use(const NativeName& name);

// True when `folder` is the top of a volume (a mount point, or the system's root).
bool is_volume_root(const Folder& folder);
// True when anything, a broken link included, has `name` in `folder`.
bool has_entry(const Folder& folder, const NativeName& name);
// The inode number of `name` in `folder` (a link not followed), as a listing gives it; 0 where
// the volume keeps none that tells a file from another put in its place.
std::uint64_t file_number_of(const Folder& folder, const NativeName& name);
// True when `a` and `b` in `folder` are two names of one file, a hard link (NTFS through
// ntfs-3g keeps them; FAT's entries that a cut left on one chain of clusters are not).
bool names_of_one_file(const Folder& folder, const NativeName& a, const NativeName& b);

// A folder's permission bits and modification time (nanoseconds since 1970), and on Windows
// its marks, read and set through its handle, never through a name that another may have
// changed: undo gives a folder it made again what it had.
struct FolderState {
    std::filesystem::perms permissions = std::filesystem::perms::none;
    std::int64_t modified_ns = 0;
    // Windows' marks (Hidden, System, Read-only, Archive, ...); 0 elsewhere.
    std::uint32_t marks = 0;
    // When its entries or its inode last changed, by the clock of birth_clock (0 where unknown);
    // read, never set.
    std::int64_t changed_ns = 0;
};
FolderState folder_state(const Folder& folder, std::error_code& ec);
void set_folder_state(const Folder& folder, const FolderState& state, std::error_code& ec);

// What tells a file or folder from another that takes its place later: its volume, its inode
// number and its birth time (0 where the volume keeps none, or keeps it by another clock than
// this machine's, as a network share does). A rename changes none of them; a change time moves
// with every rename, and a folder's with every entry made or removed in it.
struct Identity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t born_ns = 0;
    bool known() const { return inode != 0; }
    // The same entry, as far as both tell: an unknown side tells nothing against it. The inode
    // number with the birth time tells an entry from another on its drive; where the drive sits
    // does not (a stick put back in may come back under another device number), so the device
    // is compared only where a birth time is unknown.
    bool same_as(const Identity& other) const
    {
        if (!known() || !other.known())
            return true;
        if (inode != other.inode)
            return false;
        if (born_ns != 0 && other.born_ns != 0)
            return born_ns == other.born_ns;
        return device == other.device;
    }
};
// The folder's own, through its handle.
Identity identity_of(const Folder& folder, std::error_code& ec);
// The birth time of `name` in `folder` (a link not followed), as in Identity; 0 when unknown.
std::int64_t born_of(const Folder& folder, const NativeName& name);
// The time this machine's volumes give a file made now, in nanoseconds since 1970: an entry
// born later than a time read here was made after it was read.
std::int64_t birth_clock();

// Where the system found `folder`, links and ".." resolved, as one absolute path: the folder
// the user typed "link/.." for is recorded as the one whose files were taken.
std::filesystem::path real_path(const Folder& folder, std::error_code& ec);
// The folder that holds `folder`, as the system finds it from its handle.
Folder open_parent(const Folder& folder, std::error_code& ec);

// Whether anything is at `path`, as the user gave it: with `follow`, what a link there leads
// to (a broken link is nothing then); without, the entry itself, a broken link included. On
// Windows through the "\\?\" form, which no path's length stops.
bool entry_at(const std::filesystem::path& path, bool follow);
// Whether `path` itself is a link: a symbolic link, and on Windows a junction.
bool is_link_path(const std::filesystem::path& path);

// A second handle on the same folder, for holding it after the first is closed, and for
// listing it again from its start.
Folder duplicate(const Folder& folder, std::error_code& ec);

// Deletes a non-folder entry.
void remove_entry(const Folder& folder, const NativeName& name, std::error_code& ec);

// Removes an empty folder; `not_empty` when something is (again) inside it, `failed` with `ec`.
enum class Removed : unsigned char { removed, not_empty, failed };
Removed remove_folder(const Folder& parent, const NativeName& name, std::error_code& ec);
Removed remove_folder(const std::filesystem::path& path, std::error_code& ec);

// The longest name a folder's volume takes, in the units it counts: bytes of UTF-8, or UTF-16
// units where it keeps names so (NTFS, FAT, exFAT and HFS+; every volume on Windows).
struct NameLimit {
    NameLimit(std::size_t most = 255, bool utf16 = false) : longest(most), in_utf16(utf16) { }
    std::size_t longest;
    bool in_utf16;
};
NameLimit name_limit(const Folder& folder);

// Today's calendar date in the local time zone.
std::chrono::year_month_day local_today();

// Another program may hold a file for a moment without sharing it (a photo viewer, a sync or
// backup client, an antivirus scanning it): where files may be held, the calls here wait a few
// seconds for such a file and try again before it counts as in use. While a WaitsReported
// lives, the thread it was made on tells its report of each such wait: the file, then whether
// the wait is under way or over.
using WaitReport = std::function<void(const std::filesystem::path&, bool)>;
class WaitsReported {
public:
    explicit WaitsReported(WaitReport report);
    ~WaitsReported();
    WaitsReported(const WaitsReported&) = delete;
    WaitsReported& operator=(const WaitsReported&) = delete;

private:
    WaitReport report_;
    const WaitReport* previous_;
};
void report_wait(const std::filesystem::path& file, bool under_way);
// How long a held file is waited for: three seconds, unless a test that holds files for good
// sets it shorter.
std::chrono::milliseconds hold_patience();
void set_hold_patience(std::chrono::milliseconds patience);

// For tests: the system calls below by kind. A hook, when set, is asked before each call;
// a non-zero error number makes the call fail with it, as if the system had refused.
// `write` is asked inside a copy, after the target was created and before its content;
// `attributes` before a copy's extended attributes and before a FIFO's, socket's or device's
// owner, mode and times, `name` before a finished copy takes its name, `flush` before each
// flush to the disk, `verify` before a copy is read back.
enum class Call : unsigned char {
    open,
    list,
    mkdir,
    rename,
    copy,
    write,
    unlink,
    rmdir,
    attributes,
    name,
    flush,
    verify
};
using FaultHook = std::function<int(Call)>;
void set_fault_hook(FaultHook hook);
// The error the hook gives for this call, or 0.
int injected_fault(Call call);

} // namespace platform
