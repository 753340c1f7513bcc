// Volumes on Linux: mounts, FUSE drivers' kinds, probes, the rules a volume keeps, flushes.
#include "platform_posix_p.h"
#include "temporary_name.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

// FUSE file systems (exFAT and FAT on sticks and cards among them) flush nothing on syncfs.
constexpr long fuse_magic = 0x65735546;
constexpr long btrfs_magic = 0x9123683E;

// What each kind of drive keeps and refuses on Linux, whatever driver serves it (the kernel's
// or a FUSE driver that says what it serves). A kind has a row of its own: none falls back on
// another kind's rules, and what a row leaves out the kind does not do.
struct KindRow {
    DriveKind kind = DriveKind::unnamed;
    const char* name = ""; // for messages
    // No " * : < > ? \ | or control characters, no name ending in a blank or a dot.
    bool restricted_names = false;
    // Names kept in UTF-16: a name that is not UTF-8 cannot be written there, and its length
    // is counted in UTF-16 units, at most 255 (through FUSE too, unless `length_probed`).
    bool names_in_utf16 = false;
    // Through FUSE one driver counts a name's length in UTF-16 units and another in bytes
    // (ntfs-3g and lowntfs-3g): a hidden probe tells them apart.
    bool length_probed = false;
    bool keeps_special = true; // links, FIFOs, sockets, devices
    // Windows' device names (CON, NUL, COM1...) are refused, while the drive itself may take
    // them and the names Windows cannot open, as it was mounted: asked with a hidden probe.
    bool device_names = false;
    // Through FUSE: a copy keeps its holes (ntfs-3g's sparse files); the driver keeps the
    // times a file was given when it is written (fusefat); the driver refuses every name with
    // a character beyond ASCII (fusefat, a Thai name among them): asked with a hidden probe.
    bool holes_through_fuse = false, times_fixed_through_fuse = false, ascii_probed_through_fuse = false;
    bool short_aliases = false; // long names and their 8.3 aliases are entries of their own
    // Linux's hfsplus writes each character past U+FFFF, and each byte that is no part of
    // UTF-8, as "?" without a word ("😀.jpg" becomes "????.jpg", and two such names meet on
    // one): those names cannot be written there. It takes every other name, ":" and "?"
    // among them, though it may keep one in another form (names_kept).
    bool names_must_be_bmp = false;
    std::uint64_t largest_file = UINT64_MAX;
    std::uint32_t name_entries = 0, units_per_entry = 0; // as VolumeRules says
};
constexpr std::uint64_t fat_largest = (std::uint64_t{1} << 32) - 1;
constexpr KindRow fat_row{.restricted_names = true,
                          .names_in_utf16 = true,
                          .keeps_special = false,
                          .times_fixed_through_fuse = true,
                          .ascii_probed_through_fuse = true,
                          .short_aliases = true,
                          .largest_file = fat_largest,
                          .name_entries = 1,
                          .units_per_entry = 13};
constexpr KindRow named(KindRow row, DriveKind kind, const char* name)
{
    row.kind = kind;
    row.name = name;
    return row;
}
constexpr KindRow kind_rows[] = {
    {},
    named(fat_row, DriveKind::fat, "FAT"),
    named(fat_row, DriveKind::fat32, "FAT32"),
    {.kind = DriveKind::exfat,
     .name = "exFAT",
     .restricted_names = true,
     .names_in_utf16 = true,
     .keeps_special = false,
     .name_entries = 2,
     .units_per_entry = 15},
    {.kind = DriveKind::ntfs,
     .name = "NTFS",
     .restricted_names = true,
     .names_in_utf16 = true,
     .length_probed = true,
     .device_names = true,
     .holes_through_fuse = true},
    {.kind = DriveKind::hfsplus, .name = "HFS+", .names_in_utf16 = true, .names_must_be_bmp = true},
};

const KindRow& row_of(DriveKind kind)
{
    for (const KindRow& row : kind_rows)
        if (row.kind == kind)
            return row;
    return kind_rows[0];
}

