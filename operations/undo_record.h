#pragma once
// What undo keeps of a run: every folder it reached, every entry it moved, the folders it made
// and removed, each with what tells it from something put in its place later.

#include "platform.h"
#include "run_record.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What one run changed, kept in memory only, compactly: the folders by number (each once: a
// folder below another of the run's by that folder's number and its own name, not its path),
// each moved entry as its two folders' numbers, its inode number and its names, every name in
// one shared store (an entry's new name only when it differs). Each folder is kept as the run reached
// it: a folder below another of the run's by its name there, any other (a folder the user
// gave, a group folder in the user's destination) by the real path the system gave it; and
// each with what tells it from another folder put in its place later, read through the run's
// own handle on it.
class UndoRecord : public RunRecord {
public:
    void folder_made(const platform::Folder& folder) override;
    void folder_found(const platform::Folder& folder) override;
    void folder_removed(const std::filesystem::path& path) override;
    void folder_removed(const platform::Folder& parent, const platform::NativeName& name) override;
    void moved(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
               const platform::NativeName& as, std::uint64_t identity, const platform::Attributes* lost) override;
    void copy_left(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                   const platform::NativeName& as) override;

    // True when the run moved an entry, removed a folder or left a copy: there is something to
    // take back.
    bool changed() const { return !moves_.empty() || !removed_.empty() || !left_.empty(); }

    // A copy the run could not remove, with its original: the copy's folder and name, the
    // original's folder and name.
    struct LeftCopy {
        std::uint32_t from, to;
        platform::NativeName name, as;
    };
    const std::vector<LeftCopy>& copies_left() const { return left_; }
    std::size_t moved_count() const { return moves_.size(); }

    // One moved entry, as undo reads it back: its folders by number.
    struct Move {
        std::uint32_t from;
        platform::NativeName name;
        std::uint32_t to;
        platform::NativeName as;
        std::uint64_t identity;
    };
    Move move(std::size_t i) const;
    // The entry's name at its new place and its inode number there, without copying.
    using NameView = std::basic_string_view<platform::NativeName::value_type>;
    NameView new_name(std::size_t i) const
    {
        const Entry& entry = moves_[i];
        return entry.as_size ? names_.view(entry.names_at + entry.name_size, entry.as_size)
                             : names_.view(entry.names_at, entry.name_size);
    }
    std::uint64_t identity(std::size_t i) const { return moves_[i].identity; }
    // What the entry's copy could not keep of its attributes, for undo to give back; nothing
    // when it kept them all.
    const platform::Attributes* lost(std::size_t i) const;
    std::uint32_t from_folder(std::size_t i) const { return moves_[i].from; }
    std::uint32_t to_folder(std::size_t i) const { return moves_[i].to; }
    // When the run told its last move, by the clock of platform::birth_clock (0 when unknown):
    // a file born later at an entry's new place is not the entry, whatever its inode number.
    std::int64_t moved_until() const { return moved_until_; }

    static constexpr std::uint32_t no_folder = UINT32_MAX;
    std::size_t folder_count() const { return folders_.size(); }
    // A folder as the run named it, for the lists of what undo left, made when asked.
    std::filesystem::path folder(std::uint32_t index) const;
    // The run's folder that holds it (no_folder for a folder reached by its real path), and
    // its name there (for the latter, in the folder above its real path).
    std::uint32_t parent(std::uint32_t index) const { return folders_[index].parent; }
    platform::NativeName name(std::uint32_t index) const
    {
        const FolderEntry& entry = folders_[index];
        return entry.parent == no_folder ? real_path(index).filename().native()
                                         : platform::NativeName(names_.view(entry.at, entry.name_size));
    }
    // Where the system found a folder that is not below another of the run's.
    std::filesystem::path real_path(std::uint32_t index) const
    {
        if (folders_[index].parent != no_folder)
            return folder(index);
        const RootEntry& root = roots_[folders_[index].at];
        return root.real.empty() ? root.path : root.real;
    }
    // The folder's identity, and for one reached by its real path that of the folder above it.
    const platform::Identity& identity_of(std::uint32_t index) const { return folders_[index].identity; }
    const platform::Identity& above_identity(std::uint32_t index) const
    {
        static const platform::Identity unknown;
        return folders_[index].parent == no_folder ? roots_[folders_[index].at].above : unknown;
    }

