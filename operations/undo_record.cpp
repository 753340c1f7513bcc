// What undo keeps of a run, told by the run as it goes.
#include "undo_record.h"

#include <algorithm>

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

// One text for a set of attributes, by which equal sets are found.
std::string key_of(const platform::Attributes& attributes)
{
    std::string key;
    for (const std::optional<std::uint32_t>& each : {attributes.mode, attributes.owner, attributes.group}) {
        const std::uint32_t value = each.value_or(0);
        key += each ? '+' : '-';
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return key + attributes.extended;
}

} // namespace

std::uint32_t UndoRecord::folder_index(const fs::path& path)
{
    fs::path key = key_of(path);
    if (const auto known = by_path_.find(key.native()); known != by_path_.end())
        return known->second;
    // Below one of the run's folders when its last part is a plain name there.
    const fs::path name = key.filename();
    if (!name.empty() && name != "." && name != ".." && key.has_parent_path()) {
        if (const auto parent = by_path_.find(key.parent_path().native()); parent != by_path_.end()) {
            const std::uint32_t index = child_index(parent->second, name.native());
            by_path_.try_emplace(key.native(), index);
            return index;
        }
    }
    const auto index = static_cast<std::uint32_t>(folders_.size());
    by_path_.try_emplace(key.native(), index);
    FolderEntry entry;
    entry.root = static_cast<std::uint32_t>(roots_.size());
    roots_.push_back({std::move(key), {}, {}});
    folders_.push_back(std::move(entry));
    return index;
}

std::uint32_t UndoRecord::child_index(std::uint32_t parent, const NativeName& name)
{
    const auto [at, added] = by_name_.try_emplace(ChildKey{parent, name}, static_cast<std::uint32_t>(folders_.size()));
    if (added) {
        FolderEntry entry;
        entry.parent = parent;
        entry.name = name;
        folders_.push_back(std::move(entry));
    }
    return at->second;
}

std::uint32_t UndoRecord::folder_index(const Folder& folder)
{
    using Place = Folder::Place;
    if (!folder.place())
        return folder_index(folder.path());
    // Up to the nearest place the run's folders were met by; a folder reached by name below it
    // is its child. One below none of them is known by its path, as the run gave it.
    std::vector<std::shared_ptr<Place>> below;
    std::uint32_t index = no_folder;
    for (std::shared_ptr<Place> at = folder.place(); at; at = at->parent) {
        if (const auto known = by_place_.find(at.get()); known != by_place_.end()) {
            index = known->second.second;
            break;
        }
        below.push_back(at);
    }
    // Only the places nearest the folder are kept, and only so many: the next folder the run
    // tells of is mostly this one's child or sibling. One met by a path stays.
    constexpr std::size_t kept_near = 64, kept_most = 4096;
    if (by_place_.size() > kept_most)
        std::erase_if(by_place_, [](const auto& held) { return held.second.first->parent != nullptr; });
    if (index == no_folder) {
        index = folder_index(folder.path());
        by_place_.try_emplace(folder.place().get(), folder.place(), index);
        return index;
    }
    for (std::size_t at = below.size(); at-- > 0;) {
        index = child_index(index, below[at]->name);
        if (at < kept_near)
            by_place_.try_emplace(below[at].get(), below[at], index);
    }
    return index;
}

fs::path UndoRecord::folder(std::uint32_t index) const
{
    std::vector<const NativeName*> names;
    for (; folders_[index].parent != no_folder; index = folders_[index].parent)
        names.push_back(&folders_[index].name);
    fs::path path = roots_[folders_[index].root].path;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path /= **name;
    return path;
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
    RootEntry& root = roots_[entry.root];
    root.real = platform::real_path(folder, ec);
    if (!root.real.empty()) {
        by_path_.try_emplace(root.real.native(), index);
        learn_volume_top(folder, root.real);
    }
    if (const Folder above = platform::open_parent(folder, ec); !ec)
        root.above = platform::identity_of(above, ec);
}

void UndoRecord::learn_volume_top(const Folder& folder, const fs::path& real)
{
    const auto add = [this](const fs::path& top) {
        if (std::find(volume_tops_.begin(), volume_tops_.end(), top) == volume_tops_.end())
            volume_tops_.push_back(top);
    };
    if (platform::is_volume_root(folder)) {
        add(real);
        return;
    }
    // Split's groups share the folder above them: it is walked up from once.
    const fs::path parent = real.parent_path();
    if (!tops_known_below_.insert(parent.native()).second)
        return;
    for (fs::path at = parent;; at = at.parent_path()) {
        std::error_code ec;
        const Folder above = platform::open_folder(at, ec);
        if (ec)
            return;
        if (platform::is_volume_root(above) || at == at.parent_path()) {
            add(at);
            return;
        }
    }
}

std::uint32_t UndoRecord::folder_index(const Folder& folder, std::uint32_t& last,
                                       std::shared_ptr<Folder::Place>& last_place)
{
    if (last == UINT32_MAX || !folder.place() || folder.place() != last_place) {
        last = folder_index(folder);
        last_place = folder.place();
        learn(last, folder);
    }
    return last;
}

void UndoRecord::folder_made(const Folder& folder)
{
    const std::uint32_t index = folder_index(folder);
    learn(index, folder);
    made_.push_back(index);
}

void UndoRecord::folder_found(const Folder& folder)
{
    const std::uint32_t index = folder_index(folder);
    learn(index, folder);
    FolderState& state = folders_[index].state;
    std::error_code ec;
    state.state = platform::folder_state(folder, ec);
    state.known = !ec;
}

void UndoRecord::folder_removed(const fs::path& path) { removed_.push_back(folder_index(path)); }

void UndoRecord::folder_removed(const Folder& parent, const NativeName& name)
{
    removed_.push_back(child_index(folder_index(parent), name));
}

void UndoRecord::moved(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                        std::uint64_t identity, const platform::Attributes* lost)
{
    if (lost && !lost->empty()) {
        // Mostly the set of the move before, else one met earlier.
        std::uint32_t set = lost_.empty() ? 0 : lost_.back().second;
        if (lost_.empty() || !(lost_sets_[set] == *lost)) {
            const auto [known, added] = lost_index_.try_emplace(key_of(*lost), static_cast<std::uint32_t>(lost_sets_.size()));
            if (added)
                lost_sets_.push_back(*lost);
            set = known->second;
        }
        lost_.emplace_back(static_cast<std::uint32_t>(moves_.size()), set);
    }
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
    const std::uint32_t original = folder_index(from), copy = folder_index(to);
    learn(original, from);
    learn(copy, to);
    left_.push_back({original, copy, name, as});
}

const platform::Attributes* UndoRecord::lost(std::size_t i) const
{
    const auto at = std::lower_bound(lost_.begin(), lost_.end(), std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(i), 0));
    return at != lost_.end() && at->first == i ? &lost_sets_[at->second] : nullptr;
}

UndoRecord::Move UndoRecord::move(std::size_t i) const
{
    const Entry& entry = moves_[i];
    return {entry.from, names_.substr(entry.names_at, entry.name_size), entry.to, NativeName(new_name(i)), entry.identity};
}
