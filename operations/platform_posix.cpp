#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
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
template <class Step> std::optional<bool> copy_in_kernel(Step step, std::initializer_list<int> unsupported)
{
    bool copied = false;
    for (;;) {
        const ssize_t n = step();
        if (n > 0) {
            copied = true;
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
}

// Copies the whole content, in the kernel where it can: copy_file_range within one file
// system, sendfile across file systems, read and write as the last resort.
bool copy_content(int in, int out)
{
    constexpr size_t chunk = size_t{1} << 30;
    if (const auto done = copy_in_kernel([&] { return copy_file_range(in, nullptr, out, nullptr, chunk, 0); },
                                         {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}))
        return *done;
    if (const auto done = copy_in_kernel([&] { return sendfile(out, in, nullptr, chunk); }, {EINVAL, ENOSYS}))
        return *done;
    static constexpr size_t buffer_size = 256 * 1024;
    std::vector<char> buffer(buffer_size);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!write_all(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

Outcome copy_file(int from, const char* name, const struct stat& st, int to, const char* new_name,
                  std::error_code& ec)
{
    const int in = refused_by_test(Call::copy) ? -1 : openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        ec = last_error();
        return Outcome::refused;
    }
    const int out = openat(to, new_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        close(in);
        if (error == EEXIST)
            return Outcome::name_taken;
        ec = {error, std::generic_category()};
        return Outcome::refused;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = !refused_by_test(Call::write) && copy_content(in, out) && fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0;
    int error = ok ? 0 : errno;
    close(in);
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(to, new_name, 0);
        ec = {error, std::generic_category()};
        return Outcome::refused;
    }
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
    if (refused_by_test(Call::copy) || mknodat(to, new_name, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
        if (errno == EEXIST)
            return Outcome::name_taken;
        ec = last_error();
        return Outcome::refused;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmodat(to, new_name, st.st_mode & 07777, 0) != 0 || utimensat(to, new_name, times, 0) != 0) {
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
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (handle_ != -1)
            close(static_cast<int>(handle_));
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = -1;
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
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = getdents64(dir, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec = last_error();
            return;
        }
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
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
        }
    }
}

void make_folder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (!refused_by_test(Call::mkdir) && mkdirat(fd_of(parent), name.c_str(), 0777) == 0)
        return;
    ec = last_error();
    if (ec == std::errc::file_exists) {
        if (is_folder(parent, name))
            ec.clear();
        else
            ec = std::make_error_code(std::errc::not_a_directory);
    }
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

Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec)
{
    const int from_fd = fd_of(from), to_fd = fd_of(to);
    if (!refused_by_test(Call::rename) && renameat2(from_fd, name.c_str(), to_fd, new_name.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::done;
    if (errno == EEXIST)
        return Outcome::name_taken;
    if (errno != EINVAL && errno != ENOSYS) {
        ec = last_error();
        return Outcome::refused;
    }
    // This file system has no no-replace rename. A hard link is just as exclusive.
    if (refused_by_test(Call::rename) || linkat(from_fd, name.c_str(), to_fd, new_name.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return Outcome::name_taken;
        ec = last_error();
        return Outcome::refused;
    }
    if (refused_by_test(Call::unlink) || unlinkat(from_fd, name.c_str(), 0) != 0) {
        ec = last_error();
        unlinkat(to_fd, new_name.c_str(), 0);
        return Outcome::refused;
    }
    return Outcome::done;
}

Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        std::error_code& ec)
{
    struct stat st;
    if (fstatat(fd_of(from), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = last_error();
        return Outcome::refused;
    }
    if (S_ISREG(st.st_mode))
        return copy_file(fd_of(from), name.c_str(), st, fd_of(to), new_name.c_str(), ec);
    if (S_ISLNK(st.st_mode))
        return copy_link(fd_of(from), name.c_str(), st, fd_of(to), new_name.c_str(), ec);
    if (S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return Outcome::refused;
    }
    return copy_node(st, fd_of(to), new_name.c_str(), ec);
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