    // A folder as the run found it: its permission bits, its modification time and (on Windows)
    // its marks, when known.
    struct FolderState {
        bool known = false;
        platform::FolderState state;
    };
    FolderState state(std::uint32_t index) const;
    // The tops of the volumes the run's folders lie on (mount points), by path: a drive taken out
    // since leaves a folder there that is no volume's top, or none.
    const std::vector<std::filesystem::path>& volume_tops() const { return volume_tops_; }
    const std::vector<std::uint32_t>& made() const { return made_; }
    const std::vector<std::uint32_t>& removed() const { return removed_; }

private:
    // Names end to end in chunks: the last grows up to a chunk's size, then the next is begun, so
    // that a long run's names are never copied whole into a bigger buffer, which would hold them
    // twice for a moment. A name lies whole in one chunk, and is found by its place: the chunk's
    // number, then where it begins in it.
    class Names {
    public:
        // Keeps `name` and right after it `after`, in one chunk; gives where `name` begins.
        std::uint32_t add(NameView name, NameView after = {});
        NameView view(std::uint32_t at, std::size_t size) const
        {
            return NameView(chunks_[at >> chunk_bits]).substr(at & (chunk_size - 1), size);
        }

    private:
        static constexpr unsigned chunk_bits = 20;
        static constexpr std::size_t chunk_size = std::size_t(1) << chunk_bits;
        std::vector<platform::NativeName> chunks_;
    };
    struct Entry {
        std::uint32_t from, to;
        std::uint64_t identity;
        std::uint32_t names_at;
        std::uint16_t name_size, as_size; // as_size 0: the same name
    };
    struct FolderEntry {
        std::uint32_t parent = no_folder;
        // Below one of the run's folders: where its name is kept; else its place among the
        // folders reached by a path.
        std::uint32_t at = 0;
        // As the run found it, when state_known: what undo gives back to a folder it makes again.
        std::uint32_t permissions = 0, marks = 0;
        std::int64_t modified_ns = 0;
        platform::Identity identity;
        std::uint16_t name_size = 0;
        bool learnt = false, state_known = false;
    };
    // A folder not below another of the run's: the path it was reached by, where the system
    // found it, and the identity of the folder above it.
    struct RootEntry {
        std::filesystem::path path, real;
        platform::Identity above;
    };
    std::uint32_t folder_index(const std::filesystem::path& path);
    // The folder `name` below the run's folder `parent`.
    std::uint32_t child_index(std::uint32_t parent, const platform::NativeName& name);
    // The same for a folder as the run holds it, by its place: one reached by name from a
    // folder the run met is that folder's child, found without its path being made.
    std::uint32_t folder_index(const platform::Folder& folder);
    // The same for a run's folder, which mostly is the one of the entry before.
    std::uint32_t folder_index(const platform::Folder& folder, std::uint32_t& last,
                               std::shared_ptr<platform::Folder::Place>& last_place);
    // What the run's handle on the folder tells of it, asked once.
    void learn(std::uint32_t index, const platform::Folder& folder);
    // The top of the volume of a folder not below another of the run's, by its real path.
    void learn_volume_top(const platform::Folder& folder, const std::filesystem::path& real);

    // Deques, which grow without copying what they hold: a record of many folders never holds
    // two copies of it at once.
    std::deque<FolderEntry> folders_;
    std::deque<RootEntry> roots_;
    Names names_;
    std::unordered_map<platform::NativeName, std::uint32_t> by_path_; // the folders reached by a path
    // The others by their parent's number and their name: a table of folder numbers (no_folder
    // where free), looked through from the slot of the pair's hash, a few bytes a folder.
    std::vector<std::uint32_t> children_;
    std::size_t child_count_ = 0;
    static std::size_t child_hash(std::uint32_t parent, NameView name);
    void grow_children();
    // The places the run's folders were met by, held so that no other folder's takes their address.
    std::unordered_map<const platform::Folder::Place*,
                       std::pair<std::shared_ptr<platform::Folder::Place>, std::uint32_t>>
        by_place_;
    std::uint32_t last_from_ = UINT32_MAX, last_to_ = UINT32_MAX;
    std::shared_ptr<platform::Folder::Place> last_from_place_, last_to_place_;
    std::deque<Entry> moves_;
    std::vector<std::uint32_t> made_, removed_;
    std::vector<LeftCopy> left_;
    std::int64_t moved_until_ = 0;
    std::vector<std::filesystem::path> volume_tops_;
    std::unordered_set<platform::NativeName> tops_known_below_;
    // Attributes lost, each different set once (a drive that keeps none loses the same of most
    // files), and for each move that lost any, in the order of the moves, its set.
    std::vector<platform::Attributes> lost_sets_;
    std::unordered_map<std::string, std::uint32_t> lost_index_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lost_;
};