// The Linux file systems this program tells apart, by the type statfs gives. One not listed
// is taken to keep none of what the columns say.
struct SystemRow {
    std::int64_t type = 0;
    // A file keeps its inode number for its life, a listing gives that very number, and
    // births are stamped by this machine's clock. Elsewhere a number may tell nothing: the
    // kernel's FAT driver numbers a file it has not met yet afresh at each listing and again
    // when it is looked up, and a FUSE file system lists every file under one number and gives
    // another when it is looked at.
    bool own_numbers = false;
    // Each entry's owner is its maker; any other may give the mount's owner (a uid= option).
    bool owners_as_made = false;
    // A copy leaves a file's holes out, writing nothing for them (a share's server keeps them
    // as its own disk does).
    bool keeps_holes = false;
    bool network = false; // a share the kernel serves itself: SMB (cifs, smb3) or NFS
    // A stick's or card's kind of volume: originals deleted there are flushed before a run
    // ends. The kernel's drivers of them write their blocks on syncfs but send the device no
    // flush.
    bool card = false;
    // Names kept in UTF-16, at most 255 units (exFAT's driver gives its f_namelen in the bytes
    // those could take).
    bool names_in_utf16 = false;
    DriveKind kind = DriveKind::unnamed;
};
// Linux's own file systems, and those that keep each entry's owner as its maker was.
constexpr SystemRow own(std::int64_t type)
{
    return {.type = type, .own_numbers = true, .owners_as_made = true, .keeps_holes = true};
}
constexpr SystemRow share(std::int64_t type)
{
    return {.type = type, .keeps_holes = true, .network = true};
}
constexpr SystemRow system_rows[] = {
    own(0xEF53), // ext2, ext3, ext4
    own(0x58465342), // xfs
    own(btrfs_magic),
    own(0x01021994), // tmpfs
    own(0xF2F52010), // f2fs
    {.type = 0x2FC12FC1, .owners_as_made = true, .keeps_holes = true}, // zfs
    {.type = 0x794C7630, .owners_as_made = true, .keeps_holes = true}, // overlayfs
    {.type = 0xCA451A4E, .keeps_holes = true}, // bcachefs
    share(0x517B), // smb
    share(0xFF534D42), // cifs
    share(0xFE534D42), // smb3
    share(0x6969), // nfs
    {.type = 0x4d44, .card = true, .names_in_utf16 = true, .kind = DriveKind::fat}, // vfat, msdos
    {.type = 0x2011BAB0, .card = true, .names_in_utf16 = true, .kind = DriveKind::exfat}, // exfat
    // NTFS through the kernel: the old read-only driver, and ntfs3 (which newer kernels also
    // list as "ntfs"); either writes a file's holes out. Through ntfs-3g it is a FUSE volume.
    {.type = 0x5346544e, .names_in_utf16 = true, .kind = DriveKind::ntfs},
    {.type = 0x7366746e, .names_in_utf16 = true, .kind = DriveKind::ntfs},
    {.type = 0x482b, .names_in_utf16 = true, .kind = DriveKind::hfsplus}, // hfsplus
    // A FUSE volume keeps what its driver's kind keeps (fuse_kind); anything through FUSE is
    // taken for a stick's or a card's.
    {.type = fuse_magic, .card = true},
};

const SystemRow& system_row(std::int64_t type)
{
    static constexpr SystemRow none{};
    for (const SystemRow& row : system_rows)
        if (row.type == type)
            return row;
    return none;
}

bool is_network(std::int64_t type)
{
    return system_row(type).network;
}

// A field of /proc/self/mountinfo, with its escapes (\040 for a blank) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The type and the source of the mount that holds device `device`, as the system lists it.
bool mount_of(dev_t device, std::string& type, std::string& source)
{
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, field;
        fields >> id >> parent >> numbers;
        if (numbers != wanted)
            continue;
        while (fields >> field && field != "-") { }
        fields >> type >> source;
        source = unescaped(source);
        return true;
    }
    return false;
}

// What a block device holds, by the marks in its first sector: FAT32, FAT, exFAT, NTFS, or
// nothing when it cannot be read (an ordinary user may not read a disk).
DriveKind boot_sector_kind(const std::string& device)
{
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DriveKind::unnamed;
    char sector[512];
    const bool read = pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    close(fd);
    if (!read)
        return DriveKind::unnamed;
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
        return DriveKind::exfat;
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0)
        return DriveKind::ntfs;
    if (std::memcmp(sector + 82, "FAT32   ", 8) == 0)
        return DriveKind::fat32;
    if (std::memcmp(sector + 54, "FAT", 3) == 0)
        return DriveKind::fat;
    return DriveKind::unnamed;
}

