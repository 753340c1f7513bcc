#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Errors are reported in errno's terms on every system, so that messages and tests read
// the same on Windows as elsewhere.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_REQUEST_ABORTED: return ECANCELED;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
    }
}

std::error_code error_of(DWORD error) { return {errno_of(error), std::generic_category()}; }
std::error_code last_error() { return error_of(GetLastError()); }

// True when a test asked this call to fail; `ec` then holds the error it chose.
bool refused_by_test(Call call, std::error_code& ec)
{
    const int error = injected_fault(call);
    if (error)
        ec = {error, std::generic_category()};
    return error != 0;
}

constexpr DWORD no_attributes = INVALID_FILE_ATTRIBUTES;

// Win32 calls refuse paths past MAX_PATH (260) unless they come in the "\\?\" form, which
// the system takes as it stands: absolute, with backslashes and no "." or ".." parts.
fs::path system_path(const fs::path& path)
{
    const std::wstring& text = path.native();
    if (text.size() < 240 || text.rfind(L"\\\\?\\", 0) == 0)
        return path;
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return path;
    const std::wstring normal = full.lexically_normal().make_preferred().native();
    if (normal.rfind(L"\\\\", 0) == 0) // \\server\share
        return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

bool is_link_attributes(DWORD attributes)
{
    return attributes != no_attributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What a path leads to, links followed; `other` when it leads nowhere.
Kind followed_kind(const fs::path& path)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Kind::other;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return Kind::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::regular;
}

// The text of a symbolic link, as it was made.
struct ReparseData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    ULONG flags; // symbolic links only
    WCHAR path[1];
};
constexpr ULONG symlink_flag_relative = 1;

bool read_link(const fs::path& path, std::wstring& text, bool& relative, std::error_code& ec)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return false;
    }
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool ok = DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &size, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    const auto* data = reinterpret_cast<const ReparseData*>(buffer.data());
    if (!ok || data->tag != IO_REPARSE_TAG_SYMLINK) {
        ec = ok ? std::make_error_code(std::errc::not_supported) : error_of(error);
        return false;
    }
    const WCHAR* names = data->path;
    // The name the user sees is the one the link was made with; the substitute name
    // carries the "\??\" prefix of an absolute target.
    if (data->print_length) {
        text.assign(names + data->print_offset / sizeof(WCHAR), data->print_length / sizeof(WCHAR));
    } else {
        text.assign(names + data->substitute_offset / sizeof(WCHAR), data->substitute_length / sizeof(WCHAR));
        if (text.rfind(L"\\??\\", 0) == 0)
            text.erase(0, 4);
    }
    relative = data->flags & symlink_flag_relative;
    return true;
}

Outcome copy_link(const fs::path& from, DWORD attributes, const fs::path& to, std::error_code& ec)
{
    std::wstring text;
    bool relative = false;
    if (!read_link(from, text, relative, ec))
        return Outcome::refused;
    DWORD flags = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(system_path(to).c_str(), text.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return Outcome::name_taken;
        ec = error_of(error);
        return Outcome::refused;
    }
    return Outcome::done;
}

// The times of a copy, its creation time among them: Explorer shows it as "Date created".
bool set_times(const fs::path& path, const FILETIME& created, const FILETIME& accessed, const FILETIME& written)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = SetFileTime(file, &created, &accessed, &written);
    CloseHandle(file);
    return ok;
}

