#pragma once
// Temporaries that earlier runs left behind: found, removed, kept out of a run's listing.

#include "platform.h"

#include <cstdint>
#include <functional>
#include <system_error>
#include <vector>

// Removes from `folder` the program's own temporaries (platform::is_own_temporary, and on FAT
// platform::cut_alias_shape) that no running run holds: stale ones, left by a cut, a kill or a drive pulled out. The removals are
// flushed to the drive before the run writes anything there: a later write could otherwise
// take the clusters that a broken temporary on FAT still points at, and a cut could then bring
// the temporary back over them. Every temporary, stale or in use, is also taken out of
// `listing` (the folder's listing), so that none is ever moved as a photo. A removal that
// fails, or a drive that turns read-only meanwhile (FAT's driver does when it meets a broken
// entry), throws FolderOperationError("cannot remove a temporary left by an earlier run"):
// the drive wants checking and repair before anything moves.
void remove_stale_temporaries(const platform::Folder& folder, std::vector<platform::Entry>& listing);
// The same, going on past a temporary that cannot be removed (or that shares a file's bytes,
// then ec is shared_clusters()): each is told to `kept`, and nothing is flushed. Gives how many
// were removed.
std::uint64_t sweep_stale_temporaries(const platform::Folder& folder, std::vector<platform::Entry>& listing,
                                      const std::function<void(const platform::NativeName&, std::error_code)>& kept);
// The same for a destination folder and for those of its subfolders that `runs_folder` says
// earlier runs made (Split's groups, Mix's combined folders: where a run cut short left its
// temporaries); a folder that cannot be listed or opened is left as it is. Each of those
// subfolders' listings is shown to `listed`, when given, before its temporaries go, so that a
// run that needs the names there does not list the folder again.
using SubfolderListed = std::function<void(const platform::NativeName& name, const platform::Folder& folder,
                                           const std::vector<platform::Entry>& listing)>;
void remove_stale_temporaries(const platform::Folder& destination,
                              const std::function<bool(const platform::NativeName&)>& runs_folder,
                              const SubfolderListed& listed = {});
