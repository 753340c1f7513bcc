#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// True when a test asked this call to fail; errno then holds the error it chose.
bool refused_by_test(Call call)
{
    const int error = injected_fault(call);
    if (error)
        errno = error;
    return error != 0;
}

int fd_of(const Folder& folder) { return static_cast<int>(folder.handle()); }

// Room for a listing's entries, left unfilled: an undo lists thousands of small folders.
constexpr std::size_t listing_buffer_size = 64 * 1024;
std::unique_ptr<char[]> listing_buffer() { return std::make_unique_for_overwrite<char[]>(listing_buffer_size); }

Kind kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISREG(mode))
        return Kind::regular;
    return Kind::other;
}

// The kind an entry leads to, for a link or an entry whose type the listing did not give.
Entry look_up(int dir, const char* name, bool known_link)
{
    struct stat st;
    bool is_link = known_link;
    if (!known_link) {
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {name, Kind::other, false};
        is_link = S_ISLNK(st.st_mode);
        if (!is_link)
            return {name, kind_of(st.st_mode), false};
    }
    if (fstatat(dir, name, &st, 0) != 0)
        return {name, Kind::other, true};
    return {name, kind_of(st.st_mode), is_link};
}

bool write_all(int out, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(out, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Repeats one in-kernel copy call to the end of the file. Empty when the very first call
// says this kind of copy cannot be done between these two files, so another may be tried.
// A chunk done: false, with errno ECANCELED, when the caller wants the copy stopped.
bool chunk_accepted(const ChunkDone& chunk_done, ssize_t n)
{
    if (!chunk_done || chunk_done(static_cast<std::uint64_t>(n)))
        return true;
    errno = ECANCELED;
    return false;
}

template <class Step>
std::optional<bool> copy_in_kernel(Step step, std::uint64_t& left, std::initializer_list<int> unsupported,
                                   const ChunkDone& chunk_done)
{
    bool copied = false;
    while (left > 0) {
        const ssize_t n = step(static_cast<size_t>(std::min<std::uint64_t>(left, std::uint64_t{16} << 20)));
        if (n > 0) {
            copied = true;
            left -= static_cast<std::uint64_t>(n);
            if (!chunk_accepted(chunk_done, n))
                return false;
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (!copied && std::find(unsupported.begin(), unsupported.end(), errno) != unsupported.end())
            return std::nullopt;
        return false;
    }
    return true;
}

// Copies `left` bytes (or up to the end) from where both files stand, in the kernel where it
// can: copy_file_range within one file system, sendfile across file systems, read and write
// as the last resort.
bool copy_range(int in, int out, std::uint64_t left, const ChunkDone& chunk_done)
{
    if (const auto done = copy_in_kernel([&](size_t n) { return copy_file_range(in, nullptr, out, nullptr, n, 0); },
                                         left, {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}, chunk_done))
        return *done;
    if (const auto done = copy_in_kernel([&](size_t n) { return sendfile(out, in, nullptr, n); }, left, {EINVAL, ENOSYS},
                                         chunk_done))
        return *done;
    static constexpr size_t buffer_size = 256 * 1024;
    std::vector<char> buffer(buffer_size);
    while (left > 0) {
        const ssize_t n = read(in, buffer.data(), static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        left -= static_cast<std::uint64_t>(n);
        if (!write_all(out, buffer.data(), static_cast<size_t>(n)) || !chunk_accepted(chunk_done, n))
            return false;
    }
    return true;
}

// The whole content. A file with holes (fewer blocks than its size says) keeps them, as cp
// keeps them: only its data is copied, so that a mostly empty disk image fits where its data
// fits.
bool copy_content(int in, int out, const struct stat& st, const ChunkDone& chunk_done)
{
    constexpr std::uint64_t to_the_end = ~std::uint64_t{0};
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(st.st_size))
        return copy_range(in, out, to_the_end, chunk_done);
    off_t data = lseek(in, 0, SEEK_DATA);
    if (data < 0 && errno != ENXIO)
        return lseek(in, 0, SEEK_SET) == 0 && copy_range(in, out, to_the_end, chunk_done);
    while (data >= 0 && data < st.st_size) {
        const off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || lseek(in, data, SEEK_SET) < 0 || lseek(out, data, SEEK_SET) < 0 ||
            !copy_range(in, out, static_cast<std::uint64_t>(hole - data), chunk_done))
            return false;
        data = lseek(in, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return false;
    }
    return ftruncate(out, st.st_size) == 0;
}

// FUSE file systems (exFAT and FAT on sticks and cards among them) flush nothing on syncfs.
constexpr long fuse_magic = 0x65735546;
// Network shares the kernel serves itself: SMB (cifs, smb3) and NFS.
constexpr long smb_magic = 0x517B, cifs_magic = 0xFF534D42, smb2_magic = 0xFE534D42, nfs_magic = 0x6969;

// The folder's volume type, asked of the system once a folder.
std::int64_t type_of(const Folder& folder)
{
    if (folder.volume_type == -1) {
        struct statfs info;
        folder.volume_type = fstatfs(fd_of(folder), &info) == 0 ? static_cast<std::int64_t>(info.f_type) : 0;
    }
    return folder.volume_type;
}

bool on_fuse(const Folder& folder) { return type_of(folder) == fuse_magic; }

bool is_network(std::int64_t type)
{
    return type == smb_magic || type == cifs_magic || type == smb2_magic || type == nfs_magic;
}

// A kernel file system on a disk keeps a name exactly as it was given, or refuses it. A FUSE
// driver or a network share may not: smbnetfs cuts a name at "?" and reads "%41" as "A".
bool keeps_names(const Folder& folder)
{
    const std::int64_t type = type_of(folder);
    return type != fuse_magic && !is_network(type);
}

// ASCII letters in lower case: how a volume that ignores case compares names, near enough.
std::string folded(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// How the folder's listing, read afresh, holds each of `names`.
std::vector<Listed> listed(int dir, const std::vector<NativeName>& names, std::error_code& ec)
{
    ec.clear();
    std::vector<Listed> result(names.size(), Listed::absent);
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return result;
    }
    std::unordered_set<std::string> exact, other_case;
    const auto buffer = listing_buffer();
    for (;;) {
        const ssize_t n = getdents64(fd, buffer.get(), listing_buffer_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ec = last_error();
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            exact.insert(entry->d_name);
            other_case.insert(folded(entry->d_name));
        }
    }
    close(fd);
    for (std::size_t i = 0; i < names.size() && !ec; ++i)
        result[i] = exact.contains(names[i])                  ? Listed::exactly
                    : other_case.contains(folded(names[i])) ? Listed::other_case
                                                              : Listed::absent;
    return result;
}

std::error_code name_refused() { return std::make_error_code(std::errc::illegal_byte_sequence); }

std::string fuse_kind(dev_t device);

// Whether a file's times on the volume of `folder` move when it is written: not on FAT
// through fusefat, which keeps the times it was given; exFAT through FUSE moves them as any
// disk does. Asked once a folder.
bool times_follow_writes(const Folder& folder)
{
    if (folder.times_follow_writes == -1) {
        struct stat self;
        folder.times_follow_writes =
            !on_fuse(folder) || fstat(fd_of(folder), &self) != 0 || !fuse_kind(self.st_dev).starts_with("FAT");
    }
    return folder.times_follow_writes == 1;
}

// Gives `name` its new place without replacing anything: a no-replace rename; where the
// file system has none, a hard link and unlink, just as exclusive; where it has neither
// (exFAT and FAT through FUSE), a look-up of the name followed by a plain rename, which only
// another program making that very name in between could defeat.
Outcome rename_exclusive(int from_fd, const char* name, int to_fd, const char* new_name, Call call, std::error_code& ec,
                         signed char* exclusive = nullptr)
{
    const auto refused = [&] {
        ec = last_error();
        return Outcome::refused;
    };
    if (!exclusive || *exclusive != 0) {
        if (!refused_by_test(call) && renameat2(from_fd, name, to_fd, new_name, RENAME_NOREPLACE) == 0)
            return Outcome::done;
        if (errno == EEXIST)
            return Outcome::name_taken;
        if (errno != EINVAL && errno != ENOSYS)
            return refused();
        if (exclusive)
            *exclusive = 0; // not asked again in this folder
    }
    if (!refused_by_test(call) && linkat(from_fd, name, to_fd, new_name, 0) == 0) {
        if (refused_by_test(Call::unlink) || unlinkat(from_fd, name, 0) != 0) {
            const Outcome outcome = refused();
            unlinkat(to_fd, new_name, 0);
            return outcome;
        }
        return Outcome::done;
    }
    if (errno == EEXIST)
        return Outcome::name_taken;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return refused();
    struct stat st;
    if (fstatat(to_fd, new_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Outcome::name_taken;
    if (errno != ENOENT)
        return refused();
    if (refused_by_test(call) || renameat(from_fd, name, to_fd, new_name) != 0)
        return refused();
    return Outcome::done;
}

bool is_xattr_to_copy(std::string_view name)
{
    return name.starts_with("user.") || name == "system.posix_acl_access";
}

// The user's extended attributes (desktop tags, ratings, comments) and the POSIX ACL, as mv
// copies them. A destination that holds none (exFAT, FAT) is no failure.
bool copy_xattrs(int in, int out, bool listable)
{
    if (refused_by_test(Call::attributes))
        return false;
    if (!listable)
        return true;
    std::vector<char> names(4096);
    ssize_t size;
    while ((size = flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    // A source whose attributes cannot be listed (ENOTSUP; smbnetfs answers EIO) has none to give.
    if (size < 0)
        return errno == ENOTSUP || errno == EIO;
    std::vector<char> value(4096);
    for (ssize_t at = 0; at < size;) {
        const std::string_view name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (!is_xattr_to_copy(name))
            continue;
        ssize_t length;
        while ((length = fgetxattr(in, name.data(), value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(value.size() * 4);
        if (length < 0) {
            if (errno == ENODATA)
                continue;
            return false;
        }
        if (fsetxattr(out, name.data(), value.data(), static_cast<size_t>(length), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            return false;
    }
    return true;
}

// As root a copy keeps its owner and group. Where either cannot be kept, the copy loses its
// setuid and setgid bits, as mv's does: a program would otherwise run as whoever made the copy.
mode_t mode_for_owner(mode_t mode, bool owner_kept)
{
    return owner_kept ? mode : mode & ~mode_t(S_ISUID | S_ISGID);
}

bool same_owner(const struct stat& a, const struct stat& b) { return a.st_uid == b.st_uid && a.st_gid == b.st_gid; }

// The mode the copy is to have; `made` is what it has now. A volume that refused an owner
// once (`keeps_owners` 0: a share written as its server's user) is not asked again.
mode_t keep_owner(int out, const struct stat& source, signed char& keeps_owners, struct stat& made)
{
    if (fstat(out, &made) != 0) {
        made.st_mode = 0;
        return mode_for_owner(source.st_mode & 07777, false);
    }
    bool kept = same_owner(made, source);
    if (!kept && keeps_owners != 0) {
        kept = fchown(out, source.st_uid, source.st_gid) == 0;
        if (!kept && (errno == EPERM || errno == EACCES))
            keeps_owners = 0;
    }
    return mode_for_owner(source.st_mode & 07777, kept);
}

// Permission bits, where the volume keeps them: FAT through FUSE has no such thing, and exFAT
// refuses the setuid, setgid and sticky bits, which the copy then goes without. A copy made
// with them already is left as it is.
bool set_mode(int out, mode_t mode, const struct stat& made)
{
    if ((made.st_mode & 07777) == mode)
        return true;
    if (fchmod(out, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP)
        return true;
    return errno == EPERM && (mode & 07000) && fchmod(out, mode & 0777) == 0;
}

SourceState state_of(const struct stat& st, bool keeps_times)
{
    SourceState state;
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.inode = static_cast<std::uint64_t>(st.st_ino);
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.links = static_cast<std::uint64_t>(st.st_nlink);
    if (keeps_times) {
        state.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        state.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    }
    return state;
}

// This boot of the machine, as the first 8 characters of the kernel's boot id: a temporary
// made under another boot belongs to no running run.
const std::string& this_boot()
{
    static const std::string boot = [] {
        std::ifstream id("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(id, text);
        text.resize(8, '0');
        for (char& c : text)
            c = std::isxdigit(static_cast<unsigned char>(c)) ? c : '0';
        return text;
    }();
    return boot;
}

// ".vlirn-<process>-<boot>-<random>.part": the process and the boot tell a later run whether
// the run that made it may still be going.
std::string temporary_name()
{
    static std::minstd_rand random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".vlirn-" + std::to_string(getpid()) + "-" + this_boot() + "-";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name + ".part";
}

// Where a copy is written before it has a name: an unnamed temporary where the file system
// has them, else a hidden temporary name in the target folder.
int open_unnamed(int to, bool fuse, mode_t mode, std::string& temporary)
{
    if (!fuse) {
        const int out = openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (out >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT))
            return out;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_name();
        const int out = openat(to, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out >= 0 || errno != EEXIST)
            return out;
    }
    return -1;
}

Outcome copy_file(int from, bool from_times, bool from_attributes, const char* name, int to, bool fuse,
                  signed char& keeps_owners, const char* new_name, bool look_first, Copied& copy, std::error_code& ec,
                  const ChunkDone& chunk_done)
{
    const int in = refused_by_test(Call::copy) ? -1 : openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        ec = last_error();
        return Outcome::refused;
    }
    // The opened file is the one copied, whatever its name leads to by now.
    struct stat st;
    struct stat taken;
    if (fstat(in, &st) != 0) {
        ec = last_error();
        close(in);
        return Outcome::refused;
    }
    // A taken name is found before any byte is copied.
    if (look_first && fstatat(to, new_name, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        close(in);
        return Outcome::name_taken;
    }
    std::string temporary;
    // A hidden temporary is made with the source's permission bits (as far as the process's
    // umask lets), which then need no call of their own: on a network share each call is a
    // round trip to the server.
    const int out = open_unnamed(to, fuse, st.st_mode & 0777, temporary);
    if (out < 0) {
        ec = last_error();
        close(in);
        return Outcome::refused;
    }
    // Its times come once it has been read back: reading it may change its access time.
    struct stat made;
    bool ok = !refused_by_test(Call::write) && copy_content(in, out, st, chunk_done);
    ok = ok && set_mode(out, keep_owner(out, st, keeps_owners, made), made) && copy_xattrs(in, out, from_attributes);
    // On FUSE the driver gets the file's content now; the batch's flush takes it to the card.
    if (ok && fuse)
        ok = !refused_by_test(Call::flush) && fsync(out) == 0;
    int error = ok ? 0 : errno;
    close(in);
    // A hidden name holds the copy by itself; an unnamed one lives only while it is open.
    if (!temporary.empty() && close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (temporary.empty())
            close(out);
        else
            unlinkat(to, temporary.c_str(), 0);
        ec = {error, std::generic_category()};
        return Outcome::refused;
    }
    copy.named = false;
    copy.content = true;
    copy.handle = temporary.empty() ? out : -1;
    copy.temporary = temporary;
    copy.bytes = static_cast<std::uint64_t>(st.st_size);
    copy.source = state_of(st, from_times);
    copy.times_waiting = true;
    copy.accessed_ns = std::int64_t{st.st_atim.tv_sec} * 1'000'000'000 + st.st_atim.tv_nsec;
    copy.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return Outcome::done;
}

Outcome copy_link(int from, const char* name, const struct stat& st, int to, const char* new_name,
                  std::error_code& ec)
{
    if (refused_by_test(Call::copy)) {
        ec = last_error();
        return Outcome::refused;
    }
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n = readlinkat(from, name, text.data(), text.size());
        if (n < 0) {
            ec = last_error();
            return Outcome::refused;
        }
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (symlinkat(text.c_str(), to, new_name) != 0) {
        if (errno == EEXIST)
            return Outcome::name_taken;
        ec = last_error();
        return Outcome::refused;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(to, new_name, times, AT_SYMLINK_NOFOLLOW); // a link's own times are a nicety
    return Outcome::done;
}

// FIFOs, sockets and devices are never opened: reading a FIFO would wait for a writer.
Outcome copy_node(const struct stat& st, int to, const char* new_name, std::error_code& ec)
{
    struct stat made;
    if (fstatat(to, new_name, &made, AT_SYMLINK_NOFOLLOW) == 0)
        return Outcome::name_taken;
    if (refused_by_test(Call::copy) || mknodat(to, new_name, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
        ec = last_error();
        if (ec == std::errc::file_exists)
            return Outcome::name_taken;
        // Some drivers (exFAT through FUSE) make an entry before they fail: none stays.
        if (fstatat(to, new_name, &made, AT_SYMLINK_NOFOLLOW) == 0)
            unlinkat(to, new_name, 0);
        return Outcome::refused;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const bool owner_kept = fstatat(to, new_name, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
                            (same_owner(made, st) || fchownat(to, new_name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) == 0);
    if (fchmodat(to, new_name, mode_for_owner(st.st_mode & 07777, owner_kept), 0) != 0 || utimensat(to, new_name, times, 0) != 0) {
        ec = last_error();
        unlinkat(to, new_name, 0);
        return Outcome::refused;
    }
    return Outcome::done;
}

} // namespace

Folder::~Folder()
{
    if (handle_ != -1)
        close(static_cast<int>(handle_));
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_)
{
    other.handle_ = -1;
    take_facts(other);
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (handle_ != -1)
            close(static_cast<int>(handle_));
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = -1;
        take_facts(other);
    }
    return *this;
}

Folder open_folder(const fs::path& path, std::error_code& ec)
{
    const int fd = refused_by_test(Call::open) ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return {path, fd};
}

Folder open_subfolder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    const int fd = refused_by_test(Call::open)
                       ? -1
                       : openat(fd_of(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return {parent.path() / name, fd};
}

void list_folder(const Folder& folder, std::vector<Entry>& out, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::list)) {
        ec = last_error();
        return;
    }
    const int dir = fd_of(folder);
    const auto buffer = listing_buffer();
    for (;;) {
        const ssize_t n = getdents64(dir, buffer.get(), listing_buffer_size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec = last_error();
            return;
        }
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            switch (entry->d_type) {
            case DT_DIR: out.push_back({name, Kind::folder, false}); break;
            case DT_REG: out.push_back({name, Kind::regular, false}); break;
            case DT_LNK: out.push_back(look_up(dir, name, true)); break;
            case DT_UNKNOWN: out.push_back(look_up(dir, name, false)); break;
            default: out.push_back({name, Kind::other, false}); break;
            }
            out.back().identity = entry->d_ino;
        }
    }
}

bool make_folder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (!refused_by_test(Call::mkdir) && mkdirat(fd_of(parent), name.c_str(), 0777) == 0)
        return true;
    ec = last_error();
    if (ec == std::errc::file_exists) {
        if (is_folder(parent, name))
            ec.clear();
        else
            ec = std::make_error_code(std::errc::not_a_directory);
    }
    return false;
}

void made_in(const Folder& made, const Folder& parent)
{
    made.volume_type = type_of(parent);
    made.lists_attributes = parent.lists_attributes;
    made.times_follow_writes = parent.times_follow_writes;
    made.keeps_owners = parent.keeps_owners;
    made.renames_exclusively = parent.renames_exclusively;
    made.device = parent.device;
}

bool same_folder(const Folder& a, const Folder& b)
{
    struct stat sa, sb;
    return fstat(fd_of(a), &sa) == 0 && fstat(fd_of(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_folder(const Folder& folder, const NativeName& name)
{
    struct stat st;
    return fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Listed> names_listed(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec)
{
    ec.clear();
    if (keeps_names(folder))
        return std::vector<Listed>(names.size(), Listed::exactly);
    return listed(fd_of(folder), names, ec);
}

Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec)
{
    const Outcome outcome = rename_exclusive(fd_of(from), name.c_str(), fd_of(to), new_name.c_str(), Call::rename, ec);
    if (outcome == Outcome::refused || keeps_names(to))
        return outcome;
    std::error_code listing;
    const Listed how = listed(fd_of(to), {new_name}, listing)[0];
    if (outcome == Outcome::name_taken) {
        if (how != Listed::absent && !listing)
            return outcome;
        ec = listing ? listing : name_refused();
        return Outcome::refused;
    }
    if (how == Listed::exactly && !listing)
        return outcome;
    // Put back under its own name, through the very name that was changed.
    std::error_code ignored;
    rename_exclusive(fd_of(to), new_name.c_str(), fd_of(from), name.c_str(), Call::rename, ignored);
    ec = listing ? listing : name_refused();
    return Outcome::refused;
}

namespace {

bool mount_of(dev_t device, std::string& type, std::string& source);

// smbnetfs answers a listing of a file's attributes with EIO, and then every call on the
// share for three seconds: its files are taken to have none, and it is not asked.
bool lists_attributes(const Folder& folder)
{
    if (folder.lists_attributes == -1) {
        struct stat self;
        std::string type, source;
        folder.lists_attributes = !on_fuse(folder) || fstat(fd_of(folder), &self) != 0 ||
                                  !mount_of(self.st_dev, type, source) || type != "fuse.smbnetfs";
    }
    return folder.lists_attributes == 1;
}

Outcome copy_entry(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                   bool look_first, Copied& copy, std::error_code& ec, const ChunkDone& chunk_done)
{
    copy = {};
    struct stat st;
    if (fstatat(fd_of(from), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = last_error();
        return Outcome::refused;
    }
    if (S_ISREG(st.st_mode))
        return copy_file(fd_of(from), times_follow_writes(from), lists_attributes(from), name.c_str(), fd_of(to), on_fuse(to),
                         to.keeps_owners, new_name.c_str(), look_first, copy, ec, chunk_done);
    if (S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return Outcome::refused;
    }
    // Links and special files are small and made in one step, under their name.
    copy.source = state_of(st, times_follow_writes(from));
    return S_ISLNK(st.st_mode) ? copy_link(fd_of(from), name.c_str(), st, fd_of(to), new_name.c_str(), ec)
                               : copy_node(st, fd_of(to), new_name.c_str(), ec);
}

} // namespace

Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        Copied& copy, std::error_code& ec, const ChunkDone& chunk_done)
{
    Outcome outcome = copy_entry(from, name, to, new_name, true, copy, ec, chunk_done);
    // A file's copy waits unnamed; a name said to be taken, or a link or node made under its
    // name at once, is borne out by the listing where the volume may change names.
    if (outcome == Outcome::refused || (outcome == Outcome::done && !copy.named) || keeps_names(to))
        return outcome;
    std::error_code listing;
    Listed how = listed(fd_of(to), {new_name}, listing)[0];
    // A driver's cache may still hold a name that another computer removed from the share
    // (sshfs keeps what it saw for 20 s): where the share's own listing has no such entry, a
    // file is copied all the same, its naming being what the share itself decides.
    if (outcome == Outcome::name_taken && !listing && how == Listed::absent) {
        outcome = copy_entry(from, name, to, new_name, false, copy, ec, chunk_done);
        if (outcome == Outcome::refused || (outcome == Outcome::done && !copy.named))
            return outcome;
        how = listed(fd_of(to), {new_name}, listing)[0];
    }
    if (outcome == Outcome::name_taken ? how != Listed::absent : how == Listed::exactly) {
        if (!listing)
            return outcome;
    }
    if (outcome == Outcome::done)
        unlinkat(fd_of(to), new_name.c_str(), 0);
    ec = listing ? listing : name_refused();
    return Outcome::refused;
}

Outcome name_copy(const Folder& to, Copied& copy, const NativeName& new_name, std::error_code& ec)
{
    ec.clear();
    if (copy.named)
        return Outcome::done;
    if (copy.temporary.empty()) {
        const std::string unnamed = "/proc/self/fd/" + std::to_string(copy.handle);
        if (refused_by_test(Call::name) ||
            linkat(AT_FDCWD, unnamed.c_str(), fd_of(to), new_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return Outcome::name_taken;
            ec = last_error();
            return Outcome::refused;
        }
        close(static_cast<int>(copy.handle));
        copy.handle = -1;
    } else {
        const Outcome outcome = rename_exclusive(fd_of(to), copy.temporary.c_str(), fd_of(to), new_name.c_str(),
                                                 Call::name, ec, &to.renames_exclusively);
        if (outcome != Outcome::done)
            return outcome;
        copy.temporary.clear();
    }
    copy.named = true;
    return Outcome::done;
}

void drop_copy(const Folder& to, Copied& copy, const NativeName& name)
{
    if (copy.handle != -1)
        close(static_cast<int>(copy.handle));
    copy.handle = -1;
    if (copy.named)
        unlinkat(fd_of(to), name.c_str(), 0);
    else if (!copy.temporary.empty())
        unlinkat(fd_of(to), copy.temporary.c_str(), 0);
    copy.temporary.clear();
}

void give_times(const Folder& to, Copied& copy, const NativeName& as, std::error_code& ec)
{
    ec.clear();
    if (!copy.times_waiting)
        return;
    const auto time_of = [](std::int64_t ns) {
        std::int64_t seconds = ns / 1'000'000'000, rest = ns % 1'000'000'000;
        if (rest < 0) { // before 1970
            rest += 1'000'000'000;
            --seconds;
        }
        return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
    };
    const struct timespec times[2] = {time_of(copy.accessed_ns), time_of(copy.modified_ns)};
    if (utimensat(fd_of(to), as.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ec = last_error();
    else
        copy.times_waiting = false;
}

namespace {

// Fills `buffer` as far as the file goes; the bytes read, or -1.
ssize_t read_full(int fd, std::vector<char>& buffer)
{
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

Compared same_content(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                      std::error_code& ec, const ChunkDone& chunk_done)
{
    ec.clear();
    // Read without touching their access times, which the copy has just been given.
    const auto open_quietly = [](int folder, const NativeName& name) {
        const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
        return fd >= 0 || errno != EPERM ? fd : openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    };
    const int copy = refused_by_test(Call::verify) ? -1 : open_quietly(fd_of(to), as);
    if (copy < 0) {
        ec = last_error();
        return Compared::copy_unreadable;
    }
    const int original = open_quietly(fd_of(from), name);
    if (original < 0) {
        ec = last_error();
        close(copy);
        return Compared::original_unreadable;
    }
    // The flush wrote the copy's pages out; dropped now, they are read again from the drive.
    // The original is read as it comes, from memory where it still is.
    posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(copy, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Kept from one file to the next: fresh megabytes for each would cost more than the reads.
    constexpr size_t chunk = size_t{1} << 20;
    thread_local std::vector<char> theirs(chunk), ours(chunk);
    Compared result = Compared::same;
    for (;;) {
        const ssize_t a = read_full(original, theirs);
        if (a < 0) {
            ec = last_error();
            result = Compared::original_unreadable;
            break;
        }
        const ssize_t b = read_full(copy, ours);
        if (b < 0) {
            ec = last_error();
            result = Compared::copy_unreadable;
            break;
        }
        if (a != b || std::memcmp(theirs.data(), ours.data(), static_cast<size_t>(a)) != 0) {
            result = Compared::differs;
            break;
        }
        if (a == 0)
            break;
        if (chunk_done)
            chunk_done(static_cast<std::uint64_t>(a));
    }
    close(original);
    close(copy);
    return result;
}

SourceNow source_now(const Folder& folder, const NativeName& name, const SourceState& was, std::error_code& ec)
{
    ec.clear();
    struct stat st;
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return SourceNow::gone;
        ec = last_error();
        return SourceNow::changed;
    }
    const bool keeps_times = was.modified_ns != 0 || was.changed_ns != 0;
    return state_of(st, keeps_times).same_file_as(was) ? SourceNow::same : SourceNow::changed;
}

void remove_source(const Folder& folder, const NativeName& name, SourceState& was, std::error_code& ec)
{
    ec.clear();
    // Held by itself, the file shows the change time its other names now have.
    const int held = was.links > 1 ? openat(fd_of(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (refused_by_test(Call::unlink) || unlinkat(fd_of(folder), name.c_str(), 0) != 0)
        ec = last_error();
    struct stat st;
    if (!ec && held >= 0 && fstat(held, &st) == 0) {
        const bool keeps_times = was.modified_ns != 0 || was.changed_ns != 0;
        was = state_of(st, keeps_times);
    }
    if (held >= 0)
        close(held);
}

std::size_t open_file_budget()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, rlim_t{1} << 20);
    if (limit.rlim_cur < wanted) {
        const struct rlimit raised{wanted, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit.rlim_cur = wanted;
    }
    // Kept back: the walk's open folders (at most 64) and the run's own few.
    constexpr rlim_t kept_back = 96;
    return limit.rlim_cur > kept_back + 2 ? static_cast<std::size_t>((std::min(limit.rlim_cur, wanted) - kept_back) / 2) : 1;
}

namespace {

// The device of an open folder, which never changes: asked once.
bool device_of(const Folder& folder, std::int64_t& device)
{
    if (folder.device == -1) {
        struct stat st;
        if (fstat(fd_of(folder), &st) != 0)
            return false;
        folder.device = static_cast<std::int64_t>(st.st_dev);
    }
    device = folder.device;
    return true;
}

} // namespace

bool same_volume(const Folder& a, const Folder& b)
{
    std::int64_t da, db;
    return device_of(a, da) && device_of(b, db) && da == db;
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
    return {size, std::min(size, static_cast<std::uint64_t>(st.st_blocks) * 512)};
}

bool may_read(const Folder& folder, const NativeName& name)
{
    return faccessat(fd_of(folder), name.c_str(), R_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

bool may_take_from(const Folder& folder)
{
    return faccessat(fd_of(folder), ".", W_OK | X_OK, AT_EACCESS) == 0 ||
           (errno != EACCES && errno != EPERM && errno != EROFS);
}

namespace {

constexpr long msdos_magic = 0x4d44, exfat_magic = 0x2011BAB0, ntfs_magic = 0x5346544e;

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
    return source.starts_with("/dev/") ? boot_sector_kind(source) : std::string();
}

// What the folder's volume refuses of what FAT, exFAT and NTFS refuse: hidden probes are made
// there and removed, a plain file first (a folder that takes no file at all says nothing),
// then one with "?" and ":", one with "%41" (smbnetfs makes it "A"), a link, and with `bytes`,
// one whose name is not UTF-8 (asked only of a driver of a local disk: a name of stray bytes
// upsets smbnetfs's connection). Nothing when it cannot tell.
struct Refusals {
    bool restricted_names, names_not_text, links, escapes;
};
std::optional<Refusals> probed_refusals(int dir, bool bytes)
{
    // A probe counts as made only when the listing holds it under exactly its name: smbnetfs
    // makes "x-" for "x-?:" and says nothing.
    const auto made = [dir](const std::string& name) {
        const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        close(fd);
        std::error_code ec;
        const bool kept = listed(dir, {name}, ec)[0] == Listed::exactly && !ec;
        unlinkat(dir, name.c_str(), 0);
        return kept;
    };
    const std::string probe = ".vlirn-probe-" + std::to_string(getpid());
    if (!made(probe))
        return std::nullopt;
    Refusals refusals{!made(probe + "-?:"), bytes && !made(probe + "-\xff"), true, !made(probe + "-%41")};
    if (symlinkat(probe.c_str(), dir, (probe + "-link").c_str()) == 0) {
        refusals.links = false;
        unlinkat(dir, (probe + "-link").c_str(), 0);
    }
    return refusals;
}

} // namespace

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
    folder.volume_type = static_cast<std::int64_t>(system.f_type);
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
    switch (system.f_type) {
    case msdos_magic: {
        std::string type, source;
        rules.kind = mount_of(self.st_dev, type, source) ? boot_sector_kind(source) : std::string();
        if (rules.kind.empty())
            rules.kind = "FAT";
        break;
    }
    case exfat_magic: rules.kind = "exFAT"; break;
    case ntfs_magic: rules.kind = "NTFS"; break;
    case fuse_magic: rules.kind = fuse_kind(self.st_dev); break;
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
        rules.keeps_holes = !fuse;
        return rules;
    }
    rules.restricted_names = true;
    rules.keeps_holes = rules.kind == "NTFS";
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

bool flush_after_deleting(const Folder& folder)
{
    const std::int64_t type = type_of(folder);
    return type == msdos_magic || type == exfat_magic || type == fuse_magic;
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

bool temporary_in_use(const NativeName& name)
{
    // ".vlirn-<process>-<boot>-<random>.part"; a name of another shape is nobody's any more.
    constexpr std::size_t after_prefix = 7;
    if (!name.starts_with(".vlirn-"))
        return false; // an alias that a cut left on FAT
    std::size_t end = after_prefix;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    if (end == after_prefix || end - after_prefix > 9 || name.compare(end, 1, "-") != 0 ||
        name.compare(end + 1, 8, this_boot()) != 0 || name.compare(end + 9, 1, "-") != 0)
        return false;
    const auto pid = static_cast<pid_t>(std::stol(name.substr(after_prefix, end - after_prefix)));
    if (pid <= 0 || pid == getpid())
        return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool is_volume_root(const Folder& folder)
{
    struct stat self, parent;
    return fstat(fd_of(folder), &self) == 0 && fstatat(fd_of(folder), "..", &parent, 0) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

bool has_entry(const Folder& folder, const NativeName& name)
{
    struct stat st;
    return fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::uint64_t identity_of(const Folder& folder, const NativeName& name)
{
    struct stat st;
    return fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

std::int64_t folder_modified(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        ec = last_error();
        return 0;
    }
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void set_folder_modified(const fs::path& path, std::int64_t modified_ns, std::error_code& ec)
{
    ec.clear();
    const timespec times[2] = {{0, UTIME_OMIT}, {modified_ns / 1'000'000'000, modified_ns % 1'000'000'000}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        ec = last_error();
}

Folder duplicate(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    // A handle of its own, which lists the folder from its start whatever the other has read;
    // a folder that cannot be read cannot be listed either, and is only shared.
    int fd = openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fd = fcntl(fd_of(folder), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    return {folder.path(), fd};
}

void remove_entry(const Folder& folder, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::unlink) || unlinkat(fd_of(folder), name.c_str(), 0) != 0)
        ec = last_error();
}

namespace {
void removed_folder(int result, bool& not_empty, std::error_code& ec)
{
    ec.clear();
    not_empty = false;
    if (result == 0)
        return;
    if (errno == ENOTEMPTY || errno == EEXIST)
        not_empty = true;
    else
        ec = last_error();
}
} // namespace

void remove_folder(const Folder& parent, const NativeName& name, bool& not_empty, std::error_code& ec)
{
    removed_folder(refused_by_test(Call::rmdir) ? -1 : unlinkat(fd_of(parent), name.c_str(), AT_REMOVEDIR), not_empty, ec);
}

void remove_folder(const fs::path& path, bool& not_empty, std::error_code& ec)
{
    removed_folder(refused_by_test(Call::rmdir) ? -1 : rmdir(path.c_str()), not_empty, ec);
}

std::size_t max_name_length() { return NAME_MAX; }

std::chrono::year_month_day local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

} // namespace platform