// Deletes a file even when it is marked read-only, as unlink does elsewhere.
bool delete_file(const fs::path& path)
{
    if (DeleteFileW(system_path(path).c_str()))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != no_attributes && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(system_path(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (DeleteFileW(system_path(path).c_str()))
            return true;
        SetFileAttributesW(system_path(path).c_str(), attributes);
    }
    SetLastError(error);
    return false;
}

// A hidden name in the target folder for a copy under way: ".vlirn-<process>-<random>.part",
// so that a later run can tell whether the run that made it may still be going.
fs::path temporary_beside(const fs::path& target)
{
    static unsigned counter = GetCurrentProcessId() * 7919u + GetTickCount();
    wchar_t name[48];
    swprintf(name, 48, L".vlirn-%lu-%06x.part", static_cast<unsigned long>(GetCurrentProcessId()),
             (++counter * 2654435761u) & 0xFFFFFF);
    return target.parent_path() / name;
}

bool flush_file(const fs::path& path)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

// CopyFileEx reports each chunk it wrote; the caller may stop it there.
DWORD CALLBACK chunk_written(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                             HANDLE, LPVOID data)
{
    auto* state = static_cast<std::pair<const ChunkDone*, std::uint64_t>*>(data);
    const auto now = static_cast<std::uint64_t>(transferred.QuadPart);
    const std::uint64_t chunk = now - state->second;
    state->second = now;
    return chunk == 0 || (*state->first)(chunk) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

// Times and size of an entry as GetFileAttributesEx gives them (links not followed).
SourceState state_of(const WIN32_FILE_ATTRIBUTE_DATA& data)
{
    const auto time = [](const FILETIME& t) { return (std::int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    SourceState state;
    state.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.modified_ns = time(data.ftLastWriteTime);
    state.changed_ns = time(data.ftCreationTime);
    return state;
}

// The copy goes to a hidden temporary beside the target, is flushed, and only then takes
// its name, without replacing anything, written through to the disk.
Outcome copy_regular_file(const fs::path& from, const fs::path& to, Copied& copy, std::error_code& ec,
                          const ChunkDone& chunk_done)
{
    std::pair<const ChunkDone*, std::uint64_t> progress{&chunk_done, 0};
    WIN32_FILE_ATTRIBUTE_DATA source;
    if (!GetFileAttributesExW(system_path(from).c_str(), GetFileExInfoStandard, &source)) {
        ec = last_error();
        return Outcome::refused;
    }
    if (refused_by_test(Call::copy, ec))
        return Outcome::refused;
    if (GetFileAttributesW(system_path(to).c_str()) != no_attributes)
        return Outcome::name_taken;
    fs::path temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = temporary_beside(to);
        progress.second = 0;
        if (CopyFileExW(system_path(from).c_str(), system_path(temporary).c_str(), chunk_done ? chunk_written : nullptr,
                        &progress, nullptr, COPY_FILE_FAIL_IF_EXISTS))
            break;
        const DWORD error = GetLastError();
        if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100)
            continue;
        delete_file(temporary); // a partial copy never stays
        ec = error_of(error);
        return Outcome::refused;
    }
    const auto discard = [&](std::error_code error) {
        ec = error;
        delete_file(temporary);
        return Outcome::refused;
    };
    // CopyFileEx keeps the attributes and the write time; the creation and access times are
    // set here too, before the copy takes its name.
    if (refused_by_test(Call::write, ec) || refused_by_test(Call::attributes, ec) || !set_times(temporary, source.ftCreationTime, source.ftLastAccessTime, source.ftLastWriteTime))
        return discard(ec ? ec : last_error());
    if (refused_by_test(Call::flush, ec) || !flush_file(temporary))
        return discard(ec ? ec : last_error());
    if (refused_by_test(Call::name, ec))
        return discard(ec);
    if (!MoveFileExW(system_path(temporary).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        delete_file(temporary);
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return Outcome::name_taken;
        ec = error_of(error);
        return Outcome::refused;
    }
    copy.content = true;
    copy.bytes = (std::uint64_t(source.nFileSizeHigh) << 32) | source.nFileSizeLow;
    copy.source = state_of(source);
    return Outcome::done;
}

} // namespace

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_)
{
    other.handle_ = -1;
    take_facts(other);
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = -1;
        take_facts(other);
    }
    return *this;
}

Folder open_folder(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::open, ec))
        return {};
    if (followed_kind(path) != Kind::folder) {
        const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
        ec = attributes == no_attributes ? last_error() : std::make_error_code(std::errc::not_a_directory);
        return {};
    }
    return {path, 0};
}

Folder open_subfolder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::open, ec))
        return {};
    const fs::path path = parent.path() / name;
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    if (attributes == no_attributes)
        ec = last_error();
    else if (is_link_attributes(attributes))
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        return {};
    return {path, 0};
}

