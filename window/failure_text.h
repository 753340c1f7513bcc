#pragma once
// The Error box's text for a failure: what could not be done, why in plain words, where things are.

#include "operation_error.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <system_error>

// The Error box's text for a failure that ended a run: what could not be done, to which file,
// why in plain words, and where things are now (`moved` of `total` entries moved, and `left`
// copies that their drive would not let go, whose originals stayed too).
// `destination` is where the moved files went, named when some did; a write refused on a drive
// with no room left is said to be a full drive, whatever the system called it.
QString failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total,
                     const std::filesystem::path& destination = {}, std::uint64_t left = 0);
// The same for an undo, with where things are as undo_where_things_are says it.
QString undo_failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total);
QString undo_where_things_are(std::uint64_t moved, std::uint64_t total);
QString cause_text(std::error_code reason);
// What could not be done, for each step that can fail; %1 is the path.
QString step_text(FailedStep step);
QString where_things_are(std::uint64_t moved, std::uint64_t total, const std::filesystem::path& destination = {},
                         std::uint64_t left = 0);
// The line for `left` copies that could not be removed while their originals stayed (empty for none).
QString copies_left_line(std::uint64_t left);
// The Error box's line, before the technical one, for a copy that read back differently.
QString copy_differs_text();
