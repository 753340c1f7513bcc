// Windows' documented rules, held in the test program by replacing entries of its import table.
#include "windows_rules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <type_traits>
#include <mutex>
#include <set>
#include <string>

namespace windows_rules {

namespace {

// Modulus for the size, buffer address and offset tests in whole_sectors: 8,192 bytes at offset
// 4,096 pass, 512 bytes at offset 0 do not.
constexpr std::size_t sector = 4096;

// Counted by whole_sectors alone, and only for handles in the unbuffered set; atomic because the
// counting happens outside kept().lock.
std::atomic<unsigned> refused{0}, let_through{0};
// A count and not a flag, so that LongPaths guards can overlap: with two alive it is 2, and ending
// one leaves 1, which still enforces the limit.
std::atomic<int> long_paths_strict{0};
// Whether any mark was ever set: until then no call needs its path looked up.
std::atomic<bool> any_marks{false};

// What the rules keep: the unbuffered handles, the search handles' folders, the marks.
struct Kept {
    // Guards the containers below. It is not recursive: code that holds it must not call marked,
    // tag_of, set_folder_mark, carry_marks, unbuffered or volume_kind, which take it themselves.
    std::mutex lock;
    // Handles opened with FILE_FLAG_NO_BUFFERING, from their successful opening until
    // close_handle.
    std::set<HANDLE> unbuffered;
    // A search reports bare file names, so find_next needs the folder that find_first worked out
    // from the pattern.
    std::map<HANDLE, std::wstring> searches;
    struct Reparse {
        // A tag of zero means the mark adds attributes only, without FILE_ATTRIBUTE_REPARSE_POINT.
        DWORD tag, attributes;
    };
    std::map<std::wstring, Reparse> reparse;
    // Keys from key_of. A folder listed here reports Read-only, and remove_directory refuses it.
    std::set<std::wstring> read_only_folders;
    std::map<std::wstring, std::wstring> volume_kinds; // by root, as "s:"
};
Kept& kept()
{
    static Kept* const state = new Kept; // never destroyed: calls may come during exit
    return *state;
}

// The replaced entries' own functions.
struct Originals {
    // The replacements must call through these pointers: the plain name would go through the
    // program's patched import slot and lead back into the replacement. `real` has static storage,
    // so each pointer starts null, which replace and install's fill rely on to tell an empty entry
    // from a filled one.
    decltype(&CreateFileW) create_file;
    decltype(&ReOpenFile) reopen_file;
    decltype(&CloseHandle) close_handle;
    decltype(&ReadFile) read_file;
    decltype(&WriteFile) write_file;
    decltype(&GetFileAttributesW) get_attributes;
    decltype(&GetFileAttributesExW) get_attributes_ex;
    decltype(&SetFileAttributesW) set_attributes;
    decltype(&FindFirstFileExW) find_first;
    decltype(&FindNextFileW) find_next;
    decltype(&FindClose) find_close;
    decltype(&GetFileInformationByHandle) get_information;
    decltype(&GetFileInformationByHandleEx) get_information_ex;
    decltype(&SetFileInformationByHandle) set_information;
    decltype(&RemoveDirectoryW) remove_directory;
    decltype(&DeleteFileW) delete_file;
    decltype(&MoveFileExW) move_file;
    decltype(&CreateDirectoryW) create_directory;
    decltype(&CopyFileExW) copy_file;
    decltype(&GetVolumeInformationW) volume_information;
    decltype(&GetVolumeInformationByHandleW) volume_information_by_handle;
    int (*wstat64)(const wchar_t*, struct _stat64*);
    // The mode is a fixed third parameter here, so that wopen can hand on what it was given.
    int (*wopen)(const wchar_t*, int, int);
    FILE* (*wfopen)(const wchar_t*, const wchar_t*);
    int (*wmkdir)(const wchar_t*);
    int (*wchmod)(const wchar_t*, int);
    intptr_t (*wfindfirst64)(const wchar_t*, struct _wfinddata64_t*);
} real;

// The key a path is kept under: full, without "\\?\", backslashes, lower case, no trailing
// separator.
std::wstring key_of(std::wstring path)
{
    // Tested before the shorter prefix, which would match too and leave "UNC\server\share". Here
    // "\\?\UNC\server\share" becomes "\\server\share", the same key as the plain spelling gives.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path = path.substr(4);
    else {
        // Only plain paths are resolved against the current directory, with "." and ".." worked
        // out. The call returns the length without the terminator, or the size needed when the
        // buffer is too small, hence the upper bound; when it fails, the path goes on as it was
        // given.
        wchar_t full[32768];
        const DWORD n = GetFullPathNameW(path.c_str(), 32768, full, nullptr);
        if (n > 0 && n < 32768)
            path.assign(full, n);
    }
    // Marks are looked up by exact string comparison, so the case and the kind of slash have to be
    // evened out on both sides.
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
    // The limit of 3 keeps the separator of a drive root: "c:\data\" becomes "c:\data", but "c:\"
    // stays.
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The final path comes back with the "\\?\" prefix, which the other overload strips, so a handle
// and a name for the same file meet at one key. Gives an empty key when the path cannot be had,
// which marked takes as no mark.
std::wstring key_of(HANDLE handle)
{
    wchar_t name[32768];
    const DWORD n = GetFinalPathNameByHandleW(handle, name, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n > 0 && n < 32768 ? key_of(std::wstring(name, n)) : std::wstring();
}

// Expects a folder key without a trailing separator: "c:\data" and "A.TXT" give "c:\data\a.txt".
// The length is a parameter because names in FILE_ID_BOTH_DIR_INFO carry no terminator.
std::wstring child_key(const std::wstring& folder, const wchar_t* name, std::size_t length)
{
    std::wstring key = folder + L"\\";
    for (std::size_t i = 0; i < length; ++i)
        key += static_cast<wchar_t>(towlower(name[i]));
    return key;
}

// What a path's marks add to the attributes the file system gave.
DWORD marked(const std::wstring& key, DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has every bit set and means failure, so it must pass through
    // untouched.
    if (!any_marks.load() || attributes == INVALID_FILE_ATTRIBUTES || key.empty())
        return attributes;
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    // Bits are only ever added; what the file system reported stays.
    if (const auto found = k.reparse.find(key); found != k.reparse.end())
        attributes |= (found->second.tag ? DWORD{FILE_ATTRIBUTE_REPARSE_POINT} : 0) | found->second.attributes;
    // The mark counts only while the file system itself says the path is a directory: 0x10 becomes
    // 0x11.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && k.read_only_folders.count(key))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// Takes a path or a handle, and key_of's overloads do the rest. Testing any_marks first spares the
// path lookup, which marked alone could not, since it needs the key already made.
template <typename Where> DWORD marked_at(Where where, DWORD attributes)
{
    return any_marks.load() ? marked(key_of(where), attributes) : attributes;
}

// Callers ask only once FILE_ATTRIBUTE_REPARSE_POINT is set; `given`, the file system's own value,
// stands when the path has no entry.
DWORD tag_of(const std::wstring& key, DWORD given)
{
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    const auto found = k.reparse.find(key);
    return found != k.reparse.end() ? found->second.tag : given;
}

// A folder's Read-only mark as a program sets it: kept here, since Wine keeps none.
void set_folder_mark(const std::wstring& key, bool read_only)
{
    Kept& k = kept();
    // Set even when a mark is being cleared, and never reset, so from here on each replacement
    // looks its paths up.
    any_marks = true;
    std::lock_guard guard(k.lock);
    if (read_only)
        k.read_only_folders.insert(key);
    else
        k.read_only_folders.erase(key);
}

// Marks under `from` (itself included) move to `to`; gone when `to` is empty.
void carry_marks(const std::wstring& from, const std::wstring& to)
{
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    // Three answers: nothing when the key lies outside `from`, an empty string when the mark is to
    // be dropped, otherwise the new key.
    const auto moved = [&](const std::wstring& key) -> std::optional<std::wstring> {
        if (key == from)
            return to;
        // The separator test keeps siblings apart: with `from` as "c:\old", the key "c:\old\x"
        // matches and becomes "c:\new\x" for a `to` of "c:\new", while "c:\older" is left alone.
        if (key.size() > from.size() && key.rfind(from, 0) == 0 && key[from.size()] == L'\\')
            return to.empty() ? to : to + key.substr(from.size());
        return std::nullopt;
    };
    // Renamed entries gather in a separate map, since adding them to the one being walked could
    // bring them round again in the same loop. erase returns the next iterator, so the loop
    // advances by itself only when nothing was removed.
    std::map<std::wstring, Kept::Reparse> reparse;
    for (auto it = k.reparse.begin(); it != k.reparse.end();) {
        if (const auto key = moved(it->first)) {
            if (!key->empty())
                reparse[*key] = it->second;
            it = k.reparse.erase(it);
        } else {
            ++it;
        }
    }
    k.reparse.merge(reparse);
    // The same two steps for the folder marks.
    std::set<std::wstring> folders;
    for (auto it = k.read_only_folders.begin(); it != k.read_only_folders.end();) {
        if (const auto key = moved(*it)) {
            if (!key->empty())
                folders.insert(*key);
            it = k.read_only_folders.erase(it);
        } else {
            ++it;
        }
    }
    k.read_only_folders.merge(folders);
}

// A plain path the system would refuse for its length while long paths are not enabled.
bool too_long(const wchar_t* path, std::size_t limit = MAX_PATH)
{
    // A null path goes on to the real function, which gives its own answer; move_file counts on
    // this for a null target.
    if (long_paths_strict.load() == 0 || path == nullptr)
        return false;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0)
        return false;
    // Measures the text as given, without resolving it. MAX_PATH counts the terminator, so 259
    // characters pass and 260 are refused.
    return std::wcslen(path) >= limit;
}

// Returns the caller's own failure value, as these differ: INVALID_HANDLE_VALUE,
// INVALID_FILE_ATTRIBUTES or FALSE.
template <typename Result> Result refuse_path(Result result)
{
    SetLastError(ERROR_PATH_NOT_FOUND);
    return result;
}

bool unbuffered(HANDLE handle)
{
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    return k.unbuffered.count(handle) != 0;
}

// Whether an unbuffered transfer keeps to whole sectors: its size, its buffer, its offset.
bool whole_sectors(HANDLE handle, const void* buffer, DWORD size, LPOVERLAPPED overlapped)
{
    // Ordinary handles pass without being counted, so aligned_transfers speaks of unbuffered ones
    // only.
    if (!unbuffered(handle))
        return true;
    std::uint64_t offset = 0;
    if (overlapped) {
        // The offset comes in two 32-bit halves: OffsetHigh 1 and Offset 0 mean 4,294,967,296.
        offset = (std::uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    } else {
        // Without an OVERLAPPED the transfer starts at the file pointer, read here by a move of
        // zero bytes that leaves it in place. If that query fails, the offset counts as 0.
        LARGE_INTEGER now{};
        if (SetFilePointerEx(handle, LARGE_INTEGER{}, &now, FILE_CURRENT))
            offset = static_cast<std::uint64_t>(now.QuadPart);
    }
    // One misaligned value is enough: 4,096 bytes into an aligned buffer at offset 512 are
    // refused. A size of 0 counts as aligned.
    if (size % sector || reinterpret_cast<std::uintptr_t>(buffer) % sector || offset % sector) {
        ++refused;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ++let_through;
    return true;
}

// The replacements.

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model)
{
    // Checked before the real call, so a refused path never creates or truncates a file.
    if (too_long(name))
        return refuse_path(INVALID_HANDLE_VALUE);
    const HANDLE handle = real.create_file(name, access, share, security, disposition, flags, model);
    if (handle != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_NO_BUFFERING)) {
        // Recorded only for a handle that was really opened; read_file and write_file find it
        // through whole_sectors.
        std::lock_guard guard(kept().lock);
        kept().unbuffered.insert(handle);
    }
    return handle;
}

// The flags of this call alone decide: a reopened handle does not inherit the unbuffered rule from
// `original`.
HANDLE WINAPI reopen_file(HANDLE original, DWORD access, DWORD share, DWORD flags)
{
    const HANDLE handle = real.reopen_file(original, access, share, flags);
    if (handle != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_NO_BUFFERING)) {
        std::lock_guard guard(kept().lock);
        kept().unbuffered.insert(handle);
    }
    return handle;
}

BOOL WINAPI close_handle(HANDLE handle)
{
    {
        // Forgotten before the real close. Once closed, the same handle value may be given to
        // another thread's create_file, and a later erase would remove that new entry. The inner
        // block also frees the lock before the system call.
        std::lock_guard guard(kept().lock);
        kept().unbuffered.erase(handle);
    }
    return real.close_handle(handle);
}

BOOL WINAPI read_file(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    // whole_sectors has already set the last error; the count is zeroed so the caller does not
    // read a stale one. `got` may be null, as is usual with overlapped calls.
    if (!whole_sectors(handle, buffer, size, overlapped)) {
        if (got)
            *got = 0;
        return FALSE;
    }
    return real.read_file(handle, buffer, size, got, overlapped);
}

BOOL WINAPI write_file(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD put, LPOVERLAPPED overlapped)
{
    // As in read_file: nothing reaches the file, and the count says so.
    if (!whole_sectors(handle, buffer, size, overlapped)) {
        if (put)
            *put = 0;
        return FALSE;
    }
    return real.write_file(handle, buffer, size, put, overlapped);
}

DWORD WINAPI get_attributes(LPCWSTR name)
{
    if (too_long(name))
        return refuse_path(INVALID_FILE_ATTRIBUTES);
    const DWORD attributes = real.get_attributes(name);
    // A failure returns at once, before key_of makes further system calls that could change the
    // last error.
    return attributes == INVALID_FILE_ATTRIBUTES ? attributes : marked_at(name, attributes);
}

BOOL WINAPI get_attributes_ex(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    if (too_long(name))
        return refuse_path(FALSE);
    if (!real.get_attributes_ex(name, level, data))
        return FALSE;
    // The cast holds for GetFileExInfoStandard, the level that fills this structure.
    auto* info = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
    info->dwFileAttributes = marked_at(name, info->dwFileAttributes);
    return TRUE;
}

BOOL WINAPI set_attributes(LPCWSTR name, DWORD attributes)
{
    if (too_long(name))
        return refuse_path(FALSE);
    // Asks the real function, since only the directory bit matters here and marks never add it by
    // themselves.
    const DWORD now = real.get_attributes(name);
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) {
        // Wine would turn the mark into permission bits, or drop it: kept here instead.
        const DWORD rest = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        // When Read-only was the only bit asked for, nothing is left, and FILE_ATTRIBUTE_NORMAL
        // stands for "no attributes".
        if (!real.set_attributes(name, rest ? rest : FILE_ATTRIBUTE_NORMAL))
            return FALSE;
        // Comes after the real call succeeded, so a failed one leaves the mark as it was. Setting
        // attributes without Read-only clears the mark.
        set_folder_mark(key_of(name), attributes & FILE_ATTRIBUTE_READONLY);
        return TRUE;
    }
    return real.set_attributes(name, attributes);
}

// Shared by find_first and find_next. Attributes go first, because a mark may be what turns the
// entry into a reparse point; dwReserved0 holds the tag only for those.
void mark_found(const std::wstring& folder, WIN32_FIND_DATAW& found)
{
    const std::wstring key = child_key(folder, found.cFileName, std::wcslen(found.cFileName));
    found.dwFileAttributes = marked(key, found.dwFileAttributes);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        found.dwReserved0 = tag_of(key, found.dwReserved0);
}

HANDLE WINAPI find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                         LPVOID filter, DWORD flags)
{
    if (too_long(pattern))
        return refuse_path(INVALID_HANDLE_VALUE);
    const HANDLE handle = real.find_first(pattern, level, data, search, filter, flags);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    // Only the folder part is kept: "C:\Data\*.txt" becomes "c:\data\*.txt", then "c:\data". With
    // no separator at all, find_last_of gives npos, and std::min turns that into an erase of
    // nothing.
    std::wstring folder = key_of(pattern);
    folder.erase(std::min(folder.size(), folder.find_last_of(L'\\')));
    // The first entry arrives with the handle, so it is marked here. This has to come before the
    // lock below, which mark_found takes itself.
    mark_found(folder, *static_cast<WIN32_FIND_DATAW*>(data));
    std::lock_guard guard(kept().lock);
    kept().searches[handle] = folder;
    return handle;
}

BOOL WINAPI find_next(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    if (!real.find_next(handle, data))
        return FALSE;
    std::wstring folder;
    {
        // The folder is copied out in its own block, so the lock is free again when mark_found
        // needs it.
        std::lock_guard guard(kept().lock);
        folder = kept().searches[handle];
    }
    mark_found(folder, *data);
    return TRUE;
}

BOOL WINAPI find_close(HANDLE handle)
{
    {
        // Dropped before the real close for the same reason as in close_handle: the handle value
        // may be reused at once.
        std::lock_guard guard(kept().lock);
        kept().searches.erase(handle);
    }
    return real.find_close(handle);
}

BOOL WINAPI get_information(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (!real.get_information(handle, info))
        return FALSE;
    info->dwFileAttributes = marked_at(handle, info->dwFileAttributes);
    return TRUE;
}

BOOL WINAPI get_information_ex(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS part, LPVOID data, DWORD size)
{
    if (!real.get_information_ex(handle, part, data, size))
        return FALSE;
    // Only these classes have attributes adjusted; for the rest the system's answer stands.
    switch (part) {
    case FileBasicInfo: {
        auto* info = static_cast<FILE_BASIC_INFO*>(data);
        info->FileAttributes = marked_at(handle, info->FileAttributes);
        break;
    }
    case FileAttributeTagInfo: {
        auto* info = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data);
        const std::wstring key = key_of(handle);
        // `marked` runs before the tag is looked up, since its result decides whether there is a
        // tag to report.
        info->FileAttributes = marked(key, info->FileAttributes);
        if (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            info->ReparseTag = tag_of(key, info->ReparseTag);
        break;
    }
    case FileIdBothDirectoryInfo:
    case FileIdBothDirectoryRestartInfo: {
        const std::wstring folder = key_of(handle);
        // Entries vary in length and are chained: NextEntryOffset is the distance in bytes from
        // one entry's start to the next, and 0 marks the last. The real call succeeded, so there
        // is at least one entry to read.
        for (auto* at = static_cast<unsigned char*>(data);;) {
            auto& found = *reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(at);
            // FileNameLength is in bytes: 10 means 5 characters.
            const std::wstring key = child_key(folder, found.FileName, found.FileNameLength / sizeof(wchar_t));
            found.FileAttributes = marked(key, found.FileAttributes);
            // A reparse point's tag is given where its extended attributes' size would be.
            if (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                found.EaSize = tag_of(key, found.EaSize);
            if (found.NextEntryOffset == 0)
                break;
            at += found.NextEntryOffset;
        }
        break;
    }
    default:
        break;
    }
    return TRUE;
}

BOOL WINAPI set_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS part, LPVOID data, DWORD size)
{
    if (part == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        // Works on a copy, so the caller's structure keeps the Read-only bit it was given.
        FILE_BASIC_INFO info = *static_cast<FILE_BASIC_INFO*>(data);
        BY_HANDLE_FILE_INFORMATION now;
        // Zero attributes in this class mean "leave them as they are", so such a call, often one
        // that sets times only, must not touch the mark.
        if (info.FileAttributes != 0 && real.get_information(handle, &now) &&
            (now.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const bool read_only = info.FileAttributes & FILE_ATTRIBUTE_READONLY;
            info.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
            // Taking Read-only out may leave zero, which would now read as "no change" and keep
            // the old attributes; the directory bit avoids that.
            if (info.FileAttributes == 0)
                info.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            if (!real.set_information(handle, part, &info, sizeof info))
                return FALSE;
            set_folder_mark(key_of(handle), read_only);
            return TRUE;
        }
    }
    return real.set_information(handle, part, data, size);
}

BOOL WINAPI remove_directory(LPCWSTR name)
{
    if (too_long(name))
        return refuse_path(FALSE);
    // An empty key means no mark was ever set, and skips both the refusal and the clean-up below.
    const std::wstring key = any_marks.load() ? key_of(name) : std::wstring();
    {
        // This block ends before carry_marks, which takes the same lock.
        std::lock_guard guard(kept().lock);
        if (!key.empty() && kept().read_only_folders.count(key)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (!real.remove_directory(name))
        return FALSE;
    // Drops the marks of the folder and of anything below it, so a new folder of the same name
    // starts without them.
    if (!key.empty())
        carry_marks(key, {});
    return TRUE;
}

BOOL WINAPI delete_file(LPCWSTR name)
{
    if (too_long(name))
        return refuse_path(FALSE);
    if (!real.delete_file(name))
        return FALSE;
    // An empty target makes carry_marks drop the file's marks.
    if (any_marks.load())
        carry_marks(key_of(name), {});
    return TRUE;
}

BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (too_long(from) || too_long(to))
        return refuse_path(FALSE);
    if (!real.move_file(from, to, flags))
        return FALSE;
    // For a moved folder the marks of its contents follow too. A null `to`, by which MoveFileExW
    // asks for deletion, turns into an empty key and drops them.
    if (any_marks.load())
        carry_marks(key_of(from), to ? key_of(to) : std::wstring());
    return TRUE;
}

BOOL WINAPI create_directory(LPCWSTR name, LPSECURITY_ATTRIBUTES security)
{
    // "the default string size limit for paths of 248 characters" (CreateDirectoryW)
    if (too_long(name, MAX_PATH - 12))
        return refuse_path(FALSE);
    return real.create_directory(name, security);
}

BOOL WINAPI copy_file(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD flags)
{
    // Only the length rule applies; marks stay with the source and are not given to the copy.
    if (too_long(from) || too_long(to))
        return refuse_path(FALSE);
    return real.copy_file(from, to, progress, data, cancel, flags);
}

// The file system's name a test gave the volume of `key`, if any.
std::optional<std::wstring> volume_kind(const std::wstring& key)
{
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    // A root matches when the key begins with it, so any path or handle on the volume will do. The
    // first match in key order wins.
    for (const auto& [root, kind] : k.volume_kinds)
        if (key.rfind(root, 0) == 0)
            return kind;
    return std::nullopt;
}

void give_kind(const std::optional<std::wstring>& kind, LPWSTR system, DWORD size)
{
    // Strictly greater, to leave room for the terminator: "FAT32" needs a buffer of 6. In a
    // smaller one the system's own answer stays.
    if (kind && system && size > kind->size()) {
        std::copy(kind->begin(), kind->end(), system);
        system[kind->size()] = L'\0';
    }
}

BOOL WINAPI volume_information(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD longest,
                               LPDWORD flags, LPWSTR system, DWORD system_size)
{
    if (!real.volume_information(root, name, name_size, serial, longest, flags, system, system_size))
        return FALSE;
    // With a null root there is no path to look up, so the system's answer stands.
    if (root)
        give_kind(volume_kind(key_of(root)), system, system_size);
    return TRUE;
}

BOOL WINAPI volume_information_by_handle(HANDLE handle, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD longest,
                                         LPDWORD flags, LPWSTR system, DWORD system_size)
{
    if (!real.volume_information_by_handle(handle, name, name_size, serial, longest, flags, system, system_size))
        return FALSE;
    give_kind(volume_kind(key_of(handle)), system, system_size);
    return TRUE;
}

// The C runtime's calls take plain paths, and give them to the same Win32 calls.
int wstat64(const wchar_t* name, struct _stat64* data)
{
    // Checked here because a runtime in a DLL of its own calls Win32 through its own import table,
    // which replace does not touch. The runtime reports errors in errno, not through SetLastError.
    if (too_long(name)) {
        errno = ENOENT;
        return -1;
    }
    return real.wstat64(name, data);
}
int wopen(const wchar_t* name, int flags, int mode)
{
    if (too_long(name)) {
        errno = ENOENT;
        return -1;
    }
    return real.wopen(name, flags, mode);
}
FILE* wfopen(const wchar_t* name, const wchar_t* mode)
{
    if (too_long(name)) {
        errno = ENOENT;
        return nullptr;
    }
    return real.wfopen(name, mode);
}
int wmkdir(const wchar_t* name)
{
    // The same limit of 248 as create_directory.
    if (too_long(name, MAX_PATH - 12)) {
        errno = ENOENT;
        return -1;
    }
    return real.wmkdir(name);
}
int wchmod(const wchar_t* name, int mode)
{
    if (too_long(name)) {
        errno = ENOENT;
        return -1;
    }
    return real.wchmod(name, mode);
}
intptr_t wfindfirst64(const wchar_t* pattern, struct _wfinddata64_t* data)
{
    // Only the pattern's length is ruled on; the entries found are passed on without marks.
    if (too_long(pattern)) {
        errno = ENOENT;
        return -1;
    }
    return real.wfindfirst64(pattern, data);
}

// Points the program's import of `function` at `replacement`; gives the function it named
// before, or nothing when the program does not import it.
template <typename Function> void replace(const char* function, Function replacement, Function& original)
{
    // A null name gives the program's own image, so other modules keep their imports. Offsets in
    // the headers count from this base.
    auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The list of libraries ends with an entry whose Name is zero.
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name;
         ++library) {
        // The loader overwrites FirstThunk with addresses, while OriginalFirstThunk keeps the
        // names. Both arrays run in parallel, so the position of a name is also the position of
        // its slot.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0)
                continue;
            DWORD protection = 0;
            // Import slots may lie in read-only pages, so the page is opened for the write and
            // then given its former protection back.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            // Kept before the slot is changed, so the replacement has somewhere to forward from
            // its first call. The search goes on after a match, and the test for null stops a
            // second slot from overwriting the first original.
            if (!original)
                original = reinterpret_cast<Function>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // VirtualProtect fails without a place for the old value, so `protection` serves as
            // both; what it receives here is not used.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
}

} // namespace

// Has to run before the handles it should rule on are opened: one opened earlier is not in the
// unbuffered set, so its transfers go unchecked.
void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        replace("CreateFileW", &create_file, real.create_file);
        replace("ReOpenFile", &reopen_file, real.reopen_file);
        replace("CloseHandle", &close_handle, real.close_handle);
        replace("ReadFile", &read_file, real.read_file);
        replace("WriteFile", &write_file, real.write_file);
        replace("GetFileAttributesW", &get_attributes, real.get_attributes);
        replace("GetFileAttributesExW", &get_attributes_ex, real.get_attributes_ex);
        replace("SetFileAttributesW", &set_attributes, real.set_attributes);
        replace("FindFirstFileExW", &find_first, real.find_first);
        replace("FindNextFileW", &find_next, real.find_next);
        replace("FindClose", &find_close, real.find_close);
        replace("GetFileInformationByHandle", &get_information, real.get_information);
        replace("GetFileInformationByHandleEx", &get_information_ex, real.get_information_ex);
        replace("SetFileInformationByHandle", &set_information, real.set_information);
        replace("RemoveDirectoryW", &remove_directory, real.remove_directory);
        replace("DeleteFileW", &delete_file, real.delete_file);
        replace("MoveFileExW", &move_file, real.move_file);
        replace("CreateDirectoryW", &create_directory, real.create_directory);
        replace("CopyFileExW", &copy_file, real.copy_file);
        replace("GetVolumeInformationW", &volume_information, real.volume_information);
        replace("GetVolumeInformationByHandleW", &volume_information_by_handle, real.volume_information_by_handle);
        replace("_wstat64", &wstat64, real.wstat64);
        replace("_wopen", &wopen, real.wopen);
        replace("_wfopen", &wfopen, real.wfopen);
        replace("_wmkdir", &wmkdir, real.wmkdir);
        replace("_wchmod", &wchmod, real.wchmod);
        replace("_wfindfirst64", &wfindfirst64, real.wfindfirst64);
        // The few the replacements call themselves, if the program happens not to import them.
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        // Fills only what replace left null. GetProcAddress reads the library's exports, not the
        // program's import table, so it gives the real function even after the patching above.
        const auto fill = [&](auto& slot, const char* name) {
            if (!slot)
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                    reinterpret_cast<void*>(GetProcAddress(kernel, name)));
        };
        // For instance, set_attributes calls real.get_attributes first, even in a program that
        // only ever sets attributes.
        fill(real.get_attributes, "GetFileAttributesW");
        fill(real.get_information, "GetFileInformationByHandle");
        fill(real.set_attributes, "SetFileAttributesW");
        fill(real.set_information, "SetFileInformationByHandle");
        fill(real.close_handle, "CloseHandle");
    });
}