void list_folder(const Folder& folder, std::vector<Entry>& out, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::list, ec))
        return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(system_path(folder.path() / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            ec = error_of(error);
        return;
    }
    do {
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
            out.push_back({name, followed_kind(folder.path() / name), true});
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            out.push_back({name, Kind::folder, false});
        else
            out.push_back({name, Kind::regular, false});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        ec = error_of(error);
}

bool make_folder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::mkdir, ec))
        return false;
    if (CreateDirectoryW(system_path(parent.path() / name).c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
        ec = is_folder(parent, name) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    else
        ec = error_of(error);
    return false;
}

void made_in(const Folder& made, const Folder& parent)
{
    made.volume_type = parent.volume_type;
    made.keeps_owners = parent.keeps_owners;
    made.renames_exclusively = parent.renames_exclusively;
}

namespace {
bool identity_of(const fs::path& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return ok;
}
} // namespace

bool same_folder(const Folder& a, const Folder& b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identity_of(a.path(), ia) && identity_of(b.path(), ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool is_folder(const Folder& folder, const NativeName& name)
{
    const DWORD attributes = GetFileAttributesW(system_path(folder.path() / name).c_str());
    return attributes != no_attributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link_attributes(attributes);
}

Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec)
{
    if (refused_by_test(Call::rename, ec))
        return ec == std::errc::file_exists ? Outcome::name_taken : Outcome::refused;
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name, in any letter case.
    if (MoveFileExW(system_path(from.path() / name).c_str(), system_path(to.path() / new_name).c_str(), 0))
        return Outcome::done;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return Outcome::name_taken;
    ec = error_of(error);
    return Outcome::refused;
}

Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        Copied& copy, std::error_code& ec, const ChunkDone& chunk_done)
{
    copy = {};
    const fs::path source = from.path() / name, target = to.path() / new_name;
    const DWORD attributes = GetFileAttributesW(system_path(source).c_str());
    if (attributes == no_attributes) {
        ec = last_error();
        return Outcome::refused;
    }
    if (is_link_attributes(attributes)) {
        if (refused_by_test(Call::copy, ec))
            return Outcome::refused;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(system_path(source).c_str(), GetFileExInfoStandard, &data))
            copy.source = state_of(data);
        return copy_link(source, attributes, target, ec);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return Outcome::refused;
    }
    return copy_regular_file(source, target, copy, ec, chunk_done);
}

