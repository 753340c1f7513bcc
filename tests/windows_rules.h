#pragma once
// Windows' documented rules where Wine is more lenient, made to hold in the Windows test
// programs: a few entries of the program's own import table are replaced at start, so that the
// program's calls (and the C runtime's, for the calls it takes plain paths through) answer as
// Microsoft documents that Windows answers. Each rule quotes the documentation it stands for.
//
// - Unbuffered I/O: "File access sizes, including the optional file offset in the OVERLAPPED
//   structure, if specified, must be for a number of bytes that is an integer multiple of the
//   volume sector size" and "File access buffer addresses for read and write operations should
//   be physical sector-aligned" ("File Buffering"); anything else fails with
//   ERROR_INVALID_PARAMETER. Sectors here are 4,096 bytes, as on drives of 4K native sectors.
// - Reparse points that are no links: files and folders marked with mark_reparse report the
//   attributes and tag Windows gives OneDrive's placeholders, WOF-compressed and deduplicated
//   files ("Reparse Point Tags", "File Attribute Constants"), in every call that reports them.
// - The Read-only mark on folders: Explorer sets it on folders it customises ("You cannot view
//   or change the Read-only or the System attributes of folders in Windows Server 2003, in
//   Windows XP, in Windows Vista or in Windows 7": Explorer uses them to mark customised
//   folders), and NTFS refuses to remove a folder so marked: RemoveDirectoryW answers
//   ERROR_ACCESS_DENIED until the mark is cleared. Wine keeps no such mark on folders at all.
// - MAX_PATH: "In the Windows API ... the maximum length for a path is MAX_PATH, which is
//   defined as 260 characters" unless the path starts "\\?\" or the program opts in with the
//   `longPathAware` manifest setting and the system's LongPathsEnabled key (off by default),
//   while a LongPaths guard lives.
#include <windows.h>

#include <filesystem>
#include <string>

namespace windows_rules {

// Puts the rules in place; every Windows test program calls it once at start.
void install();

// The file or folder at `path` reports `tag` and the attributes given with it (beside
// FILE_ATTRIBUTE_REPARSE_POINT) until it is deleted; the mark moves with its renames.
void mark_reparse(const std::filesystem::path& path, DWORD tag, DWORD attributes);

// The file or folder at `path` reports these attributes too (FILE_ATTRIBUTE_ENCRYPTED, say),
// as mark_reparse does.
void mark_attributes(const std::filesystem::path& path, DWORD attributes);

// While it lives, the volume whose root is `root` says it is of file system `kind` ("FAT32",
// "exFAT"), as a stick or a card would.
class VolumeKind {
public:
    VolumeKind(const std::filesystem::path& root, const std::wstring& kind);
    ~VolumeKind();
    VolumeKind(const VolumeKind&) = delete;
    VolumeKind& operator=(const VolumeKind&) = delete;

private:
    std::wstring root_;
};

// How many calls the unbuffered rule refused since start: a test that means to read unbuffered
// can tell the rule was in force.
unsigned unaligned_refusals();
// How many unbuffered reads and writes the rule let through since start.
unsigned aligned_transfers();

// While it lives, plain paths of MAX_PATH characters or more are refused, as on a Windows
// where long paths are not enabled (the default).
class LongPaths {
public:
    LongPaths();
    ~LongPaths();
    LongPaths(const LongPaths&) = delete;
    LongPaths& operator=(const LongPaths&) = delete;
};

} // namespace windows_rules
