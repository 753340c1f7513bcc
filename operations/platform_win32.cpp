// Folders on Windows: opening, listing, making, renaming without replacing, removing.
#include "platform_win32_p.h"
#include "operation_error.h"

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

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
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    // Another program holds the file open without sharing it, or has locked a part of it.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_REQUEST_ABORTED:
        return ECANCELED;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    // A drive taken out or failing: a stick pulled, a card reader emptied, bad sectors.
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
        return ENODEV;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
        return EIO;
    // A share whose server went away.
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_NET_RESP:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_CONNECTION_ABORTED:
        return static_cast<int>(std::errc::not_connected);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME:
        return static_cast<int>(std::errc::too_many_symbolic_link_levels);
    default:
        return 0; // said in Windows' own words
    }
}

// The errors no errno names, each with Windows' own text for it, in the system's language.
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override
    {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        std::wstring words = length && text ? std::wstring(text, length) : std::wstring();
        if (text)
            LocalFree(text);
        while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' '))
            words.pop_back();
        const std::string number = "Windows error " + std::to_string(static_cast<unsigned>(code));
        return words.empty() ? number : text_of(fs::path(words)) + " (" + number + ")";
    }
};

// What a path leads to, links followed; `other` when it leads nowhere.
Kind followed_kind(const fs::path& path)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Kind::other;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return Kind::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::regular;
}

} // namespace

const std::error_category& windows_category()
{
    static const WindowsCategory category;
    return category;
}

std::error_code error_of(DWORD error)
{
    const int number = errno_of(error);
    return number ? std::error_code(number, std::generic_category())
                  : std::error_code(static_cast<int>(error), windows_category());
}
std::error_code last_error()
{
    return error_of(GetLastError());
}

// True when a test asked this call to fail; `ec` then holds the error it chose.
bool refused_by_test(Call call, std::error_code& ec)
{
    const int error = injected_fault(call);
    if (error)
        ec = {error, std::generic_category()};
    return error != 0;
}

// Every path goes to the system in the "\\?\" form, which it takes as it stands: paths past
// MAX_PATH (260) are refused otherwise, and a plain path loses a name's trailing dots and
// blanks ("photo." opens "photo") and turns reserved names ("con.jpg", "aux.txt", "nul",
// "COM1.jpg") into devices. Files of such names come from cameras' cards, Linux and Macs;
// through this form they are moved like any other. The form wants a full path with
// backslashes and no "." or ".." parts, made here without the system's own completion, which
// would strip those dots and blanks again.
fs::path system_path(const fs::path& path)
{
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0 || text.empty())
        return path;
    fs::path full = path;
    std::error_code ec;
    if (!path.has_root_directory()) {
        // Relative, or relative to a drive's own current folder ("D:photos").
        full = path.has_root_name() ? fs::absolute(path.root_name(), ec) / path.relative_path()
                                    : fs::current_path(ec) / path;
    } else if (!path.has_root_name()) {
        // "\photos": on the current drive.
        full = fs::current_path(ec).root_name() / path;
    }
    if (ec)
        return path;
    std::wstring normal = full.lexically_normal().make_preferred().native();
    if (normal.rfind(L"\\\\", 0) == 0) // \\server\share
        return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

bool is_link_tag(DWORD tag)
{
    return IsReparseTagNameSurrogate(tag);
}