bool same_volume(const Folder& a, const Folder& b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identity_of(a.path(), ia) && identity_of(b.path(), ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber;
}

EntrySpace entry_space(const Folder& folder, const NativeName& name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(system_path(folder.path() / name).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        EntrySpace space;
        space.special = Special::link;
        return space;
    }
    const std::uint64_t size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {size, size};
}

bool may_read(const Folder& folder, const NativeName& name)
{
    const HANDLE file = CreateFileW(system_path(folder.path() / name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(file);
    return true;
}

bool may_take_from(const Folder& folder)
{
    // A folder's read-only mark does not keep its files in on Windows; a read-only volume does.
    std::wstring root(MAX_PATH + 1, L'\0');
    DWORD flags = 0;
    return !GetVolumePathNameW(system_path(folder.path()).c_str(), root.data(), static_cast<DWORD>(root.size())) ||
           !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           !(flags & FILE_READ_ONLY_VOLUME);
}

VolumeRules volume_rules(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    VolumeRules rules;
    const fs::path path = system_path(folder.path());
    std::wstring root(MAX_PATH + 1, L'\0');
    wchar_t system[MAX_PATH + 1] = {};
    ULARGE_INTEGER available;
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH) ||
        !GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        ec = last_error();
        return rules;
    }
    rules.free_bytes = available.QuadPart;
    if (GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
        rules.unit = std::max<std::uint64_t>(std::uint64_t{sectors_per_cluster} * bytes_per_sector, 1);
    const fs::path kind(system);
    rules.kind = kind.string();
    rules.restricted_names = true; // Windows' own rules, on every volume
    rules.keeps_holes = false;     // copies are written out in full here
    if (rules.kind == "FAT32" || rules.kind == "FAT")
        rules.largest_file = (std::uint64_t{1} << 32) - 1;
    rules.keeps_special = rules.kind != "FAT32" && rules.kind != "FAT" && rules.kind != "exFAT";
    return rules;
}

Outcome name_copy(const Folder&, Copied&, const NativeName&, std::error_code& ec)
{
    // Each copy took its name, flushed, when it was made.
    ec.clear();
    return Outcome::done;
}

void give_times(const Folder&, Copied&, const NativeName&, std::error_code& ec)
{
    // Each copy took its times when it was made: its read-back does not change them.
    ec.clear();
}

std::vector<Listed> names_listed(const Folder&, const std::vector<NativeName>& names, std::error_code& ec)
{
    // Windows keeps a name as it was given, or refuses it.
    ec.clear();
    return std::vector<Listed>(names.size(), Listed::exactly);
}

void drop_copy(const Folder& to, Copied& copy, const NativeName& name)
{
    if (copy.named)
        delete_file(to.path() / name);
}

SourceNow source_now(const Folder& folder, const NativeName& name, const SourceState& was, std::error_code& ec)
{
    ec.clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(system_path(folder.path() / name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SourceNow::gone;
        ec = error_of(error);
        return SourceNow::changed;
    }
    return state_of(data).same_file_as(was) ? SourceNow::same : SourceNow::changed;
}

Compared same_content(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                      std::error_code& ec, const ChunkDone& chunk_done)
{
    ec.clear();
    if (refused_by_test(Call::verify, ec))
        return Compared::copy_unreadable;
    // Unbuffered, the copy is read from the drive rather than from the system's cache; such
    // reads take whole sectors into memory aligned to a page.
    const HANDLE copy = CreateFileW(system_path(to.path() / as).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return Compared::copy_unreadable;
    }
    // Reading it must not change the access time the copy was given.
    FILETIME accessed;
    const bool access_time_known = GetFileTime(copy, nullptr, &accessed, nullptr);
    const HANDLE original = CreateFileW(system_path(from.path() / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (original == INVALID_HANDLE_VALUE) {
        ec = last_error();
        CloseHandle(copy);
        return Compared::original_unreadable;
    }
    // Kept from one file to the next: fresh megabytes for each would cost more than the reads.
    constexpr DWORD chunk = 1 << 20;
    thread_local const std::unique_ptr<char, void (*)(char*)> aligned(
        static_cast<char*>(VirtualAlloc(nullptr, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
        [](char* memory) {
            if (memory)
                VirtualFree(memory, 0, MEM_RELEASE);
        });
    thread_local std::vector<char> theirs(chunk);
    char* ours = aligned.get();
    const auto read_full = [](HANDLE file, char* data, DWORD size, DWORD& got) {
        got = 0;
        while (got < size) {
            DWORD n = 0;
            if (!ReadFile(file, data + got, size - got, &n, nullptr))
                return false;
            if (n == 0)
                break;
            got += n;
        }
        return true;
    };
    Compared result = ours != nullptr ? Compared::same : Compared::copy_unreadable;
    while (result == Compared::same) {
        DWORD a = 0, b = 0;
        if (!read_full(original, theirs.data(), chunk, a)) {
            ec = last_error();
            result = Compared::original_unreadable;
            break;
        }
        if (!read_full(copy, ours, chunk, b)) {
            ec = last_error();
            result = Compared::copy_unreadable;
            break;
        }
        if (a != b || std::memcmp(theirs.data(), ours, a) != 0) {
            result = Compared::differs;
            break;
        }
        if (a == 0)
            break;
        if (chunk_done)
            chunk_done(a);
    }
    if (access_time_known)
        SetFileTime(copy, nullptr, &accessed, nullptr);
    CloseHandle(original);
    CloseHandle(copy);
    return result;
}

// Copies here hold nothing open while they wait.
std::size_t open_file_budget() { return std::size_t{1} << 20; }

bool is_volume_root(const Folder& folder)
{
    wchar_t root[MAX_PATH + 1];
    const std::wstring path = system_path(folder.path());
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1))
        return false;
    std::wstring self = path, top = root;
    while (self.size() > 1 && (self.back() == L'\\' || self.back() == L'/'))
        self.pop_back();
    while (top.size() > 1 && top.back() == L'\\')
        top.pop_back();
    return _wcsicmp(self.c_str(), top.c_str()) == 0;
}

bool has_entry(const Folder& folder, const NativeName& name)
{
    if (GetFileAttributesW(system_path(folder.path() / name).c_str()) != no_attributes)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// A listing here gives no file IDs: identities stay unknown.
std::uint64_t identity_of(const Folder&, const NativeName&) { return 0; }

namespace {
// FILETIME counts 100 ns from 1601; these times count nanoseconds from 1970.
constexpr std::int64_t filetime_at_1970 = 116444736000000000LL;
} // namespace

std::int64_t folder_modified(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
        ec = last_error();
        return 0;
    }
    const std::int64_t ticks = (std::int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return (ticks - filetime_at_1970) * 100;
}

void set_folder_modified(const fs::path& path, std::int64_t modified_ns, std::error_code& ec)
{
    ec.clear();
    const std::int64_t ticks = modified_ns / 100 + filetime_at_1970;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const HANDLE folder = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return;
    }
    if (!SetFileTime(folder, nullptr, nullptr, &written))
        ec = last_error();
    CloseHandle(folder);
}

void flush_volume(const Folder&, std::error_code& ec)
{
    // Each copy was flushed on its own before it took its name.
    ec.clear();
}

bool flush_after_deleting(const Folder&)
{
    // Windows writes a removable drive's changes through to it unless told otherwise.
    return false;
}

bool read_only_volume(const Folder& folder)
{
    wchar_t root[MAX_PATH + 1];
    DWORD flags = 0;
    return GetVolumePathNameW(system_path(folder.path()).c_str(), root, MAX_PATH + 1) &&
           GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) && (flags & FILE_READ_ONLY_VOLUME);
}

bool keeps_short_aliases(const Folder& folder)
{
    wchar_t root[MAX_PATH + 1];
    wchar_t system[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(system_path(folder.path()).c_str(), root, MAX_PATH + 1) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
        return false;
    const std::wstring_view kind(system);
    return kind == L"FAT" || kind == L"FAT32";
}

bool temporary_in_use(const NativeName& name)
{
    // ".vlirn-<process>-<random>.part"; a name of another shape is nobody's any more.
    constexpr std::size_t after_prefix = 7;
    if (!name.starts_with(L".vlirn-"))
        return false; // an alias that a cut left on FAT
    std::size_t end = after_prefix;
    while (end < name.size() && name[end] >= L'0' && name[end] <= L'9')
        ++end;
    if (end == after_prefix || end - after_prefix > 10 || end >= name.size() || name[end] != L'-')
        return false;
    const auto pid = static_cast<DWORD>(std::stoul(name.substr(after_prefix, end - after_prefix)));
    if (pid == GetCurrentProcessId())
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

Folder duplicate(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    return {folder.path(), folder.handle()};
}

// Windows compares a file's creation time, which no other name's deletion changes.
void remove_source(const Folder& folder, const NativeName& name, SourceState&, std::error_code& ec)
{
    remove_entry(folder, name, ec);
}

void remove_entry(const Folder& folder, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::unlink, ec))
        return;
    const fs::path path = folder.path() / name;
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    // A link to a folder is itself removed as a folder.
    const bool folder_link = is_link_attributes(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!(folder_link ? RemoveDirectoryW(system_path(path).c_str()) : delete_file(path)))
        ec = last_error();
}

void remove_folder(const fs::path& path, bool& not_empty, std::error_code& ec)
{
    ec.clear();
    not_empty = false;
    if (refused_by_test(Call::rmdir, ec))
        return;
    if (RemoveDirectoryW(system_path(path).c_str()))
        return;
    const DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY)
        not_empty = true;
    else
        ec = error_of(error);
}

void remove_folder(const Folder& parent, const NativeName& name, bool& not_empty, std::error_code& ec)
{
    remove_folder(parent.path() / name, not_empty, ec);
}

std::size_t max_name_length() { return 255; }

std::chrono::year_month_day local_today()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return std::chrono::year_month_day{std::chrono::year{now.wYear}, std::chrono::month{now.wMonth},
                                       std::chrono::day{now.wDay}};
}

} // namespace platform
