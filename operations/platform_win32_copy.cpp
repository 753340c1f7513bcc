// Copies on Windows: a file through a flushed hidden temporary, links, the read-back, the program's temporaries.
#include "platform_compare.h"
#include "platform_win32_p.h"
#include "temporary_name.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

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
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    const HANDLE file = CreateFileW(system_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = SetFileTime(file, &created, &accessed, &written);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

// A hidden name in the target folder for a copy under way, whose process lets a later run
// tell whether the run that made it may still be going.
fs::path temporary_beside(const fs::path& target)
{
    static unsigned counter = GetCurrentProcessId() * 7919u + GetTickCount();
    char random[16];
    std::snprintf(random, sizeof random, "%06x", (++counter * 2654435761u) & 0xFFFFFF);
    return target.parent_path() / temporary_name(GetCurrentProcessId(), {}, random);
}

bool flush_file(const fs::path& path)
{
    const HANDLE file =
        CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

// CopyFileEx reports each chunk it wrote; the caller may stop it there.
DWORD CALLBACK chunk_written(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                             HANDLE, HANDLE, LPVOID data)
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
    SourceState state;
    state.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.modified_ns = nanoseconds_of(data.ftLastWriteTime);
    state.changed_ns = nanoseconds_of(data.ftCreationTime);
    return state;
}

// The copy goes to a hidden temporary beside the target, is flushed, and only then takes
// its name, without replacing anything, written through to the disk.
Outcome copy_regular_file(const fs::path& from, const fs::path& to, Copied& copy, std::error_code& ec,
                          const ChunkDone& chunk_done)
{
    ec.clear();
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
        if (patiently(from, [&] {
                progress.second = 0;
                return CopyFileExW(system_path(from).c_str(), system_path(temporary).c_str(),
                                   chunk_done ? chunk_written : nullptr, &progress, nullptr,
                                   COPY_FILE_FAIL_IF_EXISTS) != 0;
            }))
            break;
        const DWORD error = GetLastError();
        if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100)
            continue;
        delete_file(temporary); // a partial copy never stays
        ec = error_of(error);
        return Outcome::refused;
    }
    // From here the temporary is this copy's: it goes on every way out but its naming.
    struct RemovedUnlessNamed {
        const fs::path& temporary;
        bool named = false;
        ~RemovedUnlessNamed()
        {
            if (!named)
                delete_file(temporary);
        }
    } partial{temporary};
    const auto discard = [&](std::error_code error) {
        ec = error;
        return Outcome::refused;
    };
    // Each error is taken from the very call that failed, never one left by an earlier step.
    const auto failed = [&](Call call, const auto& step) {
        if (refused_by_test(call, ec))
            return true;
        if (step())
            return false;
        ec = last_error();
        return true;
    };
    // The size is known once the copy is there, whether or not the system reported its
    // chunks: what it left unreported counts now, and a stop asked meanwhile takes effect.
    const std::uint64_t size = (std::uint64_t(source.nFileSizeHigh) << 32) | source.nFileSizeLow;
    if (chunk_done && size > progress.second && !chunk_done(size - progress.second))
        return discard(std::make_error_code(std::errc::operation_canceled));
    // CopyFileEx gives the copy the source's attributes, the read-only mark among them, which
    // would refuse the flush below its write handle. While it waits, the copy is hidden (a
    // leading dot hides nothing on Windows) and writable; it takes the source's attributes
    // just before its name.
    const fs::path waiting_path = system_path(temporary);
    DWORD attributes = no_attributes;
    if (failed(Call::attributes, [&] {
            attributes = GetFileAttributesW(waiting_path.c_str());
            return attributes != no_attributes &&
                SetFileAttributesW(waiting_path.c_str(),
                                   settable((attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | FILE_ATTRIBUTE_HIDDEN));
        }))
        return discard(ec);
    // CopyFileEx keeps the write time; the creation and access times are set here too, before
    // the copy takes its name.
    if (failed(Call::write, [&] {
            return set_times(temporary, source.ftCreationTime, source.ftLastAccessTime, source.ftLastWriteTime);
        }))
        return discard(ec);
    if (failed(Call::flush, [&] { return flush_file(temporary); }))
        return discard(ec);
    // The source's own, not the temporary's: a name with a leading dot counts as hidden on
    // some systems (Wine), and the copy would keep that.
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (failed(Call::name,
               [&] { return SetFileAttributesW(waiting_path.c_str(), settable(source.dwFileAttributes & kept)) != 0; }))
        return discard(ec);
    if (!MoveFileExW(system_path(temporary).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return Outcome::name_taken;
        ec = error_of(error);
        return Outcome::refused;
    }
    partial.named = true;
    copy.content = true;
    copy.bytes = size;
    copy.source = state_of(source);
    return Outcome::done;
}

} // namespace

