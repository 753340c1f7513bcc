#pragma once
// What the Windows platform files share: errors in errno's terms, long paths, links, deleting
// a read-only file, and a file's identity.

#include "platform.h"

#include <filesystem>
#include <system_error>
#include <windows.h>
#include <winioctl.h>

namespace platform {

constexpr DWORD no_attributes = INVALID_FILE_ATTRIBUTES;

std::error_code error_of(DWORD error);
std::error_code last_error();
// True when a test asked this call to fail; `ec` then holds the error it chose.
bool refused_by_test(Call call, std::error_code& ec);

// `path` in the "\\?\" form, which Win32 calls take as it stands (past MAX_PATH, names with
// trailing dots or blanks, reserved names).
std::filesystem::path system_path(const std::filesystem::path& path);
bool is_link_attributes(DWORD attributes);

// Deletes a file even when it is marked read-only.
bool delete_file(const std::filesystem::path& path);

// `attributes` as SetFileAttributes takes them: "normal" only alone.
inline DWORD settable(DWORD attributes)
{
    attributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// The volume and file ID of what `path` leads to.
bool identity_of(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info);
// The same of a folder, through the handle it is held by (by its path when it is not open).
bool identity_of(const Folder& folder, BY_HANDLE_FILE_INFORMATION& info);

} // namespace platform
