// Mix: every file of a tree into one new flat folder, and the emptied folders removed.
#pragma once

#include "message_boxes.h"
#include "operation_error.h"
#include "progress.h"
#include "run_record.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

using LocalDateSource = std::function<std::chrono::year_month_day()>;

// Moves every non-folder entry of the tree under `input_folder`, at any depth, into one
// new flat folder "ALL_<ddmmyy>_<letter><count>" in the destination (the source folder when
// `output_folder` is empty), with the first letter A..Z whose name is free, then removes
// every folder of the tree that is left empty, the source folder included. Links to
// folders are neither gathered nor entered; folders that cannot be listed are skipped and
// keep their files. Entries whose names meet in the flat folder are all kept: later ones
// take "name (2).ext" and so on.
// The day comes from `today`, read once after the source was found.
// The run reports to `progress` and stops (RunStopped) when it asks: while gathering (nothing
// made), before the next entry or inside a copy (what was moved stays, no clean-up), or in
// the clean-up after the folder under way. What the run changes (each entry moved, the
// folders it made and removed) is told to `record` when given.
void combine_images_to_single_folder(const std::filesystem::path& input_folder,
                                     const std::filesystem::path& output_folder, MessageBoxes& boxes,
                                     const LocalDateSource& today = platform::local_today,
                                     Progress& progress = no_progress(), RunRecord* record = nullptr);

// "ddmmyy".
std::string date_stamp(std::chrono::year_month_day date);
