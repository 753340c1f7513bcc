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

class FolderOperationError;
enum class FailedStep : unsigned char;
class MessageBoxes;
class Progress;
class QWidget;

using Operation = std::function<void(MessageBoxes& boxes, Progress& progress)>;

// A run, or the undo of one: an undo's Error box says where things are the other way round.
enum class RunKind : unsigned char { run, undo };

// Returns when the run has ended and its box is dismissed. `window` is the main window,
// `caption` the page's tab caption, which titles the progress window. The boxes the
// operation calls are shown by the window's thread; the operation waits for them.
// A stop ("ยกเลิก", or closing the progress window) ends with the "Stopped" box; closing the
// main window or the session ending stops the run the same way, writes the Stopped text to
// the error output instead, and quits the program once the run has stopped.
// Entries that took a new name are listed under the last box's details button, with their new
// place relative to `destination`.
void run_operation(QWidget* window, const QString& caption, const std::filesystem::path& destination,
                   MessageBoxes& boxes, const Operation& operation, RunKind kind = RunKind::run);

// The details list: "old path → new path", at most `limit` lines and then the number of the others.
std::string renamed_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& renamed,
                         const std::filesystem::path& destination, std::size_t limit = 1000);

// The progress window's second line while a batch's copies are read back and compared, and
// while they are written out to the drive.
QString checking_text();
QString flushing_text();
// Its text from the moment "ยกเลิก" is pressed until the run has stopped.
QString stopping_text();

// What the drive has done so far in a run that copies, at the end of the last batch written out
// or read back: the bytes on the drive and the seconds it took to put them there (copying, the
// flushes, naming and deleting: all but the read-back), and the bytes read back and the seconds
// that took. `at` is when it was seen, in seconds since the run began.
struct DrivePace {
    double at = 0;
    std::uint64_t flushed = 0;
    double write_seconds = 0;
    std::uint64_t checked = 0;
    double check_seconds = 0;
    // As things stand now: when the run began moving, the bytes copied so far (not all on the
    // drive yet), and whether a batch is being written out.
    double begun = 0;
    std::uint64_t copied = 0;
    bool flushing = false;
};

// The speed and the time left, for the progress window's last line.
class TimeLeft {
public:
    explicit TimeLeft(bool bytes) : bytes_(bytes) {}
    // For a run that renames (or one that copies but says nothing of its drive), fed at each
    // refresh the seconds since the run began and the work done of the total. Both are
    // smoothed, so that the line neither jumps nor stands still; it stays empty for the first
    // five seconds and while nothing has been done.
    QString line(double seconds, std::uint64_t done, std::uint64_t total);
    // For a run that copies to another drive: from what the drive has done (each batch's bytes
    // written out, and read back at its own pace) and `total` bytes to move. The time left is
    // the bytes still to write at the drive's own cost per byte so far, and those still to read
    // back at theirs, from the moment the drive last finished a batch, running down with the
    // clock since; the speed is the drive's write rate. Before the first batch is on the drive,
    // from five seconds on, while copies are made slowly (a slow source), their pace stands in;
    // while the first batch is written out, the line says nothing it cannot know.
    QString line(double seconds, const DrivePace& pace, std::uint64_t total);
    // The time left as the line would say it, in seconds (negative before there is any).
    double seconds_left() const { return left_; }
    // The speed as the line says it: one unit for the whole run, so that it does not flip
    // between "1 MB/s" and "999 KB/s".
    QString speed_text(double bytes_per_second);

private:
    bool bytes_;
    double last_seconds_ = 0, rate_ = 0, left_ = -1;
    std::uint64_t last_done_ = 0;
    int unit_ = 0; // 1024 or 1024 * 1024 once chosen
};
// "ประมาณ 2 นาที 10 วินาที": to the nearest 5 s under a minute, 10 s under an hour, then minutes.
QString duration_text(double seconds);

// The Error box's text for a failure that ended a run: what could not be done, to which file,
// why in plain words, and where things are now (`moved` of `total` entries moved).
// `destination` is where the moved files went, named when some did; a write refused on a drive
// with no room left is said to be a full drive, whatever the system called it.
QString failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total,
                     const std::filesystem::path& destination = {});
// The same for an undo, with where things are as undo_where_things_are says it.
QString undo_failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total);
QString undo_where_things_are(std::uint64_t moved, std::uint64_t total);
QString cause_text(std::error_code reason);
// What could not be done, for each step that can fail; %1 is the path.
QString step_text(FailedStep step);
QString where_things_are(std::uint64_t moved, std::uint64_t total, const std::filesystem::path& destination = {});
// The Error box's line, before the technical one, for a copy that read back differently.
QString copy_differs_text();

// The Stopped box's text.
// The Stopped box's text, naming `destination` when files went there.
QString stopped_text(unsigned long long done, unsigned long long total, const std::filesystem::path& destination = {});
