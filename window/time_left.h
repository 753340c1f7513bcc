#pragma once
// The speed and the time left, for the progress window's last line.

#include <QString>

#include <cstdint>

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
    // The batch being read back now, if one is: its bytes read back so far and the seconds
    // that took.
    std::uint64_t checking = 0;
    double checking_seconds = 0;
};

// The speed and the time left, for the progress window's last line.
class TimeLeft {
public:
    explicit TimeLeft(bool bytes) : bytes_(bytes) { }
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
    // from five seconds on, while copies are made slowly (a slow source, or a share behind a
    // link), their pace stands in, reading back counted at the same pace; while the first batch
    // is written out, the line says nothing it cannot know; while the first batch is read back,
    // that reading's own pace is taken once it has gone on for a second.
    QString line(double seconds, const DrivePace& pace, std::uint64_t total);
    // The time left as the line would say it, in seconds (negative before there is any).
    double seconds_left() const { return left_; }
    // The speed as the line says it: in KB/s until a figure reaches 1 MB/s, then in MB/s for
    // the rest of the run, so that it neither flips between "1.0 MB/s" and "999 KB/s" nor says
    // "2,186 KB/s".
    QString speed_text(double bytes_per_second);

private:
    bool bytes_;
    double last_seconds_ = 0, rate_ = 0, left_ = -1;
    std::uint64_t last_done_ = 0;
    int unit_ = 0; // 1024, then 1024 * 1024 from the first figure of a megabyte a second
};
// "ประมาณ 2 นาที 10 วินาที": to the nearest 5 s under a minute, 10 s under an hour, then minutes.
QString duration_text(double seconds);