bool is_link(HANDLE handle, DWORD attributes)
{
    if (attributes == no_attributes || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    FILE_ATTRIBUTE_TAG_INFO info{};
    // A reparse point whose tag cannot be read is taken for a link, never followed.
    return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
        !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_link_tag(info.ReparseTag);
}

bool is_link(const fs::path& path, DWORD attributes)
{
    if (attributes == no_attributes || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Opened as itself, which neither follows a link nor asks OneDrive for a file's content.
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    const bool link = is_link(file, attributes);
    CloseHandle(file);
    return link;
}

bool held_by_another(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool patiently(const fs::path& file, const std::function<bool()>& call)
{
    if (call())
        return true;
    DWORD error = GetLastError();
    if (!held_by_another(error)) {
        SetLastError(error);
        return false;
    }
    report_wait(file, true);
    // A viewer, a sync client or a virus scanner lets go within a second or two.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(hold_patience().count());
    DWORD pause = 50;
    bool done = false;
    while (!done && held_by_another(error) && GetTickCount64() < until) {
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 400);
        done = call();
        error = done ? ERROR_SUCCESS : GetLastError();
    }
    report_wait(file, false);
    SetLastError(error);
    return done;
}

// Deletes a file even when it is marked read-only, as unlink does elsewhere.
bool delete_file(const fs::path& path)
{
    if (patiently(path, [&] { return DeleteFileW(system_path(path).c_str()) != 0; }))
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

namespace {
// A folder is held open for as long as a run works in it, without sharing the right to
// delete: while it is held nobody can rename it, remove it or put a link or a junction in its
// place, so the paths the calls here are made with keep naming the folder that was checked
// (NTFS also refuses to rename a folder above one held open). The right to list makes the
// handle count in those checks; one with only rights to attributes is passed over by them.
constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD folder_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE handle_of(const Folder& folder)
{
    return reinterpret_cast<HANDLE>(folder.handle());
}

// Why an entry of these attributes cannot be held as a folder: a link or junction when links
// are not followed (ELOOP), anything but a folder (ENOTDIR); nothing when it can. `link` says
// whether it is a link.
std::error_code not_a_folder(DWORD attributes, bool link, bool follow)
{
    if (!follow && link)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

// Opens and holds the folder at `path`; a link or junction there is followed only when
// `follow`.
Folder hold_folder(const fs::path& path, bool follow, std::error_code& ec)
{
    const HANDLE handle =
        CreateFileW(system_path(path).c_str(), folder_access, folder_sharing, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file another program holds without sharing reading cannot be opened to be looked
        // at: what it is, its attributes still say.
        const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
        if (attributes != no_attributes)
            ec = not_a_folder(attributes, !follow && is_link(path, attributes), follow);
        if (!ec)
            ec = error_of(error);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info;
    ec = GetFileInformationByHandle(handle, &info)
        ? not_a_folder(info.dwFileAttributes, !follow && is_link(handle, info.dwFileAttributes), follow)
        : last_error();
    if (ec) {
        CloseHandle(handle);
        return {};
    }
    return {path, reinterpret_cast<std::intptr_t>(handle)};
}

void close_folder(std::intptr_t handle)
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace

void Folder::close_handle(std::intptr_t handle) noexcept
{
    close_folder(handle);
}

Folder open_folder(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::open, ec))
        return {};
    // The folder the user gave: a link or junction to it is their choice, and followed.
    return hold_folder(path, true, ec);
}

Folder open_subfolder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::open, ec))
        return {};
    Folder folder = hold_folder(parent.path() / name, false, ec);
    // On its parent's volume: a volume mounted in a folder is a reparse point, never entered.
    if (folder.is_open())
        folder.facts = parent.facts;
    return folder;
}

namespace {
// Whether the files on the folder's volume keep their numbers, as its kind says (NTFS's do).
bool numbers_last(const Folder& folder)
{
    if (!folder.facts.numbers_last) {
        wchar_t system[MAX_PATH + 1] = {};
        folder.facts.numbers_last = folder.is_open() &&
            GetVolumeInformationByHandleW(handle_of(folder), nullptr, 0, nullptr, nullptr, nullptr, system,
                                          MAX_PATH + 1) &&
            numbers_last_by_kind(system);
    }
    return *folder.facts.numbers_last;
}

// One entry as a listing gives it.
void add_entry(const Folder& folder, NativeName name, DWORD attributes, DWORD reparse_tag, std::vector<Entry>& out)
{
    if (name == L"." || name == L"..")
        return;
    // A junction is a link to a folder as a symbolic link is: never entered as a folder of
    // the tree, never emptied or removed as one.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(reparse_tag)) {
        const Kind kind = followed_kind(folder.path() / name);
        out.push_back({std::move(name), kind, true});
    } else {
        out.push_back({std::move(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::regular, false});
    }
}
} // namespace

namespace {
// The listing by the folder's path, without numbers.
void list_by_path(const Folder& folder, std::vector<Entry>& out, std::error_code& ec)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(system_path(folder.path() / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            ec = error_of(error);
        return;
    }
    do
        add_entry(folder, found.cFileName, found.dwFileAttributes, found.dwReserved0, out);
    while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        ec = error_of(error);
}

// What a file system answers when it cannot list by a handle, or not with file numbers.
bool cannot_list_so(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_LEVEL || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}
} // namespace

void list_folder(const Folder& folder, std::vector<Entry>& out, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::list, ec))
        return;
    // Through the folder held, opened again as the very same folder: the folder listed is the
    // one checked, and the listing gives each file's number. A handle of its own for each
    // listing, since Wine reads a folder once a handle and lists what it read then again.
    const HANDLE listed = folder.is_open()
        ? ReOpenFile(handle_of(folder), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS)
        : INVALID_HANDLE_VALUE;
    if (listed == INVALID_HANDLE_VALUE && (!folder.is_open() || cannot_list_so(GetLastError()))) {
        list_by_path(folder, out, ec); // the held folder's path names it still
        return;
    }
    if (listed == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return;
    }
    struct Closed {
        HANDLE handle;
        ~Closed() { CloseHandle(handle); }
    } closed{listed};
    const bool numbered = numbers_last(folder);
    const std::size_t first = out.size();
    constexpr DWORD buffer_bytes = 64 * 1024;
    const std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[buffer_bytes / sizeof(std::uint64_t)]);
    for (FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;; part = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(listed, part, buffer.get(), buffer_bytes)) {
            const DWORD error = GetLastError();
            if (part == FileIdBothDirectoryRestartInfo && cannot_list_so(error)) {
                out.resize(first);
                list_by_path(folder, out, ec);
            } else if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
                ec = error_of(error);
            }
            return;
        }
        for (const auto* at = reinterpret_cast<const unsigned char*>(buffer.get());;) {
            const auto& found = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::size_t before = out.size();
            // A reparse point's tag is given where its extended attributes' size would be.
            add_entry(folder, NativeName(found.FileName, found.FileNameLength / sizeof(wchar_t)), found.FileAttributes,
                      found.EaSize, out);
            if (numbered && out.size() > before)
                out.back().identity = static_cast<std::uint64_t>(found.FileId.QuadPart);
            if (found.NextEntryOffset == 0)
                break;
            at += found.NextEntryOffset;
        }
    }
}

