// Split: a folder's plain files dealt into group folders of a chosen size.
#pragma once

#include "message_boxes.h"
#include "operation_error.h"
#include "progress.h"
#include "run_record.h"

#include <cstdint>
#include <filesystem>
#include <string>

// Deals the plain files lying directly in `input_folder` (links to files included), in
// listing order, into groups of `images_per_folder` and moves each group into a new folder
// in the destination named by its letter and its count: A50, B50, C20. Past Z the letters
// run on as AA, AB, ... An empty `output_folder` means the source folder itself.
// Reports the missing source or the success through `boxes`; every refusal of the file
// system is thrown as FolderOperationError, leaving what was done so far.
// `images_per_folder` must be at least 1 (std::invalid_argument otherwise, before anything
// is touched). The run reports to `progress` and stops (RunStopped) before the next file, or
// inside a copy, when it asks: the files moved stay moved, no further group is begun.
// What the run changes (each file moved, each folder made) is told to `record` when given.
void split_images_to_folders(const std::filesystem::path& input_folder, const std::filesystem::path& output_folder,
                             std::uint64_t images_per_folder, MessageBoxes& boxes, Progress& progress = no_progress(),
                             RunRecord* record = nullptr);

// "A" for group 1, "Z" for 26, then "AA", "AB", ... as spreadsheet columns are named.
std::string group_label(std::uint64_t group_number);
