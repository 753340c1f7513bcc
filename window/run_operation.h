#pragma once
// Running one click's operation: on a worker thread, with the window live but taking no input
// until the run's last box is dismissed, a progress window once the run lasts, a way to stop,
// and the failure convention (error output and one "Error" box).

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class MessageBoxes;
class Progress;
class QWidget;

using Operation = std::function<void(MessageBoxes& boxes, Progress& progress)>;

// A run, or the undo of one: an undo's Error box says where things are the other way round.
enum class RunKind : unsigned char { run, undo };

// Returns when the run has ended and its box is dismissed. `window` is the main window,
// `caption` the page's tab caption, which titles the progress window. The boxes the
// operation calls are shown by the window's thread; the operation waits for them.
// A stop ("ยกเลิก", or closing the progress window) ends with the "Stopped" box. Closing the
// main window asks first whether to stop the run and close; on "หยุดและปิดโปรแกรม" the run stops
// the same way, its box is shown, and then the window closes. The session ending stops the run
// at once, writes the Stopped text to the error output instead of a box, and quits the program
// once the run has stopped.
// Entries that took a new name are listed under the last box's details button, with their new
// place relative to `destination`.
void run_operation(QWidget* window, const QString& caption, const std::filesystem::path& destination,
                   MessageBoxes& boxes, const Operation& operation, RunKind kind = RunKind::run);
