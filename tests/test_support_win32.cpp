// The parts of the test support that differ on Windows.
#include "test_support.h"
#include "windows_rules.h"

#include <cstdlib>
#include <random>
#include <windows.h>

// Every Windows test program runs under Windows' rules where Wine is more lenient.
namespace {
// Gives the test helpers their Windows form. Where Windows offers a feature, a helper does the
// work through the Win32 API and, where success alone proves little, reads the result back. Where
// it does not, the helper returns false, nullptr or nullopt, and one that takes `why` puts the
// reason there, so that a caller can tell what is missing. File times pass as nanoseconds through
// ns_of and filetime_of, which must stay each other's inverse. The constant's initializer installs
// the rules during static initialization, and the comma operator only gives it a value.
const bool rules_in_place = (windows_rules::install(), true);
} // namespace

// create_directory returns false when the name is already taken, so another number is tried, up to
// 100 times. Other failures, such as a missing parent, throw from create_directory itself. path_
// is set only to a folder that this call made.
TempDir::TempDir(const fs::path& under)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = under / ("vlirn-test-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder under " + under.string());
}

std::optional<fs::path> second_volume(std::string& why)
{
    if (const char* chosen = std::getenv("VLIRN_SECOND_VOLUME")) {
        // The folder must exist and lie on another drive than the temporary folder. With the
        // latter on C:, "D:\scratch" is accepted and "C:\scratch" gives nullopt.
        if (fs::is_directory(chosen) && fs::path(chosen).root_name() != fs::temp_directory_path().root_name())
            return fs::path(chosen);
    }
    why = "no second drive given in VLIRN_SECOND_VOLUME";
    return std::nullopt;
}

bool running_as_root()
{
    return false;
}

bool AsOrdinaryUser::available(std::string& why)
{
    why = "Windows has no permission bits to refuse with";
    return false;
}

AsOrdinaryUser::AsOrdinaryUser() = default;
AsOrdinaryUser::~AsOrdinaryUser() = default;

void give_to_ordinary_user(const fs::path&)
{ }
void make_read_only_for_ordinary_user(const fs::path&)
{ }

namespace {
// The result is zero at step 116444736000000000 and negative before it; one step later gives 100.
std::int64_t ns_of(const FILETIME& time)
{
    // 100-nanosecond steps since 1601.
    const std::int64_t steps = (std::int64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (steps - 116444736000000000LL) * 100;
}

FILETIME filetime_of(std::int64_t ns)
{
    // The division drops what is smaller than a step: 1234 ns becomes 12 steps and reads back as
    // 1200. Only multiples of 100 survive the round trip.
    const std::int64_t steps = ns / 100 + 116444736000000000LL;
    return {DWORD(steps & 0xFFFFFFFF), DWORD(steps >> 32)};
}
} // namespace

FileFacts facts_of(const fs::path& path)
{
    // Backup semantics are needed to open a folder, and the reparse point flag opens a link itself
    // instead of its target. Sharing everything lets others go on reading, writing and deleting
    // the file meanwhile.
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot look at " + path.string());
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    // The mode comes from the read-only mark alone: 0444 with it, 0666 without.
    const unsigned mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // The two halves make one 64-bit file number: high 1 and low 5 give 4294967301.
    return {(std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, mode, ns_of(info.ftLastAccessTime),
            ns_of(info.ftLastWriteTime)};
}

void set_times(const fs::path& path, std::int64_t accessed_ns, std::int64_t modified_ns)
{
    // Without the reparse point flag that facts_of uses, a link is followed and its target gets
    // the times.
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FILETIME accessed = filetime_of(accessed_ns), modified = filetime_of(modified_ns);
    // The null pointer leaves the creation time as it is. The outcome is kept so that the handle
    // is closed before anything is thrown.
    const bool ok = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, &accessed, &modified);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!ok)
        throw std::runtime_error("cannot set the times of " + path.string());
}

bool make_fifo(const fs::path&, unsigned, std::string& why)
{
    why = "Windows file systems have no FIFOs";
    return false;
}

