#pragma once
// What the Linux platform files share: errors, a folder's descriptor, the listing read afresh,
// the no-replace rename, and what is known of a folder's volume.

#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

inline std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// True when a test asked this call to fail; errno then holds the error it chose.
inline bool refused_by_test(Call call)
{
    const int error = injected_fault(call);
    if (error)
        errno = error;
    return error != 0;
}

inline int fd_of(const Folder& folder)
{
    return static_cast<int>(folder.handle());
}

// This boot of the machine, as the first 8 characters of the kernel's boot id: a temporary
// (or a probe) made under another boot belongs to no running run.
inline const std::string& this_boot()
{
    static const std::string boot = [] {
        std::ifstream id("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(id, text);
        text.resize(8, '0');
        for (char& c : text)
            c = std::isxdigit(static_cast<unsigned char>(c)) ? c : '0';
        return text;
    }();
    return boot;
}

// How the folder's listing, read afresh, holds each of `names`.
std::vector<Listed> listed(int dir, const std::vector<NativeName>& names, std::error_code& ec);

// The same, where the volume of `folder` may change names: from the names known of the folder
// where they hold each of `names` exactly, otherwise from its listing read afresh (which they
// then become).
std::vector<Listed> names_known(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec);
// From the listing read afresh, always.
std::vector<Listed> names_now(const Folder& folder, const std::vector<NativeName>& names, std::error_code& ec);
// Whether every driver and share met keeps `name` exactly as it is given, or refuses it.
bool kept_as_given(const NativeName& name);
// What the names known of `folder` learn from this process: `name` given there, borne out
// where it is one kept as given; `name` no longer there; nothing known any more.
void name_given(const Folder& folder, const NativeName& name);
void name_gone(const Folder& folder, const NativeName& name);
void names_unknown(const Folder& folder);

// A rename that never replaces; `exclusive`, when given, remembers for the folder whether its
// volume has a no-replace rename.
Outcome rename_exclusive(int from_fd, const char* name, int to_fd, const char* new_name, Call call, std::error_code& ec,
                         std::optional<bool>* exclusive = nullptr);

// What is known of a folder's volume, asked of the system once a folder.
std::int64_t type_of(const Folder& folder);
bool on_fuse(const Folder& folder);
bool keeps_names(const Folder& folder);
bool times_follow_writes(const Folder& folder);
bool lists_attributes(const Folder& folder);
// Whether a volume of system type `type` keeps a file's holes, writing nothing for them, where
// its copy leaves them out (a FUSE driver's by `kind`, the kind it serves: NTFS for ntfs-3g):
// the check before moving counts the whole size of a file with holes where it does not.
bool keeps_holes(std::int64_t type, DriveKind kind);
// Whether entries made there surely belong to the user of the process that made them: FAT,
// exFAT, NTFS, FUSE drivers and network shares give every entry the mount's or the server's
// owner, and a drive of a kind not known here is taken to as well.
bool owners_as_made(const Folder& folder);
// Whether the volume is one of Linux's own file systems on this machine (ext2-4, XFS, Btrfs,
// tmpfs, F2FS), whose files keep their inode numbers for life, as listings give them, and
// whose births are stamped by this machine's clock.
bool own_numbers(const Folder& folder);

} // namespace platform