Outcome copy_no_replace(const Folder& from, const NativeName& name, const Folder& to, const NativeName& new_name,
                        Copied& copy, std::error_code& ec, const ChunkDone& chunk_done, const Attributes*)
{
    copy = {};
    const fs::path source = from.path() / name, target = to.path() / new_name;
    const DWORD attributes = GetFileAttributesW(system_path(source).c_str());
    if (attributes == no_attributes) {
        ec = last_error();
        return Outcome::refused;
    }
    if (is_link(source, attributes)) {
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

bool read_ahead(const Folder&, const NativeName&)
{
    return false;
}

Compared same_content(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                      std::error_code& ec, const ChunkDone& chunk_done, bool)
{
    ec.clear();
    if (refused_by_test(Call::verify, ec))
        return Compared::copy_unreadable;
    // Unbuffered, the copy is read from the drive rather than from the system's cache; such
    // reads take whole sectors into memory aligned to a page.
    HANDLE copy =
        CreateFileW(system_path(to.path() / as).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A read-only copy may refuse the right to set its times (Wine does, for an ordinary
    // user): it is read all the same, and its access time left to the system.
    if (copy == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        copy = CreateFileW(system_path(to.path() / as).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return Compared::copy_unreadable;
    }
    // Reading it must not change the access time the copy was given.
    FILETIME accessed;
    const bool access_time_known = GetFileTime(copy, nullptr, &accessed, nullptr);
    HANDLE original = INVALID_HANDLE_VALUE;
    patiently(from.path() / name, [&] {
        original =
            CreateFileW(system_path(from.path() / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return original != INVALID_HANDLE_VALUE;
    });
    if (original == INVALID_HANDLE_VALUE) {
        ec = last_error();
        CloseHandle(copy);
        return Compared::original_unreadable;
    }
    // Kept from one file to the next: fresh megabytes for each would cost more than the reads.
    constexpr DWORD chunk = 1 << 20;
    thread_local const std::unique_ptr<char, void (*)(char*)> aligned(
        static_cast<char*>(VirtualAlloc(nullptr, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)), [](char* memory) {
            if (memory)
                VirtualFree(memory, 0, MEM_RELEASE);
        });
    thread_local std::vector<char> theirs(chunk);
    char* ours = aligned.get();
    // The original, through the cache, is read until the chunk is full or the file ends.
    const auto read_original = [&]() -> std::int64_t {
        DWORD got = 0;
        while (got < chunk) {
            DWORD n = 0;
            if (!ReadFile(original, theirs.data() + got, chunk - got, &n, nullptr)) {
                ec = last_error();
                return -1;
            }
            if (n == 0)
                break;
            got += n;
        }
        return got;
    };
    // The copy, unbuffered, only in whole sectors at whole-sector offsets into memory aligned
    // to a page: each read asks for the rest of the chunk (a whole number of sectors of any
    // drive, whose sectors are powers of two up to 4,096 bytes), and a read that ends within
    // a sector is the file's end, after which nothing more is asked.
    const auto read_copy = [&](bool& ended) -> std::int64_t {
        DWORD got = 0;
        while (got < chunk) {
            DWORD n = 0;
            if (!ReadFile(copy, ours + got, chunk - got, &n, nullptr)) {
                ec = last_error();
                return -1;
            }
            got += n;
            if (n == 0 || n % 4096 != 0) {
                ended = true;
                break;
            }
        }
        return got;
    };
    const Compared result = ours != nullptr
        ? compare_chunks(read_original, read_copy, theirs.data(), ours, chunk, chunk_done)
        : Compared::copy_unreadable;
    if (access_time_known)
        SetFileTime(copy, nullptr, &accessed, nullptr);
    CloseHandle(original);
    CloseHandle(copy);
    return result;
}

// Copies here hold nothing open while they wait.
std::size_t open_file_budget()
{
    return std::size_t{1} << 20;
}

bool temporary_in_use(const NativeName& name)
{
    // A name of another shape is nobody's any more.
    const std::optional<std::uint64_t> maker = temporary_process(name, {});
    if (!maker || *maker > 0xFFFFFFFFu)
        return false;
    const auto pid = static_cast<DWORD>(*maker);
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

// Windows compares a file's creation time, which no other name's deletion changes.
void remove_source(const Folder& folder, const NativeName& name, SourceState&, std::error_code& ec)
{
    remove_entry(folder, name, ec);
}

std::optional<SourceState> other_name_now(const Folder& folder, const NativeName& name, const SourceState& was)
{
    std::error_code ec;
    if (source_now(folder, name, was, ec) != SourceNow::same)
        return std::nullopt;
    return was;
}

} // namespace platform
