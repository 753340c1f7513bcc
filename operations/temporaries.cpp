// Temporaries that earlier runs left behind: found, removed, kept out of a run's listing.
#include "temporaries.h"

#include "operation_error.h"
#include "temporary_name.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

namespace {

// The folder's files that are not the program's, by size: looked at once for all its
// temporaries, not once a temporary.
using BySize = std::unordered_multimap<std::uint64_t, const NativeName*>;
BySize files_by_size(const Folder& folder, const std::vector<platform::Entry>& listing,
                     const std::function<bool(const NativeName&)>& own)
{
    BySize files;
    for (const platform::Entry& entry : listing)
        if (entry.kind == platform::Kind::regular && !entry.is_link && !own(entry.name))
            files.emplace(platform::entry_space(folder, entry.name).size, &entry.name);
    return files;
}

// A cut in the middle of a rename on FAT or exFAT can leave the new name and the temporary's
// both pointing at one chain of clusters: removing the temporary would free the photo's
// clusters under its real name. A stale temporary with the very bytes of a file beside it is
// taken for such a pair; the drive's repair tool sorts it out, not a move. A temporary that is
// a second name of the file beside it (a kill between linking a copy to its name and removing
// the temporary's, on a drive without unnamed temporaries that keeps hard links: NTFS through
// ntfs-3g) shares nothing: it goes.
bool shares_a_file_beside_it(const Folder& folder, const NativeName& temporary, const BySize& files)
{
    const auto [first, last] = files.equal_range(platform::entry_space(folder, temporary).size);
    for (auto at = first; at != last; ++at) {
        std::error_code ec;
        if (platform::names_of_one_file(folder, temporary, *at->second))
            continue;
        if (platform::same_content(folder, temporary, folder, *at->second, ec) == platform::Compared::same)
            return true;
    }
    return false;
}

} // namespace

std::uint64_t sweep_stale_temporaries(const Folder& folder, std::vector<platform::Entry>& listing,
                                      const std::function<void(const NativeName&, std::error_code)>& kept)
{
    // An 8.3 alias is the program's only on FAT; elsewhere a name of that shape is the user's.
    // The volume is asked once, and only when such a name is there.
    signed char fat = -1;
    const std::function<bool(const NativeName&)> own = [&](const NativeName& name) {
        if (platform::is_own_temporary(name))
            return true;
        if (!platform::cut_alias_shape(name))
            return false;
        if (fat == -1)
            fat = platform::keeps_short_aliases(folder) ? 1 : 0;
        return fat == 1;
    };
    std::uint64_t removed = 0;
    std::optional<BySize> files;
    for (const platform::Entry& entry : listing) {
        if (entry.kind == platform::Kind::folder || !own(entry.name) || platform::temporary_in_use(entry.name))
            continue;
        std::error_code ec;
        if (entry.kind == platform::Kind::regular && !files)
            files = files_by_size(folder, listing, own);
        if (entry.kind == platform::Kind::regular && shares_a_file_beside_it(folder, entry.name, *files))
            ec = shared_clusters();
        else
            platform::remove_entry(folder, entry.name, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            kept(entry.name, ec);
        else
            ++removed;
    }
    std::erase_if(listing, [&own](const platform::Entry& entry) {
        return entry.kind != platform::Kind::folder && own(entry.name);
    });
    return removed;
}

void remove_stale_temporaries(const Folder& folder, std::vector<platform::Entry>& listing)
{
    const std::uint64_t removed =
        sweep_stale_temporaries(folder, listing, [&folder](const NativeName& name, std::error_code ec) {
            throw FolderOperationError(FailedStep::remove_temporary, ec, folder.path() / name);
        });
    if (removed == 0)
        return;
    std::error_code ec;
    platform::flush_volume(folder, ec);
    if (!ec && platform::read_only_volume(folder))
        ec = std::make_error_code(std::errc::read_only_file_system);
    if (ec)
        throw FolderOperationError(FailedStep::remove_temporary, ec, folder.path());
}

void remove_stale_temporaries(const Folder& destination, const std::function<bool(const NativeName&)>& runs_folder,
                              const SubfolderListed& listed)
{
    std::vector<platform::Entry> listing, inside;
    std::error_code ec;
    platform::list_folder(destination, listing, ec);
    if (ec)
        return;
    remove_stale_temporaries(destination, listing);
    for (const platform::Entry& entry : listing) {
        if (entry.kind != platform::Kind::folder || entry.is_link || !runs_folder(entry.name))
            continue;
        const Folder folder = platform::open_subfolder(destination, entry.name, ec);
        inside.clear();
        if (!ec)
            platform::list_folder(folder, inside, ec);
        if (ec)
            continue;
        if (listed)
            listed(entry.name, folder, inside);
        remove_stale_temporaries(folder, inside);
    }
}
