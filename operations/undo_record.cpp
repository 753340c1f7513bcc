// What undo keeps of a run, told by the run as it goes.
#include "undo_record.h"

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;

namespace {

// One spelling per folder: "a/./b/" and "a/b" are the same folder. A ".." stays: "link/.."
// is the folder above the link's target, which only the system can tell. A leading "." stays
// too: a Mix of "." reaches "./sub", which is below "." as "sub" would not be.
fs::path key_of(const fs::path& path)
{
    fs::path key;
    bool leading = true;
    for (const fs::path& part : path) {
        if (leading && part == ".")
            key = part;
        else if (part != "." && !part.empty())
            key /= part;
        leading = false;
    }
    return key.empty() ? path : key;
}

} // namespace

std::uint32_t UndoRecord::folder_index(const fs::path& path)
{
    fs::path key = key_of(path);
    const auto [at, added] = by_path_.try_emplace(key.native(), static_cast<std::uint32_t>(folders_.size()));
    if (added) {
        FolderEntry entry;
        // Below one of the run's folders when its last part is a plain name there.
        const fs::path name = key.filename();
        if (!name.empty() && name != "." && name != ".." && key.has_parent_path()) {
            if (const auto parent = by_path_.find(key.parent_path().native()); parent != by_path_.end())
                entry.parent = parent->second;
        }
        entry.path = std::move(key);
        folders_.push_back(std::move(entry));
    }
    return at->second;
}

void UndoRecord::learn(std::uint32_t index, const Folder& folder)
{
    if (folders_[index].learnt)
        return;
    FolderEntry& entry = folders_[index];
    entry.learnt = true;
    std::error_code ec;
    entry.identity = platform::identity_of(folder, ec);
    if (entry.parent != no_folder)
        return;
    // Reached again by where the system found it, and known by that too: a Mix of "link/.."
    // removes the folder it gathered by its real path.
    entry.real = platform::real_path(folder, ec);
    if (!entry.real.empty())
        by_path_.try_emplace(entry.real.native(), index);
    if (const Folder above = platform::open_parent(folder, ec); !ec)
        entry.above = platform::identity_of(above, ec);
}

std::uint32_t UndoRecord::folder_index(const Folder& folder, std::uint32_t& last, std::shared_ptr<const void>& last_place)
{
    std::shared_ptr<const void> place = folder.place();
    if (last == UINT32_MAX || place != last_place) {
        last = folder_index(folder.path());
        last_place = std::move(place);
        learn(last, folder);
    }
    return last;
}

void UndoRecord::folder_made(const Folder& folder)
{
    const std::uint32_t index = folder_index(folder.path());
    learn(index, folder);
    made_.push_back(index);
}

void UndoRecord::folder_found(const Folder& folder)
{
    const std::uint32_t index = folder_index(folder.path());
    learn(index, folder);
    FolderState& state = folders_[index].state;
    std::error_code ec;
    state.state = platform::folder_state(folder, ec);
    state.known = !ec;
}

void UndoRecord::folder_removed(const fs::path& path) { removed_.push_back(folder_index(path)); }

void UndoRecord::moved(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                        std::uint64_t identity)
{
    Entry entry{};
    entry.from = folder_index(from, last_from_, last_from_place_);
    entry.to = folder_index(to, last_to_, last_to_place_);
    entry.identity = identity;
    const bool renamed = as != name;
    if (names_.size() + name.size() + (renamed ? as.size() : 0) > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many names to keep for taking this run back");
    entry.names_at = static_cast<std::uint32_t>(names_.size());
    entry.name_size = static_cast<std::uint16_t>(name.size());
    names_ += name;
    if (renamed) {
        entry.as_size = static_cast<std::uint16_t>(as.size());
        names_ += as;
    }
    moves_.push_back(entry);
    moved_until_ = platform::birth_clock();
}

void UndoRecord::copy_left(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as)
{
    const std::uint32_t original = folder_index(from.path()), copy = folder_index(to.path());
    learn(original, from);
    learn(copy, to);
    left_.push_back({original, copy, name, as});
}

UndoRecord::Move UndoRecord::move(std::size_t i) const
{
    const Entry& entry = moves_[i];
    return {folders_[entry.from].path, names_.substr(entry.names_at, entry.name_size), folders_[entry.to].path,
            NativeName(new_name(i)), entry.identity};
}
