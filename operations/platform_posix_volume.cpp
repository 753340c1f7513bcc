// Volumes on Linux: mounts, FUSE drivers' kinds, probes, the rules a volume keeps, flushes.
#include "platform_posix_p.h"
#include "temporary_name.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
// Network shares the kernel serves itself: SMB (cifs, smb3) and NFS.
constexpr long smb_magic = 0x517B, cifs_magic = 0xFF534D42, smb2_magic = 0xFE534D42, nfs_magic = 0x6969;
constexpr long msdos_magic = 0x4d44, exfat_magic = 0x2011BAB0;
// NTFS through the kernel: the old read-only driver, and ntfs3 (which newer kernels also list
// as "ntfs"). Through ntfs-3g or lowntfs-3g it is a FUSE volume.
constexpr long ntfs_magic = 0x5346544e, ntfs3_magic = 0x7366746e;
// HFS+ keeps names in UTF-16, as FAT, exFAT and NTFS do.
constexpr long hfsplus_magic = 0x482b;

bool is_network(std::int64_t type)
{
    return type == smb_magic || type == cifs_magic || type == smb2_magic || type == nfs_magic;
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
        while (fields >> field && field != "-") {
        }
        fields >> type >> source;
        source = unescaped(source);
        return true;
    }
    return false;
}

