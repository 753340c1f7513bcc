// What undo keeps of a run, told by the run as it goes.
#include "undo_record.h"

#include <algorithm>
#include <stdexcept>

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

std::uint32_t UndoRecord::Names::add(NameView name, NameView after)
{
    const std::size_t size = name.size() + after.size();
    // A block holds less than its size, so that every place in it, its end too, is its own.
    if (size >= chunk_size)
        throw std::length_error("a name too long to keep for taking this run back");
    if (chunks_.empty() || chunks_.back().size() + size >= chunk_size) {
        if (chunks_.size() == (std::size_t(1) << (32 - chunk_bits)))
            throw std::length_error("too many names to keep for taking this run back");
        chunks_.emplace_back();
    }
    NativeName& chunk = chunks_.back();
    // Grown by doubling, as a string grows, but never past a chunk's size.
    if (chunk.size() + size > chunk.capacity())
        chunk.reserve(std::min(chunk_size, std::max(2 * chunk.capacity(), chunk.size() + size)));
    const auto at = static_cast<std::uint32_t>(((chunks_.size() - 1) << chunk_bits) | chunk.size());
    chunk += name;
    chunk += after;
    return at;
}

std::size_t UndoRecord::child_hash(std::uint32_t parent, NameView name)
{
    return std::hash<NameView>()(name) ^ (std::size_t(parent) + 1) * std::size_t(0x9e3779b97f4a7c15ull);
}

void UndoRecord::grow_children()
{
    std::vector<std::uint32_t> bigger(std::max<std::size_t>(64, 2 * children_.size()), no_folder);
    const std::size_t mask = bigger.size() - 1;
    for (const std::uint32_t index : children_) {
        if (index == no_folder)
            continue;
        const FolderEntry& entry = folders_[index];
        std::size_t slot = child_hash(entry.parent, names_.view(entry.at, entry.name_size)) & mask;
        while (bigger[slot] != no_folder)
            slot = (slot + 1) & mask;
        bigger[slot] = index;
    }
    children_.swap(bigger);
}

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
    entry.at = static_cast<std::uint32_t>(roots_.size());
    roots_.push_back({std::move(key), {}, {}});
    folders_.push_back(std::move(entry));
    return index;
}

std::uint32_t UndoRecord::child_index(std::uint32_t parent, const NativeName& name)
{
    // Never more than three quarters full, so that a look through ends soon at a free slot.
    if (4 * (child_count_ + 1) > 3 * children_.size())
        grow_children();
    const std::size_t mask = children_.size() - 1;
    for (std::size_t slot = child_hash(parent, name) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = children_[slot];
        if (index == no_folder) {
            FolderEntry entry;
            entry.parent = parent;
            entry.at = names_.add(name);
            entry.name_size = static_cast<std::uint16_t>(name.size());
            children_[slot] = static_cast<std::uint32_t>(folders_.size());
            folders_.push_back(entry);
            ++child_count_;
            return children_[slot];
        }
        const FolderEntry& entry = folders_[index];
        if (entry.parent == parent && names_.view(entry.at, entry.name_size) == NameView(name))
            return index;
    }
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
    std::vector<NameView> names;
    for (; folders_[index].parent != no_folder; index = folders_[index].parent)
        names.push_back(names_.view(folders_[index].at, folders_[index].name_size));
    fs::path path = roots_[folders_[index].at].path;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path /= *name;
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
    RootEntry& root = roots_[entry.at];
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
    FolderEntry& entry = folders_[index];
    std::error_code ec;
    const platform::FolderState state = platform::folder_state(folder, ec);
    entry.state_known = !ec;
    entry.permissions = static_cast<std::uint32_t>(state.permissions);
    entry.marks = state.marks;
    entry.modified_ns = state.modified_ns;
}

UndoRecord::FolderState UndoRecord::state(std::uint32_t index) const
{
    const FolderEntry& entry = folders_[index];
    FolderState state;
    state.known = entry.state_known;
    state.state.permissions = static_cast<fs::perms>(entry.permissions);
    state.state.marks = entry.marks;
    state.state.modified_ns = entry.modified_ns;
    return state;
}

void UndoRecord::folder_removed(const fs::path& path)
{
    removed_.push_back(folder_index(path));
}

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
            const auto [known, added] =
                lost_index_.try_emplace(key_of(*lost), static_cast<std::uint32_t>(lost_sets_.size()));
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
    entry.names_at = names_.add(name, renamed ? NameView(as) : NameView());
    entry.name_size = static_cast<std::uint16_t>(name.size());
    if (renamed)
        entry.as_size = static_cast<std::uint16_t>(as.size());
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
    const auto at = std::lower_bound(lost_.begin(), lost_.end(),
                                     std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(i), 0));
    return at != lost_.end() && at->first == i ? &lost_sets_[at->second] : nullptr;
}

UndoRecord::Move UndoRecord::move(std::size_t i) const
{
    const Entry& entry = moves_[i];
    return {entry.from, NativeName(names_.view(entry.names_at, entry.name_size)), entry.to, NativeName(new_name(i)),
            entry.identity};
}