// Whether a mount's source is a disk or a disk's image: a block device, or a plain file that
// a driver such as ntfs-3g reads itself ("ntfs-3g photos.img /mnt" is listed as "fuse" with
// the image as its source).
bool disk_source(const std::string& source)
{
    struct stat st;
    return source.starts_with("/") && stat(source.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode));
}

// A FUSE volume's kind, by the driver's name where the mount gives one ("fuse.fusefat"),
// else by its device.
DriveKind fuse_kind(dev_t device)
{
    std::string type, source;
    if (!mount_of(device, type, source))
        return DriveKind::unnamed;
    const auto has = [&type](const char* part) { return type.find(part) != std::string::npos; };
    if (has("exfat"))
        return DriveKind::exfat;
    if (has("ntfs"))
        return DriveKind::ntfs;
    if (has("fat"))
        return DriveKind::fat;
    return disk_source(source) ? boot_sector_kind(source) : DriveKind::unnamed;
}

// What the folder's volume refuses of what FAT, exFAT and NTFS refuse: hidden probes are made
// there and removed, a plain file first (a folder that takes no file at all says nothing),
// then one with "?" and ":", one with "%41" (smbnetfs makes it "A"), a link, and with `bytes`,
// one whose name is not UTF-8 (asked only of a driver of a local disk: a name of stray bytes
// upsets smbnetfs's connection). Nothing when it cannot tell.
struct Refusals {
    bool restricted_names, names_not_text, links, escapes;
};
// A probe counts as made only when the listing holds it under exactly its name: smbnetfs
// makes "x-" for "x-?:" and says nothing. It is removed at once.
bool probe_made(int dir, const std::string& name)
{
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    std::error_code ec;
    const bool kept = listed(dir, {name}, ec)[0] == Listed::exactly && !ec;
    unlinkat(dir, name.c_str(), 0);
    return kept;
}

// A probe is named as a temporary of this process is, "probe" and `what` its random part: one
// that a kill leaves behind is a stale temporary to the next run, which removes it.
std::string probe_name(const std::string& what = {})
{
    return temporary_name(static_cast<std::uint64_t>(getpid()), this_boot(), "probe" + what);
}

// Whether the drive counts a name's length in UTF-16 units, not in bytes: a hidden probe
// longer than `longest` bytes but far shorter in UTF-16 units (Thai letters, three bytes
// each) is made.
bool probe_counts_utf16(int dir, std::uint64_t longest)
{
    const std::size_t plain = probe_name("-").size();
    if (longest < 2 * plain || longest > 4096)
        return false;
    std::string letters;
    while (plain + letters.size() <= longest)
        letters += "\u0e01";
    return probe_made(dir, probe_name("-" + letters));
}

std::optional<Refusals> probed_refusals(int dir, bool bytes)
{
    const auto made = [dir](const std::string& name) { return probe_made(dir, name); };
    const std::string probe = probe_name();
    if (!made(probe))
        return std::nullopt;
    Refusals refusals{!made(probe_name("-?:")), bytes && !made(probe_name("-\xff")), true, !made(probe_name("-%41"))};
    const std::string link = probe_name("-link");
    if (symlinkat(probe.c_str(), dir, link.c_str()) == 0) {
        refusals.links = false;
        unlinkat(dir, link.c_str(), 0);
    }
    return refusals;
}

} // namespace

bool keeps_holes(std::int64_t type, DriveKind kind)
{
    // Of the FUSE drivers, those whose kind keeps them (ntfs-3g); one that does not say what
    // it serves is not counted on.
    return type == fuse_magic ? row_of(kind).holes_through_fuse : system_row(type).keeps_holes;
}

// The folder's volume type, asked of the system once a folder.
std::int64_t type_of(const Folder& folder)
{
    if (!folder.facts.type) {
        struct statfs info;
        folder.facts.type = fstatfs(fd_of(folder), &info) == 0 ? static_cast<std::int64_t>(info.f_type) : 0;
    }
    return *folder.facts.type;
}

bool on_fuse(const Folder& folder)
{
    return type_of(folder) == fuse_magic;
}

