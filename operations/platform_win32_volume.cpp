// Volumes on Windows: which volume a folder lies on, its rules and space, flushes.
#include "platform_win32_p.h"

#include <algorithm>
#include <string_view>

namespace fs = std::filesystem;

namespace platform {

bool same_volume(const Folder& a, const Folder& b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identity_of(a, ia) && identity_of(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber;
}

bool shares_blocks(const Folder&, const Folder&) { return false; }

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
    const fs::path kind(system);
    rules.kind = kind.string();
    rules.restricted_names = true; // Windows' own rules, on every volume
    rules.keeps_holes = false;     // copies are written out in full here
    if (rules.kind == "FAT32" || rules.kind == "FAT")
        rules.largest_file = (std::uint64_t{1} << 32) - 1;
    rules.keeps_special = rules.kind != "FAT32" && rules.kind != "FAT" && rules.kind != "exFAT";
    // A copy of an encrypted file is encrypted too, which only NTFS can be: CopyFileEx refuses
    // it elsewhere (ERROR_ENCRYPTION_FAILED) rather than leave it readable by everybody.
    rules.keeps_encryption = rules.kind == "NTFS";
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

} // namespace platform
