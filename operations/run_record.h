#pragma once
// What a run changed, told as it happens, so that the run can be taken back: each entry moved
// (its old folder and name, its new folder and name), the folders the run made, and those it
// removed. The window keeps it in memory; nothing of it goes to disk. Calls come from the
// thread the run is on.

#include "platform.h"

#include <cstdint>
#include <filesystem>

class RunRecord {
public:
    virtual ~RunRecord() = default;
    // A folder the run made, as the run holds it open: it was not there before. Folders above
    // it come first.
    virtual void folder_made(const platform::Folder&) { }
    // A folder of the tree a Mix gathered from, as the run holds it open, seen before anything
    // moved: the run may remove it later, and undo makes it again as it was then.
    virtual void folder_found(const platform::Folder&) { }
    // A folder the run removed, once it was empty; folders below it come first.
    virtual void folder_removed(const std::filesystem::path&) { }
    // The same for the folder `name` the run removed from `parent`, as the run holds it open.
    virtual void folder_removed(const platform::Folder&, const platform::NativeName&) { }
    // `name` in `from` is now `as` in `to`: its source is gone. `identity` is the entry's inode
    // number at its new place (0 when unknown), so that undo can tell it from another file put
    // there later; `lost`, when given, what its copy could not keep of its attributes, for undo
    // to give back.
    virtual void moved(const platform::Folder&, const platform::NativeName&, const platform::Folder&,
                       const platform::NativeName&, std::uint64_t, const platform::Attributes*)
    { }
    // `as` in `to`, a copy of `name` in `from`, could not be removed while its original stayed
    // (its drive turned read-only): the file is in both places, and undo removes the copy once
    // it can, while it is still the original's very bytes.
    virtual void copy_left(const platform::Folder&, const platform::NativeName&, const platform::Folder&,
                           const platform::NativeName&)
    { }
};
