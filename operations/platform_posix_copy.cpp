// Copies on Linux: a file's data, attributes and owner, links and nodes, the naming of a waiting copy, its read-back.
#include "platform_compare.h"
#include "platform_posix_p.h"
#include "temporary_name.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// Writes all of `data`: at `at` where given, else where the file's offset is.
bool write_all(int out, const char* data, size_t size, off_t at = -1)
{
    while (size > 0) {
        const ssize_t n = at < 0 ? write(out, data, size) : pwrite(out, data, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        if (at >= 0)
            at += n;
    }
    return true;
}

// A chunk done: false, with errno ECANCELED, when the caller wants the copy stopped.
bool chunk_accepted(const ChunkDone& chunk_done, ssize_t n)
{
    if (!chunk_done || chunk_done(static_cast<std::uint64_t>(n)))
        return true;
    errno = ECANCELED;
    return false;
}

// Repeats one in-kernel copy call to the end of the file. Empty when the very first call
// says this kind of copy cannot be done between these two files, so another may be tried.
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
    if (const auto done =
            copy_in_kernel([&](size_t n) { return sendfile(out, in, nullptr, n); }, left, {EINVAL, ENOSYS}, chunk_done))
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

// Copies a file with holes that its driver does not tell (a FUSE driver without lseek of its
// own answers that all of it is data: ntfs-3g) by reading it whole, each block of the copy's
// own size that holds nothing but zeros left unwritten, a hole where the copy's volume keeps
// holes. Each block it writes holds some of what the file holds on its disk.
bool copy_leaving_zeros(int in, int out, std::uint64_t size, const ChunkDone& chunk_done)
{
    struct stat made;
    std::size_t block = fstat(out, &made) == 0 ? static_cast<std::size_t>(made.st_blksize) : 4096;
    if (block < 512 || block > (std::size_t{64} << 10) || (block & (block - 1)) != 0)
        block = 4096;
    constexpr std::size_t chunk = std::size_t{1} << 20;
    thread_local std::vector<char> buffer(chunk);
    if (lseek(in, 0, SEEK_SET) != 0)
        return false;
    std::uint64_t at = 0;
    while (at < size) {
        const ssize_t n = read(in, buffer.data(), static_cast<size_t>(std::min<std::uint64_t>(chunk, size - at)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (std::size_t from = 0; from < static_cast<std::size_t>(n); from += block) {
            const std::size_t length = std::min(block, static_cast<std::size_t>(n) - from);
            const char* part = buffer.data() + from;
            if (part[0] == 0 && std::memcmp(part, part + 1, length - 1) == 0)
                continue;
            if (!write_all(out, part, length, static_cast<off_t>(at + from)))
                return false;
        }
        at += static_cast<std::uint64_t>(n);
        if (!chunk_accepted(chunk_done, n))
            return false;
    }
    return ftruncate(out, static_cast<off_t>(at)) == 0;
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
    // Fewer blocks than its size, yet data from its start to its end: its holes are not told.
    if (data == 0 && lseek(in, 0, SEEK_HOLE) == st.st_size)
        return copy_leaving_zeros(in, out, static_cast<std::uint64_t>(st.st_size), chunk_done);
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

bool is_xattr_to_copy(std::string_view name)
{
    return name.starts_with("user.") || name == "system.posix_acl_access";
}

// An extended attribute in Attributes::extended's form.
void append_attribute(std::string& to, std::string_view name, const char* value, std::size_t length)
{
    to.append(name);
    to += '\0';
    for (int i = 0; i < 4; ++i)
        to += static_cast<char>((length >> (8 * i)) & 0xFF);
    to.append(value, length);
}

// Each attribute held in Attributes::extended's form, in turn, until `each` says false.
template <class Each> bool each_attribute(std::string_view all, Each each)
{
    while (!all.empty()) {
        const std::size_t end = all.find('\0');
        if (end == std::string_view::npos || all.size() < end + 5)
            return true;
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= std::size_t{static_cast<unsigned char>(all[end + 1 + i])} << (8 * i);
        if (!each(std::string(all.substr(0, end)), all.substr(end + 5, length)))
            return false;
        all.remove_prefix(std::min(all.size(), end + 5 + length));
    }
    return true;
}

// Gives `out` the attributes held in Attributes::extended's form; those its drive does not
// hold are no failure.
bool set_attributes(int out, std::string_view all)
{
    return each_attribute(all, [out](const std::string& name, std::string_view value) {
        return fsetxattr(out, name.c_str(), value.data(), value.size(), 0) == 0 || errno == ENOTSUP || errno == EPERM;
    });
}

// The user's extended attributes (desktop tags, ratings, comments) and the POSIX ACL, as mv
// copies them. A destination that holds none (exFAT, FAT) is no failure: what it did not take
// goes to `lost`.
bool copy_xattrs(int in, int out, bool listable, std::string& lost)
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
    std::string given;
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
        if (fsetxattr(out, name.data(), value.data(), static_cast<size_t>(length), 0) != 0) {
            if (errno != ENOTSUP && errno != EPERM)
                return false;
            append_attribute(lost, name, value.data(), static_cast<std::size_t>(length));
        } else {
            append_attribute(given, name, value.data(), static_cast<std::size_t>(length));
        }
    }
    // ntfs-3g takes an ACL without a word and keeps none: what the copy does not list it lost.
    if (given.empty())
        return true;
    while ((size = flistxattr(out, names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (size < 0)
        size = 0;
    const std::string_view listed(names.data(), static_cast<std::size_t>(size));
    each_attribute(given, [&](const std::string& name, std::string_view kept) {
        bool found = false;
        for (std::size_t at = 0; at < listed.size() && !found; at += std::strlen(listed.data() + at) + 1)
            found = name == listed.data() + at;
        if (!found)
            append_attribute(lost, name, kept.data(), kept.size());
        return true;
    });
    return true;
}

// As root a copy keeps its owner and group. Where either cannot be kept, the copy loses its
// setuid and setgid bits, as mv's does: a program would otherwise run as whoever made the copy.
mode_t mode_for_owner(mode_t mode, bool owner_kept)
{
    return owner_kept ? mode : mode & ~mode_t(S_ISUID | S_ISGID);
}

bool same_owner(const struct stat& a, const struct stat& b)
{
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// The mode the copy is to have; `made` is what it has now. A volume that refused an owner
// once (`keeps_owners` false: a share written as its server's user) is not asked again.
mode_t keep_owner(int out, const struct stat& source, std::optional<bool>& keeps_owners, struct stat& made)
{
    if (fstat(out, &made) != 0) {
        made.st_mode = 0;
        return mode_for_owner(source.st_mode & 07777, false);
    }
    bool kept = same_owner(made, source);
    if (!kept && keeps_owners.value_or(true)) {
        kept = fchown(out, source.st_uid, source.st_gid) == 0;
        if (!kept && (errno == EPERM || errno == EACCES))
            keeps_owners = false;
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

// A fresh temporary's name: the process and the boot tell a later run whether the run that
// made it may still be going.
std::string new_temporary_name()
{
    static std::minstd_rand random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part;
    for (int i = 0; i < 6; ++i)
        part += letters[random() % (sizeof letters - 1)];
    return temporary_name(static_cast<std::uint64_t>(getpid()), this_boot(), part);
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
        temporary = new_temporary_name();
        const int out = openat(to, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out >= 0 || errno != EEXIST)
            return out;
    }
    return -1;
}

// Opens an original for reading without waiting: a FIFO put in its place since it was listed
// would wait for a writer for ever. The kind is then read from the handle, and a regular file
// is read as usual. -1 with errno, or with `st` showing another kind (the handle closed).
int open_original(int folder, const char* name, int flags, struct stat& st)
{
    const int fd = openat(folder, name, flags | O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int error = known ? 0 : errno;
        if (!known)
            st.st_mode = 0;
        close(fd);
        errno = error;
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The copy of a file; nothing, with `st` set, when its name leads to another kind of entry
// by now, which is then copied as what it is.
// What `made`, a copy given its source's attributes, lost of `source`'s permission bits and owner.
void lost_of(const struct stat& source, int out, Attributes& lost)
{
    struct stat made;
    if (fstat(out, &made) != 0)
        return;
    if (!same_owner(made, source)) {
        lost.owner = static_cast<std::uint32_t>(source.st_uid);
        lost.group = static_cast<std::uint32_t>(source.st_gid);
    }
    if ((made.st_mode & 07777) != (source.st_mode & 07777))
        lost.mode = static_cast<std::uint32_t>(source.st_mode & 07777);
}

// The owner and permission bits a copy is to have: its source's, or what an earlier copy of the
// file lost, given back.
struct stat wanted_of(const struct stat& source, const Attributes* give)
{
    struct stat wanted = source;
    if (give && give->mode)
        wanted.st_mode = (source.st_mode & S_IFMT) | static_cast<mode_t>(*give->mode & 07777);
    if (give && give->owner) {
        wanted.st_uid = static_cast<uid_t>(*give->owner);
        wanted.st_gid = static_cast<gid_t>(give->group.value_or(source.st_gid));
    }
    return wanted;
}

// A file's copy, as copy_entry asks copy_file for it.
struct CopyPlan {
    int from = -1; // the source's folder
    const char* name = nullptr; // the source's name there
    int to = -1; // the folder the copy goes into
    const char* new_name = nullptr; // the name it is to take there
    bool look_first = false; // a taken name is looked for before any byte is copied
    bool from_times = true; // the source's times move when it is written (times_follow_writes)
    bool from_attributes = true; // the source's extended attributes may be listed (lists_attributes)
    bool fuse = false; // the target is a FUSE volume: no unnamed temporary, and a flush to its driver
    std::optional<bool>* keeps_owners = nullptr; // what the target folder knows of its volume's owners
    const ChunkDone* chunk_done = nullptr;
    const Attributes* give = nullptr; // what an earlier copy of the file lost, given back
};

// A file's copy being written, gone on every way out unless it is kept: an unnamed temporary
// is closed, a hidden one removed by its name.
class PartialCopy {
public:
    PartialCopy(int folder, int fd, std::string temporary) : folder_(folder), fd_(fd), temporary_(std::move(temporary))
    { }
    ~PartialCopy()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!temporary_.empty())
            unlinkat(folder_, temporary_.c_str(), 0);
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;

    int fd() const { return fd_; }
    const std::string& temporary() const { return temporary_; }
    // Closes a hidden temporary's handle: its name holds the copy by itself. False with errno
    // when the close reports an error (its data may not have been written).
    bool close_hidden()
    {
        if (temporary_.empty())
            return true;
        const int fd = std::exchange(fd_, -1);
        return close(fd) == 0;
    }
    // The copy stays: the unnamed temporary's handle, or -1 for a hidden one, is the caller's.
    int keep()
    {
        temporary_.clear();
        return std::exchange(fd_, -1);
    }

private:
    int folder_, fd_;
    std::string temporary_;
};

std::optional<Outcome> copy_file(const CopyPlan& plan, struct stat& st, Copied& copy, std::error_code& ec)
{
    st.st_mode = 0;
    // The opened file is the one copied, whatever its name leads to by now.
    const int in = refused_by_test(Call::copy) ? -1 : open_original(plan.from, plan.name, 0, st);
    if (in < 0 && errno == 0)
        return std::nullopt;
    if (in < 0) {
        ec = last_error();
        return Outcome::refused;
    }
    struct ClosedAtEnd {
        int fd;
        ~ClosedAtEnd() { close(fd); }
    } original{in};
    struct stat taken;
    // A taken name is found before any byte is copied.
    if (plan.look_first && fstatat(plan.to, plan.new_name, &taken, AT_SYMLINK_NOFOLLOW) == 0)
        return Outcome::name_taken;
    std::string temporary;
    const struct stat wanted = wanted_of(st, plan.give);
    // A hidden temporary is made with the source's permission bits (as far as the process's
    // umask lets), which then need no call of their own: on a network share each call is a
    // round trip to the server.
    const int out = open_unnamed(plan.to, plan.fuse, wanted.st_mode & 0777, temporary);
    if (out < 0) {
        ec = last_error();
        return Outcome::refused;
    }
    PartialCopy partial(plan.to, out, std::move(temporary));
    // Its times come once it has been read back: reading it may change its access time.
    struct stat made;
    Attributes lost;
    static const ChunkDone no_chunks;
    const ChunkDone& chunk_done = plan.chunk_done ? *plan.chunk_done : no_chunks;
    bool ok = !refused_by_test(Call::write) && copy_content(in, out, st, chunk_done);
    // What an earlier copy lost is given back last: the ACL among it, which a chmod would change.
    ok = ok && set_mode(out, keep_owner(out, wanted, *plan.keeps_owners, made), made) &&
        copy_xattrs(in, out, plan.from_attributes, lost.extended) &&
        (!plan.give || set_attributes(out, plan.give->extended));
    if (ok && !plan.give)
        lost_of(st, out, lost);
    // On FUSE the driver gets the file's content now; the batch's flush takes it to the card.
    if (ok && plan.fuse)
        ok = !refused_by_test(Call::flush) && fsync(out) == 0;
    int error = ok ? 0 : errno;
    if (!partial.close_hidden() && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ec = {error, std::generic_category()};
        return Outcome::refused;
    }
    copy.named = false;
    copy.content = true;
    copy.temporary = partial.temporary();
    copy.handle = partial.keep();
    copy.bytes = static_cast<std::uint64_t>(st.st_size);
    copy.source = state_of(st, plan.from_times);
    copy.times_waiting = true;
    copy.accessed_ns = std::int64_t{st.st_atim.tv_sec} * 1'000'000'000 + st.st_atim.tv_nsec;
    copy.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Given back, what it lost before is not lost again.
    if (!plan.give)
        copy.lost = std::move(lost);
    return Outcome::done;
}

Outcome copy_link(int from, const char* name, const struct stat& st, int to, const char* new_name, std::error_code& ec)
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

// FIFOs, sockets and devices are never opened for reading or writing: reading a FIFO would
// wait for a writer. Their owner, mode and times are set through a handle on the node made
// (O_PATH), never through its name: whoever may write into the folder may have put a link or a
// node of their own there since, and that name then counts as taken.
Outcome copy_node(const struct stat& st, const Folder& to_folder, const char* new_name, std::error_code& ec)
{
    const int to = fd_of(to_folder);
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
    const int node = refused_by_test(Call::attributes) ? -1 : openat(to, new_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) {
        ec = last_error();
        if (ec == std::errc::no_such_file_or_directory)
            return Outcome::name_taken;
        unlinkat(to, new_name, 0);
        return Outcome::refused;
    }
    if (fstat(node, &made) != 0 || (made.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
        (owners_as_made(to_folder) && made.st_uid != geteuid())) {
        close(node);
        return Outcome::name_taken;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(node);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const bool owner_kept = same_owner(made, st) || fchownat(node, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) == 0;
    const bool ok = fchmodat(AT_FDCWD, self.c_str(), mode_for_owner(st.st_mode & 07777, owner_kept), 0) == 0 &&
        utimensat(AT_FDCWD, self.c_str(), times, 0) == 0;
    if (!ok) {
        ec = last_error();
        // Removed only while its name still leads to the node made here.
        struct stat now;
        if (fstatat(to, new_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino)
            unlinkat(to, new_name, 0);
    }
    close(node);
    return ok ? Outcome::done : Outcome::refused;
}

// An entry's copy as copy_no_replace is asked for it.
struct CopyRequest {
    const Folder& from;
    const NativeName& name;
    const Folder& to;
    const NativeName& new_name;
    const ChunkDone& chunk_done;
    const Attributes* give;
};
// Whether a file's copy looks for a taken name before any byte is copied, or leaves it to the
// naming (a name the driver's cache alone still holds).
enum class LookFirst : bool { no, yes };

Outcome copy_entry(const CopyRequest& asked, LookFirst look, Copied& copy, std::error_code& ec)
{
    const auto& [from, name, to, new_name, chunk_done, give] = asked;
    copy = {};
    struct stat st;
    if (fstatat(fd_of(from), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = last_error();
        return Outcome::refused;
    }
    if (S_ISREG(st.st_mode)) {
        const CopyPlan plan{.from = fd_of(from),
                            .name = name.c_str(),
                            .to = fd_of(to),
                            .new_name = new_name.c_str(),
                            .look_first = look == LookFirst::yes,
                            .from_times = times_follow_writes(from),
                            .from_attributes = lists_attributes(from),
                            .fuse = on_fuse(to),
                            .keeps_owners = &to.facts.keeps_owners,
                            .chunk_done = &chunk_done,
                            .give = give};
        if (const std::optional<Outcome> outcome = copy_file(plan, st, copy, ec))
            return *outcome;
        copy = {};
    }
    if (S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return Outcome::refused;
    }
    // Links and special files are small and made in one step, under their name.
    copy.source = state_of(st, times_follow_writes(from));
    return S_ISLNK(st.st_mode) ? copy_link(fd_of(from), name.c_str(), st, fd_of(to), new_name.c_str(), ec)
                               : copy_node(st, to, new_name.c_str(), ec);
}

} // namespace

Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        Copied& copy, std::error_code& ec, const ChunkDone& chunk_done, const Attributes* give)
{
    const CopyRequest asked{from, name, to, new_name, chunk_done, give};
    Outcome outcome = copy_entry(asked, LookFirst::yes, copy, ec);
    // A file's copy waits unnamed; a name said to be taken, or a link or node made under its
    // name at once, is borne out by the listing where the volume may change names.
    if (outcome == Outcome::refused || (outcome == Outcome::done && !copy.named) || keeps_names(to))
        return outcome;
    std::error_code listing;
    // A name made is looked for in the listing read afresh unless it is one kept as given.
    const auto made = [&] {
        if (kept_as_given(new_name)) {
            listing.clear();
            name_given(to, new_name);
            return Listed::exactly;
        }
        return names_now(to, {new_name}, listing)[0];
    };
    Listed how = outcome == Outcome::name_taken ? names_known(to, {new_name}, listing)[0] : made();
    // A driver's cache may still hold a name that another computer removed from the share
    // (sshfs keeps what it saw for 20 s): where the share's own listing has no such entry, a
    // file is copied all the same, its naming being what the share itself decides.
    if (outcome == Outcome::name_taken && !listing && how == Listed::absent) {
        outcome = copy_entry(asked, LookFirst::no, copy, ec);
        if (outcome == Outcome::refused || (outcome == Outcome::done && !copy.named))
            return outcome;
        how = outcome == Outcome::name_taken ? names_now(to, {new_name}, listing)[0] : made();
    }
    if (outcome == Outcome::name_taken ? how != Listed::absent : how == Listed::exactly) {
        if (!listing)
            return outcome;
    }
    if (outcome == Outcome::done) {
        unlinkat(fd_of(to), new_name.c_str(), 0);
        names_unknown(to);
    }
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
                                                 Call::name, ec, &to.facts.renames_exclusively);
        if (outcome != Outcome::done)
            return outcome;
        name_gone(to, copy.temporary);
        copy.temporary.clear();
    }
    copy.named = true;
    name_given(to, new_name);
    return Outcome::done;
}

void drop_copy(const Folder& to, Copied& copy, const NativeName& name)
{
    if (copy.handle != -1)
        close(static_cast<int>(copy.handle));
    copy.handle = -1;
    if (copy.named && unlinkat(fd_of(to), name.c_str(), 0) == 0)
        name_gone(to, name);
    else if (copy.named)
        names_unknown(to);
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

bool read_ahead(const Folder& to, const NativeName& as)
{
    // A FIFO is opened without waiting, and refuses the advice.
    int copy = openat(fd_of(to), as.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    if (copy < 0 && errno == EPERM)
        copy = openat(fd_of(to), as.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (copy < 0)
        return false;
    const bool asked =
        posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED) == 0 && posix_fadvise(copy, 0, 0, POSIX_FADV_WILLNEED) == 0;
    close(copy);
    return asked;
}

Compared same_content(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                      std::error_code& ec, const ChunkDone& chunk_done, bool asked_ahead)
{
    ec.clear();
    // Read without touching their access times, which the copy has just been given. Either
    // name may lead to something else by now: anything but a file is unreadable as one.
    const auto open_quietly = [](int folder, const NativeName& name) {
        struct stat st;
        int fd = open_original(folder, name.c_str(), O_NOATIME, st);
        if (fd < 0 && errno == EPERM)
            fd = open_original(folder, name.c_str(), 0, st);
        if (fd < 0 && errno == 0)
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return fd;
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
    // The flush wrote the copy's pages out; dropped now (or by read_ahead), they are read again
    // from the drive. The original is read as it comes, from memory where it still is.
    if (!asked_ahead) {
        posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED);
        posix_fadvise(copy, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // Kept from one file to the next: fresh megabytes for each would cost more than the reads.
    constexpr size_t chunk = size_t{1} << 20;
    thread_local std::vector<char> theirs(chunk), ours(chunk);
    const auto read_from = [&](int fd, std::vector<char>& buffer) {
        const ssize_t got = read_full(fd, buffer);
        if (got < 0)
            ec = last_error();
        return std::int64_t{got};
    };
    const Compared result =
        compare_chunks([&] { return read_from(original, theirs); }, [&](bool&) { return read_from(copy, ours); },
                       theirs.data(), ours.data(), chunk, chunk_done);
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

std::optional<SourceState> other_name_now(const Folder& folder, const NativeName& name, const SourceState& was)
{
    struct stat st;
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const bool keeps_times = was.modified_ns != 0 || was.changed_ns != 0;
    SourceState now = state_of(st, keeps_times);
    SourceState expected = was;
    expected.changed_ns = now.changed_ns;
    if (!now.same_file_as(expected))
        return std::nullopt;
    return now;
}

bool temporary_in_use(const NativeName& name)
{
    // A name of another shape, or from another boot, is nobody's any more.
    const std::optional<std::uint64_t> process = temporary_process(name, this_boot());
    if (!process || *process == 0 || *process > static_cast<std::uint64_t>(INT_MAX))
        return false;
    const auto pid = static_cast<pid_t>(*process);
    if (pid == getpid())
        return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace platform
