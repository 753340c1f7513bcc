#pragma once
// Taking back the last Split or Mix: every entry it moved goes back to its old folder and
// name, the folders it removed are made again, and the folders it made go when left empty.

#include "message_boxes.h"
#include "operation_error.h"
#include "progress.h"
#include "undo_record.h"

// Takes back `run`. Each entry goes back from its new place to its old folder and name by
// the same move as a run's (a rename on one volume; across volumes the staged batch, after
// the check of the old folders' volume for room, sizes and names, names as that drive itself
// takes them). A name taken at the old
// place since the run is never replaced: the entry takes the first free numbered name, and
// is reported as renamed to `progress`. An entry no longer at its new place, or replaced there
// by another file (a new file on its old inode number among them), is left alone; one changed
// in place goes back with its change; one that another program holds open (a photo open in a
// viewer, on Windows) stays where it is, listed, and the rest go on. The run's folders are reached again as the run reached
// them, by handles from the folders the user gave, never through a link: a folder that is no
// longer the one the run left (another folder, or a link, or a file in its place) is not
// entered, and its entries stay where they are, listed. The folders the run removed are made
// first, beneath their parents' handles, and get their permission bits and time back at the
// end through their own; the folders it made are removed when left empty. Ends with the box
// "ย้ายกลับที่เดิมแล้ว N ไฟล์" (what was left alone under its details), or on a stop with the
// Stopped box, saying what is where: an undo cannot itself be taken back. A refusal of the
// file system is thrown as FolderOperationError, as in a run.
void undo_run(const UndoRecord& run, MessageBoxes& boxes, Progress& progress = no_progress());