MadeFolder make_and_open_folder(const Folder& parent, const NativeName& name, IfFound if_found, std::error_code& ec)
{
    ec.clear();
    MadeFolder result;
    if (refused_by_test(Call::mkdir, ec))
        return result;
    DWORD error = ERROR_SUCCESS;
    if (parent.is_open()) {
        // Made beneath the parent's handle and opened by the same call: the handle is on the
        // very folder made, held from then on.
        UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                            static_cast<USHORT>(name.size() * sizeof(wchar_t)), const_cast<PWSTR>(name.c_str())};
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, handle_of(parent), nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE made = INVALID_HANDLE_VALUE;
        const NTSTATUS status = NtCreateFile(
            &made, folder_access, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, folder_sharing, FILE_CREATE,
            FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
            nullptr, 0);
        if (status >= 0) {
            result.made = Made::made;
            if (refused_by_test(Call::open, ec)) {
                CloseHandle(made);
                return result;
            }
            result.folder = Folder(parent.path() / name, reinterpret_cast<std::intptr_t>(made));
            result.folder.facts = parent.facts;
            return result;
        }
        error = RtlNtStatusToDosError(status);
    } else if (CreateDirectoryW(system_path(parent.path() / name).c_str(), nullptr)) {
        // Held from here on: a link or a junction put there since it was made is refused, and
        // the name counts as taken.
        result.made = Made::made;
        result.folder = open_subfolder(parent, name, ec);
        if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
            ec = std::make_error_code(std::errc::file_exists);
        if (ec)
            result.folder = Folder();
        return result;
    } else {
        error = GetLastError();
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        ec = error_of(error);
        return result;
    }
    if (!is_folder(parent, name)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return result;
    }
    result.made = Made::found;
    if (if_found == IfFound::taken)
        ec = std::make_error_code(std::errc::file_exists);
    else
        result.folder = open_subfolder(parent, name, ec);
    return result;
}

bool file_information(const fs::path& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return ok;
}

bool file_information(const Folder& folder, BY_HANDLE_FILE_INFORMATION& info)
{
    return folder.is_open() ? GetFileInformationByHandle(handle_of(folder), &info)
                            : file_information(folder.path(), info);
}

