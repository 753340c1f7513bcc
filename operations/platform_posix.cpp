// Folders on Linux: opening, listing, making, renaming without replacing, removing.
#include "platform_posix_p.h"
#include "operation_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Room for a listing's entries, left unfilled: an undo lists thousands of small folders.
constexpr std::size_t listing_buffer_size = 64 * 1024;
std::unique_ptr<char[]> listing_buffer()
{
    return std::make_unique_for_overwrite<char[]>(listing_buffer_size);
}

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

// The character a valid UTF-8 sequence at `at` encodes, and its length; length 0 for a byte
// that begins none.
char32_t decoded(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto unit = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = unit(at);
    length = lead < 0x80               ? 1
        : lead >= 0xC2 && lead <= 0xDF ? 2
        : lead >= 0xE0 && lead <= 0xEF ? 3
        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                       : 0;
    if (length == 0 || at + length > text.size()) {
        length = 0;
        return 0;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((unit(at + i) & 0xC0) != 0x80) {
            length = 0;
            return 0;
        }
        c = (c << 6) | (unit(at + i) & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        length = 0;
    return c;
}

// Every letter in lower case, beyond ASCII too: how a volume that ignores case compares names
// (exFAT's up-case table, Samba's and Windows' rules, near enough: "É.jpg" is "é.jpg" there).
// Bytes that are no part of UTF-8 stay as they are.
std::string folded(std::string_view name)
{
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0, length; at < name.size(); at += length) {
        const char32_t c = decoded(name, at, length);
        if (length == 0) {
            text += name[at];
            length = 1;
        } else if (c < 0x80) {
            text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        } else {
            ::append_utf8(text, unicode ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode)) : c);
        }
    }
    return text;
}

} // namespace

// The names a folder's listing holds, exactly and with their letters in one case; kept for a
// folder as its known names once read.
struct KnownNames {
    bool read = false;
    std::unordered_set<std::string> exact;
    // Each name in one case, with how many of the exact names read so.
    std::unordered_map<std::string, std::size_t> one_case;

    void add(const std::string& name)
    {
        if (exact.insert(name).second)
            ++one_case[folded(name)];
    }
    void drop(const std::string& name)
    {
        if (exact.erase(name) == 0)
            return;
        const auto at = one_case.find(folded(name));
        if (at != one_case.end() && --at->second == 0)
            one_case.erase(at);
    }
    Listed holds(const std::string& name) const
    {
        return exact.contains(name)           ? Listed::exactly
            : one_case.contains(folded(name)) ? Listed::other_case
                                              : Listed::absent;
    }
};

namespace {

// The folder's listing, read afresh.
KnownNames read_listing(int dir, std::error_code& ec)
{
    ec.clear();
    KnownNames names;
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return names;
    }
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
            names.add(entry->d_name);
        }
    }
    close(fd);
    names.read = !ec;
    return names;
}

std::vector<Listed> held_by(const KnownNames& known, const std::vector<NativeName>& names, const std::error_code& ec)
{
    std::vector<Listed> result(names.size(), Listed::absent);
    for (std::size_t i = 0; i < names.size() && !ec; ++i)
        result[i] = known.holds(names[i]);
    return result;
}

} // namespace

std::vector<Listed> listed(int dir, const std::vector<NativeName>& names, std::error_code& ec)
{
    const KnownNames known = read_listing(dir, ec);
    return held_by(known, names, ec);
}

std::vector<Listed> names_now(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec)
{
    if (!folder.facts.names)
        folder.facts.names = std::make_shared<KnownNames>();
    *folder.facts.names = read_listing(fd_of(folder), ec);
    return held_by(*folder.facts.names, names, ec);
}

// A listing costs as much as the folder holds, over a FUSE driver's or a share's round trips:
// read for each name, a Mix into one folder would read N^2/2 entries. It is read once, kept
// current, and read again only when a name the drive calls taken is not held exactly: another
// program made it, or the drive holds it in another case.
std::vector<Listed> names_known(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec)
{
    ec.clear();
    const KnownNames* known = folder.facts.names.get();
    if (known && known->read &&
        std::all_of(names.begin(), names.end(), [&](const NativeName& name) { return known->exact.contains(name); }))
        return std::vector<Listed>(names.size(), Listed::exactly);
    return names_now(folder, names, ec);
}

