#pragma once
// The check before anything moves: room, sizes, names and kinds the destination takes, what the source lets go.

#include "long_list.h"
#include "message_boxes.h"
#include "operation_error.h"
#include "platform.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// The checks made before anything moves, on what a run will copy to another volume: enough
// free space there (each file rounded up to the volume's allocation unit, plus its entry in
// its folder, which on FAT and exFAT grows with the name's length), no file larger than the volume takes (FAT32: 4 GiB - 1 bytes), no name that it
// refuses (on FAT, exFAT and NTFS also a name that is not UTF-8; through fusefat any name beyond ASCII;
// on NTFS a device name of Windows; on HFS+ a character past U+FFFF; a name longer than it takes, in its own units), no link, FIFO, socket or device
// where the volume holds none (FAT, exFAT); and on the source side, that each file to copy
// can be read and each folder lets its files go. A failed check shows the Error box, in numbers, with the files at fault under its
// details (at most 1,000 lines), before anything is made or moved.
class DestinationCheck {
public:
    // Which names pass where the drive is of Windows' kind (NTFS): a run writes only names that
    // Windows can open; an undo puts back every name the drive itself takes, as those it
    // holds came from it.
    enum class Names : unsigned char { windows_opens, drive_takes };
    // `volume`: a folder on the volume the copies go to, looked at with the first entry (a
    // run that copies nothing asks nothing of it); when it is not open, nothing is checked and
    // only the bytes are counted.
    explicit DestinationCheck(const platform::Folder& volume, Names names = Names::windows_opens)
        : volume_(volume), names_(names)
    { }
    // One entry that will be copied there: `name` in the folder at `folder_path`; with
    // `shares_blocks`, from a volume whose copies there share their data's blocks
    // (platform::shares_blocks), which then take no room for their data.
    void add(const std::filesystem::path& folder_path, const platform::NativeName& name,
             const platform::EntrySpace& space, bool shares_blocks = false);
    // How a run's entries reach the destination: renamed on their own volume, or copied to
    // another one, whose copies may share their data's blocks (platform::shares_blocks).
    enum class Way : unsigned char { renamed, copied, copied_sharing_blocks };
    // The way from the volume of `from` to that of `to`.
    static Way way_between(const platform::Folder& from, const platform::Folder& to);
    // One entry that a run moves out of `folder` that way: a copy is checked there (add) and
    // for being readable here; a rename, where files may be held (platform::files_may_be_held),
    // for another program holding the file.
    void add_entry(const platform::Folder& folder, const platform::NativeName& name, Way way);
    // `count` more folders that the run makes there (one, the new folder, is counted already).
    void add_folders(std::uint64_t count) { folders_ += count; }
    // A file to be copied that this process may not read (platform::may_read).
    void add_unreadable(const std::filesystem::path& path);
    // One that another program holds open without sharing it (platform::in_use).
    void add_in_use(const std::filesystem::path& path);
    // Either, as `name` in `folder` is.
    void add_unreadable(const platform::Folder& folder, const platform::NativeName& name);
    // A source folder that will not let its files go (platform::may_take_from): checked for
    // every run, on one volume too.
    void add_held_folder(const std::filesystem::path& path);
    // True when everything fits; otherwise shows the box and gives false.
    bool passed(MessageBoxes& boxes) const;
    // The bytes to copy, for the progress.
    std::uint64_t bytes() const { return bytes_; }

private:
    // What the check finds besides a lack of room, each kind counted; the box's line for each is
    // in the table in passed().
    enum Problem : unsigned char {
        too_large,
        refused_names,
        device_names,
        too_long,
        escaped,
        not_text,
        not_ascii,
        outside_bmp,
        special,
        encrypted,
        unreadable,
        in_use,
        held_folder,
        problem_kinds
    };

    void list(const std::filesystem::path& path, const std::string& note, Problem problem);

    const platform::Folder& volume_;
    Names names_;
    bool looked_ = false;
    platform::VolumeRules rules_;
    std::uint64_t bytes_ = 0, needed_ = 0, entries_ = 0, folders_ = 1;
    std::array<std::size_t, problem_kinds> found_{};
    LongList files_;
};