bool own_numbers(const Folder& folder)
{
    return system_row(type_of(folder)).own_numbers;
}

bool owners_as_made(const Folder& folder)
{
    return system_row(type_of(folder)).owners_as_made;
}

namespace {

// The folder's volume's kind, asked once a folder: by its type, by the driver a FUSE volume
// names, by the first sector of a FAT volume's device (FAT32, else FAT).
DriveKind kind_of(const Folder& folder)
{
    if (!folder.facts.kind) {
        const std::int64_t type = type_of(folder);
        DriveKind kind = system_row(type).kind;
        struct stat self;
        if (type == fuse_magic)
            kind = fstat(fd_of(folder), &self) == 0 ? fuse_kind(self.st_dev) : DriveKind::unnamed;
        else if (kind == DriveKind::fat) {
            std::string mount_type, source;
            if (fstat(fd_of(folder), &self) == 0 && mount_of(self.st_dev, mount_type, source) &&
                boot_sector_kind(source) == DriveKind::fat32)
                kind = DriveKind::fat32;
        }
        folder.facts.kind = kind;
    }
    return *folder.facts.kind;
}

} // namespace

// A kernel file system on a disk keeps a name exactly as it was given, or refuses it. A FUSE
// driver or a network share may not: smbnetfs cuts a name at "?" and reads "%41" as "A".
bool keeps_names(const Folder& folder)
{
    const std::int64_t type = type_of(folder);
    return type != fuse_magic && !is_network(type);
}

// Whether a file's times on the volume of `folder` move when it is written: not on FAT
// through fusefat, which keeps the times it was given; exFAT through FUSE moves them as any
// disk does. Asked once a folder.
bool times_follow_writes(const Folder& folder)
{
    if (!folder.facts.times_follow_writes)
        folder.facts.times_follow_writes = !on_fuse(folder) || !row_of(kind_of(folder)).times_fixed_through_fuse;
    return *folder.facts.times_follow_writes;
}

// smbnetfs answers a listing of a file's attributes with EIO, and then every call on the
// share for three seconds: its files are taken to have none, and it is not asked.
bool lists_attributes(const Folder& folder)
{
    if (!folder.facts.lists_attributes) {
        struct stat self;
        std::string type, source;
        folder.facts.lists_attributes = !on_fuse(folder) || fstat(fd_of(folder), &self) != 0 ||
            !mount_of(self.st_dev, type, source) || type != "fuse.smbnetfs";
    }
    return *folder.facts.lists_attributes;
}

namespace {

// The device of an open folder, which never changes: asked once.
bool device_of(const Folder& folder, std::int64_t& device)
{
    if (!folder.facts.device) {
        struct stat st;
        if (fstat(fd_of(folder), &st) != 0)
            return false;
        folder.facts.device = static_cast<std::int64_t>(st.st_dev);
    }
    device = *folder.facts.device;
    return true;
}

} // namespace

bool same_volume(const Folder& a, const Folder& b)
{
    std::int64_t da, db;
    return device_of(a, da) && device_of(b, db) && da == db;
}

namespace {

// The Btrfs file system the folder lies on, by its id, which every subvolume of it gives
// alike (statfs's f_fsid differs from one subvolume to the next); empty elsewhere.
const std::string& block_pool_of(const Folder& folder)
{
    if (!folder.facts.block_pool) {
        btrfs_ioctl_fs_info_args info{};
        folder.facts.block_pool = type_of(folder) == btrfs_magic && ioctl(fd_of(folder), BTRFS_IOC_FS_INFO, &info) == 0
            ? std::string(reinterpret_cast<const char*>(info.fsid), sizeof info.fsid)
            : std::string();
    }
    return *folder.facts.block_pool;
}

} // namespace

bool shares_blocks(const Folder& from, const Folder& to)
{
    const std::string& pool = block_pool_of(from);
    return !pool.empty() && pool == block_pool_of(to);
}