// What a block device holds, by the marks in its first sector: "FAT32", "FAT", "exFAT",
// "NTFS", or nothing when it cannot be read (an ordinary user may not read a disk).
std::string boot_sector_kind(const std::string& device)
{
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char sector[512];
    const bool read = pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    close(fd);
    if (!read)
        return {};
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
        return "exFAT";
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0)
        return "NTFS";
    if (std::memcmp(sector + 82, "FAT32   ", 8) == 0)
        return "FAT32";
    if (std::memcmp(sector + 54, "FAT", 3) == 0)
        return "FAT";
    return {};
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
std::string fuse_kind(dev_t device)
{
    std::string type, source;
    if (!mount_of(device, type, source))
        return {};
    const auto has = [&type](const char* part) { return type.find(part) != std::string::npos; };
    if (has("exfat"))
        return "exFAT";
    if (has("ntfs"))
        return "NTFS";
    if (has("fat"))
        return "FAT";
    return disk_source(source) ? boot_sector_kind(source) : std::string();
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

bool keeps_holes(std::int64_t type, const std::string& fuse_kind)
{
    switch (type) {
    // ext2/3/4, tmpfs, XFS, Btrfs, F2FS, ZFS, overlayfs, bcachefs.
    case 0xEF53: case 0x01021994: case 0x58465342: case 0x9123683E: case 0xF2F52010: case 0x2FC12FC1: case 0x794C7630:
    case 0xCA451A4E:
        return true;
    // A share's server keeps them as its own disk does.
    case smb_magic: case cifs_magic: case smb2_magic: case nfs_magic:
        return true;
    // Of the FUSE drivers, ntfs-3g keeps them (NTFS's sparse files); exFAT and FAT hold none,
    // and a driver that does not say what it serves is not counted on.
    case fuse_magic:
        return fuse_kind == "NTFS";
    // Any other kernel driver, ntfs3 and hfsplus among them, writes a file's holes out, or is
    // not known to keep them.
    default:
        return false;
    }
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

bool on_fuse(const Folder& folder) { return type_of(folder) == fuse_magic; }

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
    if (!folder.facts.times_follow_writes) {
        struct stat self;
        folder.facts.times_follow_writes =
            !on_fuse(folder) || fstat(fd_of(folder), &self) != 0 || !fuse_kind(self.st_dev).starts_with("FAT");
    }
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

constexpr long btrfs_magic = 0x9123683E;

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
        space.special = S_ISLNK(st.st_mode)    ? Special::link
                        : S_ISFIFO(st.st_mode) ? Special::fifo
                        : S_ISSOCK(st.st_mode) ? Special::socket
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
    if (fstatvfs(fd_of(folder), &space) != 0 || fstatfs(fd_of(folder), &system) != 0 || fstat(fd_of(folder), &self) != 0) {
        ec = last_error();
        return rules;
    }
    rules.unit = std::max<std::uint64_t>(space.f_frsize, 1);
    if (space.f_namemax != 0)
        rules.longest_name = space.f_namemax;
    // FAT, exFAT, NTFS and HFS+ keep names in UTF-16, at most 255 units (exFAT's driver gives
    // its f_namelen in the bytes those could take).
    if (system.f_type == msdos_magic || system.f_type == exfat_magic || system.f_type == ntfs_magic ||
        system.f_type == ntfs3_magic || system.f_type == hfsplus_magic) {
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
            static_cast<std::uint64_t>(geteuid() == 0 && !fuse && !network ? space.f_bfree : space.f_bavail) * rules.unit;
    // A disk's file system made with few inodes (ext4's -N, tmpfs's nr_inodes) runs out of
    // them long before its space; what FUSE drivers and shares say of theirs is not counted on.
    if (space.f_files != 0 && !fuse && !network)
        rules.free_entries = static_cast<std::uint64_t>(geteuid() == 0 ? space.f_ffree : space.f_favail);
    const std::string driver_kind = fuse ? fuse_kind(self.st_dev) : std::string();
    rules.keeps_holes = keeps_holes(system.f_type, driver_kind);
    switch (system.f_type) {
    case msdos_magic: {
        std::string type, source;
        rules.kind = mount_of(self.st_dev, type, source) ? boot_sector_kind(source) : std::string();
        if (rules.kind.empty())
            rules.kind = "FAT";
        break;
    }
    case exfat_magic: rules.kind = "exFAT"; break;
    case ntfs_magic: case ntfs3_magic: rules.kind = "NTFS"; break;
    case fuse_magic: rules.kind = driver_kind; break;
    default:
        if (!network)
            return rules;
    }
    if (rules.kind.empty()) {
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
    rules.restricted_names = true;
    // FAT and exFAT count a name's length in UTF-16 units through FUSE too; of the NTFS drivers,
    // ntfs-3g does and lowntfs-3g counts bytes: a probe tells them apart.
    if (fuse && rules.kind != "NTFS")
        rules.name_length_in_utf16 = true;
    else if (fuse)
        rules.name_length_in_utf16 = probe_counts_utf16(fd_of(folder), rules.longest_name);
    if (rules.name_length_in_utf16)
        rules.longest_name = std::min<std::uint64_t>(rules.longest_name, 255);
    if (rules.kind == "NTFS") {
        // Every NTFS driver refuses a name that is not UTF-8 (ntfs-3g with EILSEQ, ntfs3 with
        // EINVAL). Whether it takes what Windows cannot open depends on how it was mounted
        // (ntfs-3g's windows_names refuses those names, device names among them): asked of
        // the drive.
        rules.names_must_be_text = true;
        rules.refuses_device_names = true;
        if (probe_made(fd_of(folder), probe_name()))
            rules.takes_restricted_names = probe_made(fd_of(folder), probe_name("-?:"));
    }
    // fusefat refuses every name with a character beyond ASCII (EPERM), a Thai name among them:
    // a FAT drive through FUSE is asked with a hidden probe of one, where it takes a plain one.
    if (fuse && rules.kind.starts_with("FAT") && probe_made(fd_of(folder), probe_name()))
        rules.names_must_be_ascii = !probe_made(fd_of(folder), probe_name("-\u0e01"));
    // FAT and exFAT keep names in UTF-16 and hold nothing but files and folders.
    if (rules.kind.starts_with("FAT") || rules.kind == "exFAT") {
        rules.names_must_be_text = true;
        rules.keeps_special = false;
    }
    if (rules.kind.starts_with("FAT"))
        rules.largest_file = (std::uint64_t{1} << 32) - 1;
    return rules;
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
        else if ((type == msdos_magic || type == exfat_magic) && fsync(fd_of(folder)) != 0)
            ec = last_error();
    } else if (fsync(fd_of(folder)) != 0)
        ec = last_error();
    else
        sync(); // the driver's own fsync may have answered without writing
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
    const std::int64_t type = type_of(folder);
    return type == msdos_magic || type == exfat_magic || type == fuse_magic;
}

bool owners_as_made(const Folder& folder)
{
    // The Linux file systems that keep each entry's owner as its maker was: ext2/3/4, tmpfs,
    // XFS, Btrfs, F2FS, ZFS, overlayfs. Any other may give the mount's owner (a uid= option).
    switch (type_of(folder)) {
    case 0xEF53: case 0x01021994: case 0x58465342: case 0x9123683E: case 0xF2F52010: case 0x2FC12FC1: case 0x794C7630:
        return true;
    default:
        return false;
    }
}

bool keeps_short_aliases(const Folder& folder)
{
    const std::int64_t type = type_of(folder);
    if (type == msdos_magic)
        return true;
    struct stat self;
    return type == fuse_magic && fstat(fd_of(folder), &self) == 0 && fuse_kind(self.st_dev).starts_with("FAT");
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
