#pragma once
// What the Windows platform files share: errors in errno's terms, long paths, links, deleting
// a read-only file, and a file's identity.

#include "platform.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <windows.h>
#include <winioctl.h>

namespace platform {

constexpr DWORD no_attributes = INVALID_FILE_ATTRIBUTES;

// Errors in errno's terms where errno has one; the rest in Windows' own category, whose
// message is Windows' own text.
std::error_code error_of(DWORD error);
const std::error_category& windows_category();
std::error_code last_error();
// True when a test asked this call to fail; `ec` then holds the error it chose.
bool refused_by_test(Call call, std::error_code& ec);

// `path` in the "\\?\" form, which Win32 calls take as it stands (past MAX_PATH, names with
// trailing dots or blanks, reserved names).
std::filesystem::path system_path(const std::filesystem::path& path);
// A link is a reparse point whose tag is a name surrogate: a symbolic link or a junction. Every
// other reparse point (OneDrive's placeholders, files compressed by WOF, deduplicated files) is
// the file or folder it stands for, and is moved, copied and listed as one.
bool is_link_tag(DWORD tag);
// Whether the entry at `path`, of these attributes (as a call that does not follow links gave
// them), is a link; its tag is asked only of a reparse point.
bool is_link(const std::filesystem::path& path, DWORD attributes);
// The same of what `handle` was opened on, without following it.
bool is_link(HANDLE handle, DWORD attributes);

// Whether an error says another program holds the file open without sharing what the call
// needs, or has locked a part of it.
bool held_by_another(DWORD error);
// `call` (true when it succeeded, GetLastError telling why not) tried again while another
// program holds `file` for a moment, for a few seconds at most, the wait reported
// (report_wait); its last answer, with its error left for GetLastError. robocopy and MSBuild's
// copy wait and try again in the same way.
bool patiently(const std::filesystem::path& file, const std::function<bool()>& call);

// Deletes a file even when it is marked read-only.
bool delete_file(const std::filesystem::path& path);

// `attributes` as SetFileAttributes takes them: "normal" only alone.
inline DWORD settable(DWORD attributes)
{
    attributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Whether the files of a volume whose file system the system names `system` keep their
// numbers through renames, no later file being given one.
bool numbers_last_by_kind(std::wstring_view system);

// The volume and file ID of what `path` leads to.
bool file_information(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info);
// The same of a folder, through the handle it is held by (by its path when it is not open).
bool file_information(const Folder& folder, BY_HANDLE_FILE_INFORMATION& info);

// FILETIME counts 100 ns from 1601; the program's times count nanoseconds from 1970.
constexpr std::int64_t filetime_at_1970 = 116444736000000000LL;
inline std::int64_t nanoseconds_of(const FILETIME& time)
{
    return ((std::int64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) - filetime_at_1970) * 100;
}

} // namespace platform
