// Volumes on Windows: which volume a folder lies on, its rules and space, flushes.
#include "platform_win32_p.h"

#include <algorithm>
#include <string_view>

namespace fs = std::filesystem;

namespace platform {

namespace {

// What each kind of drive keeps and refuses on Windows, by the name the system gives its file
// system. Windows' own rules on names hold on every volume, and copies are written out in
// full, holes and all, on every one. A kind has a row of its own; one not listed keeps all
// that a row can say.
struct KindRow {
    DriveKind kind = DriveKind::unnamed;
    const wchar_t* system_name = L"";
    const char* name = ""; // for messages
    bool keeps_special = true; // links (symbolic links and junctions)
    // A copy of an encrypted file is encrypted too, which only NTFS can be: CopyFileEx refuses
    // it elsewhere (ERROR_ENCRYPTION_FAILED) rather than leave it readable by everybody.
    bool keeps_encryption = false;
    // Each file has a number that a rename keeps and that no later file is given (NTFS counts
    // the reuses of the file's record); FAT's and exFAT's come from where the entry lies in its
    // folder and change when it moves.
    bool numbers_last = false;
    bool short_aliases = false; // long names and their 8.3 aliases are entries of their own
    std::uint64_t largest_file = UINT64_MAX;
    std::uint32_t name_entries = 0, units_per_entry = 0; // as VolumeRules says
};
constexpr std::uint64_t fat_largest = (std::uint64_t{1} << 32) - 1;
constexpr KindRow kind_rows[] = {
    {.kind = DriveKind::fat,
     .system_name = L"FAT",
     .name = "FAT",
     .keeps_special = false,
     .short_aliases = true,
     .largest_file = fat_largest,
     .name_entries = 1,
     .units_per_entry = 13},
    {.kind = DriveKind::fat32,
     .system_name = L"FAT32",
     .name = "FAT32",
     .keeps_special = false,
     .short_aliases = true,
     .largest_file = fat_largest,
     .name_entries = 1,
     .units_per_entry = 13},
    {.kind = DriveKind::exfat,
     .system_name = L"exFAT",
     .name = "exFAT",
     .keeps_special = false,
     .name_entries = 2,
     .units_per_entry = 15},
    {.kind = DriveKind::ntfs, .system_name = L"NTFS", .name = "NTFS", .keeps_encryption = true, .numbers_last = true},
};

const KindRow& row_named(std::wstring_view system)
{
    static constexpr KindRow unnamed{};
    for (const KindRow& row : kind_rows)
        if (system == row.system_name)
            return row;
    return unnamed;
}

const KindRow& row_of(DriveKind kind)
{
    for (const KindRow& row : kind_rows)
        if (row.kind == kind)
            return row;
    return row_named(L"");
}

// The name of the file system the folder lies on, by the root of its volume; empty when the
// system cannot tell.
std::wstring system_name_of(const Folder& folder)
{
    wchar_t root[MAX_PATH + 1];
    wchar_t system[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(system_path(folder.path()).c_str(), root, MAX_PATH + 1) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
        return {};
    return system;
}

// The folder's volume's kind, asked once a folder.
DriveKind kind_of(const Folder& folder)
{
    if (!folder.facts.kind)
        folder.facts.kind = row_named(system_name_of(folder)).kind;
    return *folder.facts.kind;
}

} // namespace

bool numbers_last_by_kind(std::wstring_view system)
{
    return row_named(system).numbers_last;
}

namespace {

// The serial number of the volume an open folder lies on, which never changes: asked once.
bool volume_of(const Folder& folder, std::int64_t& serial)
{
    if (folder.facts.device && folder.is_open()) {
        serial = *folder.facts.device;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_information(folder, info))
        return false;
    serial = info.dwVolumeSerialNumber;
    if (folder.is_open())
        folder.facts.device = serial;
    return true;
}

} // namespace

bool same_volume(const Folder& a, const Folder& b)
{
    std::int64_t sa, sb;
    return volume_of(a, sa) && volume_of(b, sb) && sa == sb;
}

bool shares_blocks(const Folder&, const Folder&)
{
    return false;
}

EntrySpace entry_space(const Folder& folder, const NativeName& name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(system_path(folder.path() / name).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    if (is_link(folder.path() / name, data.dwFileAttributes)) {
        EntrySpace space;
        space.special = Special::link;
        return space;
    }
    const std::uint64_t size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    EntrySpace space{size, size};
    space.encrypted = data.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED;
    return space;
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
    const KindRow& row = row_named(system);
    folder.facts.kind = row.kind;
    rules.kind = row.kind;
    // A file system not in the table is named as the system names it ("ReFS").
    rules.kind_name = row.kind == DriveKind::unnamed ? fs::path(system).string() : row.name;
    rules.restricted_names = true; // Windows' own rules, on every volume
    rules.keeps_holes = false; // copies are written out in full here
    rules.largest_file = row.largest_file;
    rules.keeps_special = row.keeps_special;
    rules.keeps_encryption = row.keeps_encryption;
    rules.name_entries = row.name_entries;
    rules.units_per_entry = row.units_per_entry;
    return rules;
}

bool is_volume_root(const Folder& folder)
{
    wchar_t root[MAX_PATH + 1];
    const std::wstring path = system_path(folder.path());
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1))
        return false;
    // Either may come in the "\\?\" form, or not.
    const auto plain = [](std::wstring text) {
        if (text.rfind(L"\\\\?\\", 0) == 0)
            text.erase(0, 4);
        return text;
    };
    std::wstring self = plain(path), top = plain(root);
    // "\\?\C:\" and "C:\" both end as "C:" and compare equal; a lone separator is kept.
    while (self.size() > 1 && (self.back() == L'\\' || self.back() == L'/'))
        self.pop_back();
    while (top.size() > 1 && top.back() == L'\\')
        top.pop_back();
    return _wcsicmp(self.c_str(), top.c_str()) == 0;
}

void flush_volume(const Folder&, std::error_code& ec)
{
    // Each copy was flushed on its own before it took its name.
    ec.clear();
}

void flush_folder(const Folder&, std::error_code& ec)
{
    // Each copy was flushed on its own, and its folder's entry written through.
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
        GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME);
}

bool keeps_short_aliases(const Folder& folder)
{
    return row_of(kind_of(folder)).short_aliases;
}

std::vector<NativeName> names_kept(const Folder&, const std::vector<NativeName>& names, std::error_code& ec)
{
    // Windows lists a name in the very form it was given.
    ec.clear();
    return names;
}

} // namespace platform