bool is_a_fifo(const fs::path&)
{
    return false;
}

bool release_fifo_reader(const fs::path&)
{
    return false;
}

bool make_socket(const fs::path&, std::string& why)
{
    why = "Windows file systems keep no sockets' entries here";
    return false;
}

bool byte_names_allowed(std::string& why)
{
    why = "Windows names are UTF-16; a name of arbitrary bytes cannot be made";
    return false;
}

std::unique_ptr<FileSizeLimit> FileSizeLimit::set(std::uint64_t, std::string& why)
{
    why = "Windows has no per-process file size limit";
    return nullptr;
}

std::unique_ptr<TinyDisk> TinyDisk::mount(const fs::path&, std::uint64_t, std::string& why, std::uint64_t)
{
    why = "no small file system can be mounted by a test on Windows";
    return nullptr;
}

bool blank_names_allowed(std::string& why)
{
    why = "Windows drops blanks at the end of a name";
    return false;
}

bool make_link(const fs::path& target, const fs::path& link, std::string& why)
{
    // A relative target counts from the link's own folder, not from the working folder, so it is
    // looked up there. Windows tells folder links from file links, so the kind must be known now;
    // a target that does not exist yet gets a file link.
    const bool folder = fs::is_directory(link.parent_path() / target);
    DWORD flags = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (folder)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Some systems (Wine among them) report success and make nothing: look.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
    }
    why = "this system makes no symbolic links (developer mode or the privilege is missing, or Wine)";
    return false;
}

bool links_allowed(std::string& why)
{
    const TempDir dir;
    // The target does not exist, so this tries a file link only.
    return make_link("target", dir / "link", why);
}