// Names of ASCII letters, digits, blanks, dots, dashes, underscores and brackets, with neither
// a blank nor a dot at their end (which Windows and the shares that keep to its rules drop):
// camera names and their numbered forms ("IMG_0001 (2).JPG"). The drives that change a name
// change others: smbnetfs cuts at "?" and reads "%41" as "A", a Mac's share stores letters
// beyond ASCII in another Unicode form; those are looked for in a fresh listing once given.
bool kept_as_given(const NativeName& name)
{
    if (name.empty() || name.size() > 255 || name.back() == ' ' || name.back() == '.' || name.front() == ' ')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
            c == '-' || c == '_' || c == '(' || c == ')';
    });
}

void name_given(const Folder& folder, const NativeName& name)
{
    if (folder.facts.names && folder.facts.names->read && kept_as_given(name))
        folder.facts.names->add(name);
}

void name_gone(const Folder& folder, const NativeName& name)
{
    if (folder.facts.names && folder.facts.names->read)
        folder.facts.names->drop(name);
}

void names_unknown(const Folder& folder)
{
    if (folder.facts.names)
        *folder.facts.names = {};
}

// Gives `name` its new place without replacing anything: a no-replace rename; where the
// file system has none, a hard link and unlink, just as exclusive; where it has neither
// (exFAT and FAT through FUSE), a look-up of the name followed by a plain rename, which only
// another program making that very name in between could defeat.
Outcome rename_exclusive(int from_fd, const char* name, int to_fd, const char* new_name, Call call, std::error_code& ec,
                         std::optional<bool>* exclusive)
{
    const auto refused = [&] {
        ec = last_error();
        return Outcome::refused;
    };
    if (!exclusive || exclusive->value_or(true)) {
        if (!refused_by_test(call) && renameat2(from_fd, name, to_fd, new_name, RENAME_NOREPLACE) == 0)
            return Outcome::done;
        if (errno == EEXIST)
            return Outcome::name_taken;
        if (errno != EINVAL && errno != ENOSYS)
            return refused();
        if (exclusive)
            *exclusive = false; // not asked again in this folder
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

void Folder::close_handle(std::intptr_t handle) noexcept
{
    if (handle != -1)
        ::close(static_cast<int>(handle));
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
    return Folder(parent, name, fd);
}

void list_folder(const Folder& folder, std::vector<Entry>& out, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::list)) {
        ec = last_error();
        return;
    }
    const int dir = fd_of(folder);
    const bool numbered = own_numbers(folder);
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
            case DT_DIR:
                out.push_back({name, Kind::folder, false});
                break;
            case DT_REG:
                out.push_back({name, Kind::regular, false});
                break;
            case DT_LNK:
                out.push_back(look_up(dir, name, true));
                break;
            case DT_UNKNOWN:
                out.push_back(look_up(dir, name, false));
                break;
            default:
                out.push_back({name, Kind::other, false});
                break;
            }
            out.back().identity = numbered ? entry->d_ino : 0;
        }
    }
}

MadeFolder make_and_open_folder(const Folder& parent, const NativeName& name, IfFound if_found, std::error_code& ec)
{
    ec.clear();
    MadeFolder result;
    if (refused_by_test(Call::mkdir) || mkdirat(fd_of(parent), name.c_str(), 0777) != 0) {
        ec = last_error();
        if (ec != std::errc::file_exists)
            return result;
        if (!is_folder(parent, name)) {
            ec = std::make_error_code(std::errc::not_a_directory);
            return result;
        }
        result.made = Made::found;
        if (if_found == IfFound::taken) {
            ec = std::make_error_code(std::errc::file_exists);
            return result;
        }
        result.folder = open_subfolder(parent, name, ec);
        return result;
    }
    result.made = Made::made;
    Folder folder = open_subfolder(parent, name, ec);
    if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
        ec = std::make_error_code(std::errc::file_exists);
    if (ec)
        return result;
    // A folder made by this process belongs to its user, where the volume keeps owners.
    struct stat st;
    if (fstat(fd_of(folder), &st) != 0) {
        ec = last_error();
        return result;
    }
    if (owners_as_made(parent) && st.st_uid != geteuid()) {
        ec = std::make_error_code(std::errc::file_exists);
        return result;
    }
    folder.facts = parent.facts;
    folder.facts.type = type_of(parent);
    folder.facts.names.reset(); // the parent's, not its own
    result.folder = std::move(folder);
    return result;
}

