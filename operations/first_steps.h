#pragma once
// The first steps of Split, Mix and undo: the source checked, the destination chosen, folders
// made and opened.

#include "message_boxes.h"
#include "operation_error.h"
#include "platform.h"
#include "run_record.h"
#include "temporaries.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

// How many folders of a chain from the top of a walk down a walk holds open: the top
// `held_shallow` and the deepest `held_deep`; those in between are opened again by name from
// the nearest one open when the walk comes back to them. No tree is then too deep for the files
// a process may hold open, a run's walk or its undo's.
inline constexpr std::size_t held_shallow = 32, held_deep = 32;

// A folder as the user gave it, with a bare drive letter ("D:") read as the drive's root
// ("D:\\"), so that a name joined to it lands there ("D:\\ALL_...") and not in the drive's
// current folder. Anything else is returned as it is.
std::filesystem::path given_folder(const std::filesystem::path& text);

// True when anything exists at `input_folder` (links followed). Otherwise shows the
// not-found box and gives false.
bool check_source(const std::filesystem::path& input_folder, MessageBoxes& boxes);

// The destination, or the source when the destination text is empty.
std::filesystem::path resolve_destination(const std::filesystem::path& input_folder,
                                          const std::filesystem::path& output_folder);

// Makes the folder and any missing folder above it, and opens it; an existing folder is
// reused. Each folder it makes is made and opened through its parent's handle, and told to
// `record`: one found taken in between (a link, someone else's folder) ends the call with
// "cannot make folder".
platform::Folder ensure_folder(const std::filesystem::path& path, RunRecord* record = nullptr);
// The same for one folder inside an open one, which it then opens, saying whether it made it or
// found it. A link there, even to a folder, is refused: the group would land wherever the link
// leads.
platform::MadeFolder ensure_subfolder(const platform::Folder& parent, const platform::NativeName& name,
                                      RunRecord* record = nullptr);
// Makes `name` in `parent` anew and opens it as made (told to `record`). `ec` is file_exists
// when the name is taken, before or in between (platform::make_and_open_folder): the caller picks
// another name, and nothing of this one is used.
platform::Folder make_fresh_folder(const platform::Folder& parent, const platform::NativeName& name, RunRecord* record,
                                   std::error_code& ec);

// The destination of a run, opened once, or made and opened as made (ensure_folder): every
// folder the run makes there is made through this handle, whatever its path names by then. One
// that exists is written into too, and earlier runs there may have been cut short: its stale
// temporaries, and those of the subfolders that `runs_folder` says earlier runs made, are
// removed first; each such subfolder's listing is shown to `listed`, when given, on its way
// (remove_stale_temporaries).
platform::Folder open_destination(const std::filesystem::path& path,
                                  const std::function<bool(const platform::NativeName&)>& runs_folder,
                                  RunRecord* record, const SubfolderListed& listed = {});

platform::Folder open_folder_or_throw(const std::filesystem::path& path);

// The folder at `path`, or else the nearest folder above it that exists: the volume a folder
// made at `path` will lie on. Not open when there is none to open.
platform::Folder nearest_folder(std::filesystem::path path);