// Puts one file on each level, holding its level's number. Depth 3 with folder "d" gives f1.txt,
// d\f2.txt and d\d\f3.txt under `root`, which must exist. A file already there makes CREATE_NEW
// fail. On failure the levels already made stay; a depth of 0 makes nothing and returns true.
bool make_deep_tree(const fs::path& root, int depth, const std::string& folder, std::string& why)
{
    // The "\\?\\" form takes paths of any length.
    fs::path at = L"\\\\?\\" + fs::absolute(root).lexically_normal().make_preferred().native();
    for (int level = 1; level <= depth; ++level) {
        const fs::path file = at / ("f" + std::to_string(level) + ".txt");
        const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        const std::string text = std::to_string(level);
        DWORD written = 0;
        const bool ok =
            out != INVALID_HANDLE_VALUE && WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        // The deepest level gets a file but no folder below it.
        if (!ok || (level < depth && !CreateDirectoryW((at / folder).c_str(), nullptr))) {
            why = "cannot make level " + std::to_string(level) + " (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        at /= folder;
    }
    return true;
}

std::optional<int> run_with_open_file_limit(unsigned, const std::function<int()>&, std::string& why)
{
    why = "Windows sets no limit on the open files of a process";
    return std::nullopt;
}

std::size_t path_limit()
{
    return MAX_PATH;
}

bool working_folder_removable(std::string& why)
{
    why = "Windows does not remove a folder that a process works in";
    return false;
}

std::unique_ptr<Volume> Volume::mount(const std::string&, const fs::path&, std::string& why)
{
    why = "file system images are mounted on Linux only";
    return nullptr;
}

std::unique_ptr<Volume> Volume::fake_card(const fs::path&, std::uint64_t, std::uint64_t, bool, std::string& why,
                                          std::uint64_t)
{
    why = "the fake card is mounted on Linux only";
    return nullptr;
}

bool set_attribute(const fs::path&, const std::string&, const std::string&, std::string& why)
{
    why = "Windows keeps no extended attributes of this kind";
    return false;
}

std::optional<std::string> attribute(const fs::path&, const std::string&)
{
    return std::nullopt;
}

std::optional<Owner> owner_of(const fs::path&)
{
    return std::nullopt;
}

bool set_owner(const fs::path&, Owner, std::string& why)
{
    why = "Windows has no owner and group numbers";
    return false;
}

Owner ordinary_user_in_a_foreign_group()
{
    return {0, 0};
}

bool make_sparse_file(const fs::path&, std::uint64_t, std::uint64_t, const std::string&, std::string& why)
{
    why = "sparse files are made on Linux only here";
    return false;
}

std::uint64_t allocated_bytes(const fs::path& path)
{
    return fs::file_size(path);
}

std::int64_t creation_time(const fs::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw std::runtime_error("cannot look at " + path.string());
    return ns_of(data.ftCreationTime);
}

bool set_creation_time(const fs::path& path, std::int64_t created_ns, std::string& why)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FILETIME created = filetime_of(created_ns);
    const bool ok = file != INVALID_HANDLE_VALUE && SetFileTime(file, &created, nullptr, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // The time is read back because the call can succeed without keeping it. Equality needs a
    // multiple of 100 ns: 1250 would read back as 1200 and count as a failure.
    if (ok && creation_time(path) == created_ns)
        return true;
    why = "this system keeps no creation time it is given (Wine on Linux keeps the file system's own)";
    return false;
}

std::string own_temporary_name(unsigned long process, const std::string& random_part)
{
    return ".vlirn-" + std::to_string(process) + "-" + random_part + ".part";
}

// An odd number: Windows gives processes multiples of four.
unsigned long ended_process()
{
    // It still fits the 32 bits that unsigned long has on Windows.
    return 4'000'000'001ul;
}

std::optional<unsigned long> running_process()
{
    return std::nullopt;
}

bool killed_at(platform::Call, const std::function<void()>&, std::string& why)
{
    why = "no process is killed at a system call here";
    return false;
}

// Windows does not resolve "..", or turn slashes round, after this prefix, so both are done first.
// From C:\a, "b/../c.txt" becomes \\?\C:\a\c.txt. A path that has the prefix returns unchanged, so
// calling this twice does no harm.
fs::path as_is(const fs::path& path)
{
    if (path.native().starts_with(L"\\\\?\\"))
        return path;
    return L"\\\\?\\" + fs::absolute(path).lexically_normal().make_preferred().native();
}

bool set_hidden(const fs::path& path, std::string& why)
{
    const DWORD attributes = GetFileAttributesW(as_is(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        SetFileAttributesW(as_is(path).c_str(), (attributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_HIDDEN) &&
        is_hidden(path))
        return true;
    why = "this system keeps no Hidden mark here (error " + std::to_string(GetLastError()) + ")";
    return false;
}

// A path whose attributes cannot be read counts as not hidden.
bool is_hidden(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(as_is(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

// Finds out by trying: a file is marked read-only and then opened for writing.
bool read_only_mark_refuses_writes()
{
    const TempDir dir;
    const fs::path file = dir / "read-only";
    make_file(file, "r");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool refused = handle == INVALID_HANDLE_VALUE;
    if (!refused)
        CloseHandle(handle);
    // Windows refuses to delete a read-only file, so the mark must go before the folder can be
    // cleared away.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    return refused;
}

namespace {
// Owns the handle: the file stays open exactly as long as this object lives. It must be given a
// valid handle, since the destructor closes it unchecked.
class WindowsHeldOpen : public HeldOpen {
public:
    explicit WindowsHeldOpen(HANDLE handle) : handle_(handle) { }
    ~WindowsHeldOpen() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};
} // namespace

// `share` is what other openers may do while the file is held: 0 shuts them out, FILE_SHARE_READ
// lets them read only. Destroying the returned object lets go of the file; nullptr means nothing
// is held.
std::unique_ptr<HeldOpen> HeldOpen::hold(const fs::path& path, unsigned share, std::string& why)
{
    const HANDLE handle = CreateFileW(as_is(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = "cannot open " + path.string() + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::make_unique<WindowsHeldOpen>(handle);
}

// The colon is included: "D:\photos" gives "D:". A path without a root name gives an empty string.
std::string drive_letter_of(const fs::path& root)
{
    return root.root_name().string();
}