void mark_reparse(const std::filesystem::path& path, DWORD tag, DWORD attributes)
{
    Kept& k = kept();
    any_marks = true;
    std::lock_guard guard(k.lock);
    // The file need not exist yet, as the key is made from the text alone. A relative path is
    // resolved against the current directory of this moment, and a second mark on the same path
    // replaces the first.
    k.reparse[key_of(path.native())] = {tag, attributes};
}

void mark_attributes(const std::filesystem::path& path, DWORD attributes)
{
    // A zero tag keeps FILE_ATTRIBUTE_REPARSE_POINT out of what `marked` adds.
    mark_reparse(path, 0, attributes);
}

// Holds the finished key, so the destructor erases the same entry even if the current directory
// has changed since. There is one entry per root, so use one guard at a time for each.
VolumeKind::VolumeKind(const std::filesystem::path& root, const std::wstring& kind) : root_(key_of(root.native()))
{
    std::lock_guard guard(kept().lock);
    kept().volume_kinds[root_] = kind;
}

VolumeKind::~VolumeKind()
{
    std::lock_guard guard(kept().lock);
    kept().volume_kinds.erase(root_);
}

unsigned unaligned_refusals()
{
    // Counts from program start and is never reset; a test compares values from before and after
    // its own work.
    return refused.load();
}
unsigned aligned_transfers()
{
    return let_through.load();
}

LongPaths::LongPaths()
{
    // Applies to the whole process, other threads included, until the last guard ends.
    ++long_paths_strict;
}
LongPaths::~LongPaths()
{
    --long_paths_strict;
}

} // namespace windows_rules