EntrySpace entry_space(const Folder& folder, const NativeName& name)
{
    struct stat st;
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return {};
    if (!S_ISREG(st.st_mode)) {
        EntrySpace space;
        space.special = S_ISLNK(st.st_mode) ? Special::link
            : S_ISFIFO(st.st_mode)          ? Special::fifo
            : S_ISSOCK(st.st_mode)          ? Special::socket
                                            : Special::device;
        return space;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    EntrySpace space{size, std::min(size, static_cast<std::uint64_t>(st.st_blocks) * 512)};
    struct statvfs volume;
    if (space.allocated < size && fstatvfs(fd_of(folder), &volume) == 0)
        space.cluster = std::max<std::uint64_t>(volume.f_frsize, 1);
    return space;
}

VolumeRules volume_rules(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    VolumeRules rules;
    struct statvfs space;
    struct statfs system;
    struct stat self;
    if (fstatvfs(fd_of(folder), &space) != 0 || fstatfs(fd_of(folder), &system) != 0 ||
        fstat(fd_of(folder), &self) != 0) {
        ec = last_error();
        return rules;
    }
    rules.unit = std::max<std::uint64_t>(space.f_frsize, 1);
    if (space.f_namemax != 0)
        rules.longest_name = space.f_namemax;
    if (system_row(system.f_type).names_in_utf16) {
        rules.name_length_in_utf16 = true;
        rules.longest_name = std::min<std::uint64_t>(rules.longest_name, 255);
    }
    folder.facts.type = static_cast<std::int64_t>(system.f_type);
    const bool fuse = system.f_type == fuse_magic, network = is_network(system.f_type);
    // Root may write into the blocks a volume on a disk keeps back for it; a FUSE driver or a
    // network share writes as whoever serves it (the NAS's own user), who has what an ordinary
    // user has. A volume that gives its size as nothing (fusefat, smbnetfs) says nothing of its
    // free space either.
    if (space.f_blocks != 0)
        rules.free_bytes =
            static_cast<std::uint64_t>(geteuid() == 0 && !fuse && !network ? space.f_bfree : space.f_bavail) *
            rules.unit;
    // A disk's file system made with few inodes (ext4's -N, tmpfs's nr_inodes) runs out of
    // them long before its space; what FUSE drivers and shares say of theirs is not counted on.
    if (space.f_files != 0 && !fuse && !network)
        rules.free_entries = static_cast<std::uint64_t>(geteuid() == 0 ? space.f_ffree : space.f_favail);
    rules.kind = kind_of(folder);
    const KindRow& row = row_of(rules.kind);
    rules.kind_name = row.name;
    rules.keeps_holes = keeps_holes(system.f_type, rules.kind);
    rules.restricted_names = row.restricted_names;
    rules.names_must_be_text = row.names_in_utf16;
    rules.names_must_be_bmp = row.names_must_be_bmp;
    rules.keeps_special = row.keeps_special;
    rules.largest_file = row.largest_file;
    rules.name_entries = row.name_entries;
    rules.units_per_entry = row.units_per_entry;
    if (rules.kind == DriveKind::unnamed) {
        if (!fuse && !network)
            return rules;
        // A FUSE driver that does not say what it serves (sshfs, smbnetfs) or a network share
        // (cifs, smb3, nfs), whose server may be Windows or a NAS that keeps to its rules:
        // those rules hold unless hidden probe names show that the names are kept exactly.
        // The probes also tell whether names that are not UTF-8 and links are kept.
        // A FUSE driver's holes are not counted on.
        std::string type, source;
        const bool local_disk = fuse && mount_of(self.st_dev, type, source) && type == "fuseblk";
        const std::optional<Refusals> refusals = probed_refusals(fd_of(folder), local_disk);
        rules.restricted_names = !refusals || refusals->restricted_names;
        rules.names_must_be_text = refusals && refusals->names_not_text;
        rules.keeps_special = !refusals || !refusals->links;
        rules.reads_escapes = refusals && refusals->escapes;
        rules.name_length_in_utf16 = refusals && probe_counts_utf16(fd_of(folder), rules.longest_name);
        return rules;
    }
    if (fuse)
        rules.name_length_in_utf16 =
            row.length_probed ? probe_counts_utf16(fd_of(folder), rules.longest_name) : row.names_in_utf16;
    if (rules.name_length_in_utf16)
        rules.longest_name = std::min<std::uint64_t>(rules.longest_name, 255);
    if (row.device_names) {
        // Every NTFS driver refuses a name that is not UTF-8 (ntfs-3g with EILSEQ, ntfs3 with
        // EINVAL). Whether it takes what Windows cannot open depends on how it was mounted
        // (ntfs-3g's windows_names refuses those names, device names among them): asked of
        // the drive.
        rules.refuses_device_names = true;
        if (probe_made(fd_of(folder), probe_name()))
            rules.takes_restricted_names = probe_made(fd_of(folder), probe_name("-?:"));
    }
    if (fuse && row.ascii_probed_through_fuse && probe_made(fd_of(folder), probe_name()))
        rules.names_must_be_ascii = !probe_made(fd_of(folder), probe_name("-\u0e01"));
    return rules;
}

std::vector<NativeName> names_kept(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec)
{
    ec.clear();
    std::vector<NativeName> kept = names;
    // Of the drives here only hfsplus lists a name otherwise than it was given, and then only
    // one with a character beyond ASCII, which alone has more than one form.
    const auto plain = [](const NativeName& name) {
        return std::all_of(name.begin(), name.end(), [](char unit) { return static_cast<unsigned char>(unit) < 0x80; });
    };
    if (system_row(type_of(folder)).kind != DriveKind::hfsplus || std::all_of(names.begin(), names.end(), plain))
        return kept;
    std::unordered_map<ino_t, std::size_t> asked;
    for (std::size_t at = 0; at < names.size(); ++at) {
        struct stat st;
        if (!plain(names[at]) && fstatat(fd_of(folder), names[at].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            asked.emplace(st.st_ino, at);
    }
    // Read afresh from its start, through a handle of its own.
    const int fd = openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const listing = fd < 0 ? nullptr : fdopendir(fd);
    if (!listing) {
        ec = last_error();
        if (fd >= 0)
            close(fd);
        return kept;
    }
    errno = 0;
    while (const struct dirent* entry = readdir(listing)) {
        if (const auto found = asked.find(entry->d_ino); found != asked.end())
            kept[found->second] = entry->d_name;
    }
    if (errno != 0) {
        ec = last_error();
        kept = names;
    }
    closedir(listing);
    return kept;
}

void flush_volume(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    const std::int64_t type = type_of(folder);
    if (refused_by_test(Call::flush))
        ec = last_error();
    else if (type != fuse_magic) {
        if (syncfs(fd_of(folder)) != 0)
            ec = last_error();
        // vfat and exfat write their blocks on syncfs but send the device no flush: a card's
        // write cache would still hold them. Their fsync, of a folder as of a file, sends it.
        else if (system_row(type).card && fsync(fd_of(folder)) != 0)
            ec = last_error();
    } else if (fsync(fd_of(folder)) != 0)
        ec = last_error();
    else
        sync(); // the driver's own fsync may have answered without writing
}

NameLimit name_limit(const Folder& folder)
{
    NameLimit limit(NAME_MAX);
    struct statvfs space;
    if (fstatvfs(fd_of(folder), &space) == 0 && space.f_namemax != 0)
        limit.longest = space.f_namemax;
    // Through FUSE a driver of a kind that keeps names in UTF-16 may still count bytes
    // (ntfs-3g): bytes, which are never fewer than a name's UTF-16 units, are counted there.
    if (system_row(type_of(folder)).names_in_utf16 ||
        (type_of(folder) == fuse_magic && row_of(kind_of(folder)).names_in_utf16 &&
         !row_of(kind_of(folder)).length_probed)) {
        limit.in_utf16 = true;
        limit.longest = std::min<std::size_t>(limit.longest, 255);
    }
    return limit;
}

void flush_folder(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    if (type_of(folder) != fuse_magic)
        return;
    if (refused_by_test(Call::flush) || fsync(fd_of(folder)) != 0)
        ec = last_error();
}

bool flush_after_deleting(const Folder& folder)
{
    return system_row(type_of(folder)).card;
}

bool keeps_short_aliases(const Folder& folder)
{
    return row_of(kind_of(folder)).short_aliases;
}

bool read_only_volume(const Folder& folder)
{
    struct statvfs space;
    return fstatvfs(fd_of(folder), &space) == 0 && (space.f_flag & ST_RDONLY);
}

bool is_volume_root(const Folder& folder)
{
    struct stat self, parent;
    return fstat(fd_of(folder), &self) == 0 && fstatat(fd_of(folder), "..", &parent, 0) == 0 &&
        (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

} // namespace platform