bool same_folder(const Folder& a, const Folder& b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_information(a, ia) && file_information(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
        ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

FolderKey folder_key(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_information(folder, info)) {
        ec = last_error();
        return {};
    }
    return FolderKey{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool is_folder(const Folder& folder, const NativeName& name)
{
    const DWORD attributes = GetFileAttributesW(system_path(folder.path() / name).c_str());
    return attributes != no_attributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !is_link(folder.path() / name, attributes);
}

Outcome rename_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                          std::error_code& ec)
{
    if (refused_by_test(Call::rename, ec))
        return ec == std::errc::file_exists ? Outcome::name_taken : Outcome::refused;
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name, in any letter case.
    const fs::path source = from.path() / name;
    if (patiently(source, [&] {
            return MoveFileExW(system_path(source).c_str(), system_path(to.path() / new_name).c_str(), 0) != 0;
        }))
        return Outcome::done;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return Outcome::name_taken;
    ec = error_of(error);
    return Outcome::refused;
}

namespace {
// What opening `name` as a move opens it says: to read it, and to delete it once copied. A
// file another program holds is waited for, once: asked again at once (the check asks whether
// it may be read, then whether it is in use), the answer of that wait stands.
DWORD open_as_a_move(const Folder& folder, const NativeName& name)
{
    thread_local fs::path found_held;
    const fs::path path = folder.path() / name;
    HANDLE file = INVALID_HANDLE_VALUE;
    const auto open = [&] {
        file = CreateFileW(system_path(path).c_str(), GENERIC_READ | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return file != INVALID_HANDLE_VALUE;
    };
    const bool opened = path == found_held ? open() : patiently(path, open);
    const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
    found_held = held_by_another(error) ? path : fs::path();
    if (opened)
        CloseHandle(file);
    return error;
}
} // namespace

bool in_use(const Folder& folder, const NativeName& name)
{
    return held_by_another(open_as_a_move(folder, name));
}

bool files_may_be_held()
{
    return true;
}

bool may_read(const Folder& folder, const NativeName& name)
{
    // A file that another program holds open without sharing it (a viewer, an editor) refuses
    // to be read or deleted, and would stop the run part way.
    const DWORD error = open_as_a_move(folder, name);
    return error != ERROR_ACCESS_DENIED && !held_by_another(error);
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

std::vector<Listed> names_listed(const Folder&, const std::vector<NativeName>& names, std::error_code& ec)
{
    // Windows keeps a name as it was given, or refuses it.
    ec.clear();
    return std::vector<Listed>(names.size(), Listed::exactly);
}

bool has_entry(const Folder& folder, const NativeName& name)
{
    if (GetFileAttributesW(system_path(folder.path() / name).c_str()) != no_attributes)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The program makes no hard links on Windows: a temporary is renamed to its name.
bool names_of_one_file(const Folder&, const NativeName&, const NativeName&)
{
    return false;
}

std::uint64_t file_number_of(const Folder& folder, const NativeName& name)
{
    if (!numbers_last(folder))
        return 0;
    const HANDLE file = CreateFileW(system_path(folder.path() / name).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return known ? (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

namespace {

// The marks a program may set on a folder; the rest (a folder's own, a link's, compression's,
// encryption's) the system keeps.
constexpr DWORD settable_marks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
} // namespace

FolderState folder_state(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    BY_HANDLE_FILE_INFORMATION data;
    if (!file_information(folder, data)) {
        ec = last_error();
        return {};
    }
    const std::int64_t ticks =
        (std::int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    FolderState state;
    state.modified_ns = (ticks - filetime_at_1970) * 100;
    state.marks = data.dwFileAttributes & settable_marks;
    // As the C runtime gives a folder's: all, or all but writing under the Read-only mark.
    state.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? fs::perms(0555) : fs::perms::all;
    return state;
}

// The held folder opened again, as the very same folder, with the right to set its time and
// marks together.
void set_folder_state(const Folder& folder, const FolderState& state, std::error_code& ec)
{
    ec.clear();
    const HANDLE handle =
        ReOpenFile(handle_of(folder), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return;
    }
    FILE_BASIC_INFO info{};
    info.LastWriteTime.QuadPart = state.modified_ns / 100 + filetime_at_1970;
    // No marks at all is written as the plain folder's own; 0 would leave them as they are.
    info.FileAttributes = (state.marks & settable_marks) ? (state.marks & settable_marks) : FILE_ATTRIBUTE_DIRECTORY;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info))
        ec = last_error();
    CloseHandle(handle);
}

Identity identity_of(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_information(folder, info)) {
        ec = last_error();
        return {};
    }
    Identity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

std::int64_t born_of(const Folder&, const NativeName&)
{
    return 0;
}

std::int64_t birth_clock()
{
    return 0;
}

// The system's own name for the held folder, links and ".." resolved; without "\\?\" when the
// path is an ordinary one, as the user would write it.
fs::path real_path(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    Folder held;
    const Folder* at = &folder;
    if (!folder.is_open()) {
        held = hold_folder(folder.path(), true, ec);
        if (ec)
            return {};
        at = &held;
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle_of(*at), name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            ec = last_error();
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n + 1);
    }
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + name.substr(8);
    if (name.rfind(L"\\\\?\\", 0) == 0)
        return name.substr(4);
    return name;
}

Folder open_parent(const Folder& folder, std::error_code& ec)
{
    std::error_code ignored;
    const fs::path real = real_path(folder, ignored);
    return open_folder((real.empty() ? folder.path() : real).parent_path(), ec);
}

bool entry_at(const fs::path& path, bool follow)
{
    const fs::path at = system_path(path);
    if (!follow)
        return GetFileAttributesW(at.c_str()) != no_attributes ||
            (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
    // Opened for its attributes only, which no other program's sharing refuses.
    const HANDLE file =
        CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME &&
        error != ERROR_BAD_NETPATH && error != ERROR_BAD_NET_NAME && error != ERROR_INVALID_DRIVE &&
        error != ERROR_NOT_READY && error != ERROR_CANT_RESOLVE_FILENAME;
}

bool is_link_path(const fs::path& path)
{
    const fs::path at = system_path(path);
    return is_link(at, GetFileAttributesW(at.c_str()));
}

Folder duplicate(const Folder& folder, std::error_code& ec)
{
    ec.clear();
    if (!folder.is_open()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return {};
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(folder), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        ec = last_error();
        return {};
    }
    return {folder.path(), reinterpret_cast<std::intptr_t>(copy)};
}

void remove_entry(const Folder& folder, const NativeName& name, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::unlink, ec))
        return;
    const fs::path path = folder.path() / name;
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    // A link to a folder is itself removed as a folder.
    const bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) && is_link(path, attributes);
    if (!(folder_link ? RemoveDirectoryW(system_path(path).c_str()) : delete_file(path)))
        ec = last_error();
}

Removed remove_folder(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    if (refused_by_test(Call::rmdir, ec))
        return Removed::failed;
    const fs::path at = system_path(path);
    if (RemoveDirectoryW(at.c_str()))
        return Removed::removed;
    DWORD error = GetLastError();
    // Explorer marks the folders it customised (and Camera Roll, Screenshots) Read-only, and
    // NTFS removes no folder so marked: the mark is cleared for the removal, and put back if
    // the folder stays. Undo makes the folder again with its marks.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(at.c_str()) : no_attributes;
    if (attributes != no_attributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(at.c_str(),
                           settable(attributes & ~DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY}))) {
        if (RemoveDirectoryW(at.c_str()))
            return Removed::removed;
        error = GetLastError();
        SetFileAttributesW(at.c_str(), settable(attributes & ~DWORD{FILE_ATTRIBUTE_DIRECTORY}));
    }
    if (error == ERROR_DIR_NOT_EMPTY)
        return Removed::not_empty;
    ec = error_of(error);
    return Removed::failed;
}

Removed remove_folder(const Folder& parent, const NativeName& name, std::error_code& ec)
{
    return remove_folder(parent.path() / name, ec);
}

NameLimit name_limit(const Folder&)
{
    return {255, true}; // and a name's units are UTF-16's here
}

std::chrono::year_month_day local_today()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return std::chrono::year_month_day{std::chrono::year{now.wYear}, std::chrono::month{now.wMonth},
                                       std::chrono::day{now.wDay}};
}

} // namespace platform
