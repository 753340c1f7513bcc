#pragma once
// The move rule: one entry into a folder, never replacing anything, numbered when its name is taken.

#include "numbered_names.h"
#include "operation_error.h"
#include "platform.h"
#include "staged_moves.h"

#include <cstdint>
#include <filesystem>

// An entry another program holds open without sharing it (a photo open in a viewer, on
// Windows), whose move the system refused before anything of it was done: the entry is where
// it was, whole, and nothing else of the move was made.
class EntryInUse : public FolderOperationError {
public:
    using FolderOperationError::FolderOperationError;
};

// Moves `name` out of `from` into `to` under the same name, and never replaces anything:
//  - when the name is an existing folder in `to` (not a link to one), the entry goes inside
//    that folder instead (and fails when its name is taken in there too);
//  - when the name is taken by anything else, the entry takes the first free name of
//    "stem (2).ext", "stem (3).ext", ...;
//  - a rename when the system allows it, otherwise a copy followed by deleting the source,
//    once the copy is on the disk (through `pending` when given, else before it returns). A
//    failed copy is removed again and the source kept. A stop asked through `pending`'s progress
//    during a copy discards the copy and throws RunStopped.
// `numbers`, when given, remembers for one target folder the next number to try for each
// name, so that many entries of one name do not each try every number again. An entry that
// ends under another name, or inside a same-named folder, is reported to the progress of
// `pending` once its source is gone; every move to its record, with `identity` (the entry's
// inode number, as its listing gave it) when it was renamed.
void move_entry(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                NextNumbers* numbers = nullptr, PendingSources* pending = nullptr, std::uint64_t identity = 0);

// The same move to the name `as` in `to`; when that is taken, by anything (a folder included),
// the entry takes the first free "stem (2).ext", "stem (3).ext", ... of `as`, reported as
// renamed. A copy takes `give`, when given, over its source's attributes (platform::copy_no_replace).
void move_entry_as(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                   const platform::NativeName& as, PendingSources& pending, const platform::Attributes* give = nullptr);

// The same move where `to` was found holding `name` already, not as a folder: straight to its
// numbered names, from `first` on. A name taken since it was found free is still never
// replaced: the next is tried.
void move_entry_numbered(const platform::Folder& from, const platform::NativeName& name, const platform::Folder& to,
                         unsigned long long first, PendingSources& pending, std::uint64_t identity);

// The same by paths: `target_path` is the target folder joined with the entry's own name.
void move_file(const std::filesystem::path& source_path, const std::filesystem::path& target_path);