bool same_folder(const Folder& a, const Folder& b)
{
    struct stat sa, sb;
    return fstat(fd_of(a), &sa) == 0 && fstat(fd_of(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FolderKey folder_key(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    struct stat st;
    if (fstat(fd_of(folder), &st) != 0) {
        ec = last_error();
        return {};
    }
    return FolderKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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
    return names_known(folder, names, ec);
}

Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec)
{
    const Outcome outcome = rename_exclusive(fd_of(from), name.c_str(), fd_of(to), new_name.c_str(), Call::rename, ec);
    if (outcome == Outcome::refused || keeps_names(to))
        return outcome;
    std::error_code listing;
    if (outcome == Outcome::name_taken) {
        // Borne out by a name held in any case of its letters; one that is not held exactly is
        // looked for in the listing read afresh.
        if (names_known(to, {new_name}, listing)[0] != Listed::absent && !listing)
            return outcome;
        ec = listing ? listing : name_refused();
        return Outcome::refused;
    }
    name_gone(from, name);
    if (kept_as_given(new_name)) {
        name_given(to, new_name);
        return outcome;
    }
    if (names_now(to, {new_name}, listing)[0] == Listed::exactly && !listing)
        return outcome;
    // Put back under its own name, through the very name that was changed.
    std::error_code ignored;
    rename_exclusive(fd_of(to), new_name.c_str(), fd_of(from), name.c_str(), Call::rename, ignored);
    names_unknown(to);
    names_unknown(from);
    ec = listing ? listing : name_refused();
    return Outcome::refused;
}

std::size_t open_file_budget()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, rlim_t{1} << 20);
    if (limit.rlim_cur < wanted) {
        const struct rlimit raised {
            wanted, limit.rlim_max
        };
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit.rlim_cur = wanted;
    }
    // Kept back: the walk's open folders (at most 64) and the run's own few.
    constexpr rlim_t kept_back = 96;
    return limit.rlim_cur > kept_back + 2 ? static_cast<std::size_t>((std::min(limit.rlim_cur, wanted) - kept_back) / 2)
                                          : 1;
}

bool may_read(const Folder& folder, const NativeName& name)
{
    return faccessat(fd_of(folder), name.c_str(), R_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

// Another program's open file refuses nothing here.
bool in_use(const Folder&, const NativeName&)
{
    return false;
}

bool files_may_be_held()
{
    return false;
}

bool may_take_from(const Folder& folder)
{
    return faccessat(fd_of(folder), ".", W_OK | X_OK, AT_EACCESS) == 0 ||
        (errno != EACCES && errno != EPERM && errno != EROFS);
}

bool has_entry(const Folder& folder, const NativeName& name)
{
    struct stat st;
    return fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::uint64_t file_number_of(const Folder& folder, const NativeName& name)
{
    if (!own_numbers(folder))
        return 0;
    struct stat st;
    return fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

bool names_of_one_file(const Folder& folder, const NativeName& a, const NativeName& b)
{
    struct stat first, second;
    return fstatat(fd_of(folder), a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstatat(fd_of(folder), b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 && first.st_nlink > 1 &&
        second.st_nlink > 1 && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

std::int64_t nanoseconds(const statx_timestamp& t)
{
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Volumes whose birth times this machine's clock gives, to the nanosecond. A network share's
// come from its server's clock, FAT's are local time to two seconds: neither tells whether a
// file was made after a time read here.
bool births_by_this_clock(const Folder& folder)
{
    return own_numbers(folder);
}

} // namespace

FolderState folder_state(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    struct stat st;
    if (fstat(fd_of(folder), &st) != 0) {
        ec = last_error();
        return {};
    }
    FolderState state;
    state.permissions = static_cast<fs::perms>(st.st_mode & 07777);
    state.modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (births_by_this_clock(folder))
        state.changed_ns = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return state;
}

void set_folder_state(const Folder& folder, const FolderState& state, std::error_code& ec)
{
    ec.clear();
    const timespec times[2] = {{0, UTIME_OMIT}, {state.modified_ns / 1'000'000'000, state.modified_ns % 1'000'000'000}};
    if (futimens(fd_of(folder), times) != 0 || fchmod(fd_of(folder), static_cast<mode_t>(state.permissions)) != 0)
        ec = last_error();
}

Identity identity_of(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    struct statx st;
    if (statx(fd_of(folder), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
        ec = last_error();
        return {};
    }
    Identity identity;
    identity.device = (std::uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    // Elsewhere the number may change when the drive is taken out and put back, or when the
    // system forgets the folder a while: it stays unknown, and tells nothing.
    if (own_numbers(folder))
        identity.inode = st.stx_ino;
    if ((st.stx_mask & STATX_BTIME) && births_by_this_clock(folder))
        identity.born_ns = nanoseconds(st.stx_btime);
    return identity;
}

std::int64_t born_of(const Folder& folder, const NativeName& name)
{
    if (!births_by_this_clock(folder))
        return 0;
    struct statx st;
    if (statx(fd_of(folder), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME))
        return 0;
    return nanoseconds(st.stx_btime);
}

std::int64_t birth_clock()
{
    // The fine clock: a volume stamps a new file with the coarse one or a finer one, never
    // later than the fine clock reads at that moment.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

fs::path real_path(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    // The system's own name for the open folder, which a rename since keeps up to date.
    const std::string link = "/proc/self/fd/" + std::to_string(fd_of(folder));
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof target && target[0] == '/') {
        fs::path path(std::string(target, static_cast<std::size_t>(size)));
        // A folder removed since is shown with " (deleted)" after its last name.
        std::error_code ignored;
        if (fs::exists(path, ignored))
            return path;
    }
    const fs::path canonical = fs::canonical(folder.path(), ec);
    return ec ? fs::path() : canonical;
}

Folder open_parent(const Folder& folder, std::error_code& ec)
{
    const int fd = openat(fd_of(folder), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return folder.above(fd);
}

bool entry_at(const fs::path& path, bool follow)
{
    std::error_code ec;
    return follow ? fs::exists(path, ec) : fs::exists(fs::symlink_status(path, ec));
}

bool is_link_path(const fs::path& path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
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
    // The very folder: what is known of its names is known of both, and kept by both.
    if (!folder.facts.names)
        folder.facts.names = std::make_shared<KnownNames>();
    Folder copy = folder.again(fd);
    copy.facts.names = folder.facts.names;
    return copy;
}

void remove_entry(const Folder& folder, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::unlink) || unlinkat(fd_of(folder), name.c_str(), 0) != 0)
        ec = last_error();
    else
        name_gone(folder, name);
}

namespace {
Removed removed_folder(int result, std::error_code& ec)
{
    ec.clear();
    if (result == 0)
        return Removed::removed;
    if (errno == ENOTEMPTY || errno == EEXIST)
        return Removed::not_empty;
    ec = last_error();
    return Removed::failed;
}
} // namespace

Removed remove_folder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    return removed_folder(refused_by_test(Call::rmdir) ? -1 : unlinkat(fd_of(parent), name.c_str(), AT_REMOVEDIR), ec);
}

Removed remove_folder(const fs::path& path, std::error_code& ec)
{
    return removed_folder(refused_by_test(Call::rmdir) ? -1 : rmdir(path.c_str()), ec);
}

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
