// The speed and the time left, for the progress window's last line.
#include "time_left.h"

#include "thai_text.h"

#include <algorithm>
#include <cmath>

QString duration_text(double seconds)
{
    // To the nearest step: "about" is said of the truth, not of an upper bound.
    const auto whole = [](double value, int step) { return std::llround(value / step) * step; };
    if (whole(seconds, 5) < 60)
        return QStringLiteral("ประมาณ %1 วินาที").arg(std::max<long long>(whole(seconds, 5), 5));
    if (seconds < 3600) {
        const long long rounded = whole(seconds, 10);
        const long long minutes = rounded / 60, rest = rounded % 60;
        return rest ? QStringLiteral("ประมาณ %1 นาที %2 วินาที").arg(minutes).arg(rest)
                    : QStringLiteral("ประมาณ %1 นาที").arg(minutes);
    }
    const long long rounded = whole(seconds, 60) / 60;
    const long long hours = rounded / 60, rest = rounded % 60;
    return rest ? QStringLiteral("ประมาณ %1 ชั่วโมง %2 นาที").arg(hours).arg(rest)
                : QStringLiteral("ประมาณ %1 ชั่วโมง").arg(hours);
}

QString TimeLeft::line(double seconds, std::uint64_t done, std::uint64_t total)
{
    constexpr double quiet_seconds = 5, rate_seconds = 3, left_seconds = 4;
    const double step = seconds - last_seconds_;
    if (seconds >= quiet_seconds && done > 0 && step > 0) {
        const double recent = static_cast<double>(done - std::min(done, last_done_)) / step;
        // The first rate is the run's average so far; later ones lean on it, not on one tick.
        rate_ = rate_ == 0 ? static_cast<double>(done) / seconds
                           : rate_ + (recent - rate_) * (1 - std::exp(-step / rate_seconds));
        if (rate_ > 0) {
            // The time left runs down with the clock and is drawn gently towards the estimate.
            const double estimate = static_cast<double>(total - std::min(total, done)) / rate_;
            const double run_down = std::max(0.0, left_ - step);
            left_ = left_ < 0 ? estimate : run_down + (estimate - run_down) * (1 - std::exp(-step / left_seconds));
        }
    }
    if (step > 0) {
        last_seconds_ = seconds;
        last_done_ = done;
    }
    if (left_ < 0)
        return {};
    // Across volumes each byte is copied and then read back: a byte moved is two of the bar's.
    const QString speed = bytes_
        ? speed_text(rate_ / 2)
        : QStringLiteral("%1 ไฟล์/วินาที").arg(count_text(static_cast<std::uint64_t>(std::llround(rate_))));
    return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed, duration_text(left_));
}

QString TimeLeft::line(double seconds, const DrivePace& pace, std::uint64_t total)
{
    if (pace.flushed == 0 || pace.write_seconds <= 0) {
        constexpr double quiet_seconds = 5;
        const double spent = seconds - pace.begun;
        if (pace.flushing || spent < quiet_seconds || pace.copied == 0) {
            // Runs down, if there was one, until the drive says more.
            if (left_ < 0)
                return {};
            left_ = std::max(left_ - (seconds - last_seconds_), 1.0);
            last_seconds_ = seconds;
            return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
        }
        rate_ = static_cast<double>(pace.copied) / spent;
        // Copies this slow come from a slow source or go to a share over a link, where reading
        // back the original and the copy costs about what copying them did.
        left_ = static_cast<double>(total - std::min(total, pace.copied)) / rate_ + static_cast<double>(total) / rate_;
        last_seconds_ = seconds;
        return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
    }
    const double write_cost = pace.write_seconds / static_cast<double>(pace.flushed);
    // Until a batch has been read back, reading is taken at the pace of the read-back under
    // way, once it has read for a second (over a link it costs what writing did); before that,
    // at nothing when the copies landed fast (drives read faster than they write, and the first
    // read-back follows at once), else what the slow copies said runs down with the clock.
    constexpr double read_a_moment = 1.0;
    const bool reading_seen = pace.checking_seconds >= read_a_moment && pace.checking > 0;
    if (!pace.checked && !reading_seen && left_ >= 0) {
        left_ = std::max(left_ - (seconds - last_seconds_), 1.0);
        last_seconds_ = seconds;
        return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
    }
    const double check_cost = pace.checked ? pace.check_seconds / static_cast<double>(pace.checked)
        : reading_seen                     ? pace.checking_seconds / static_cast<double>(pace.checking)
                                           : 0;
    const double at_pace = static_cast<double>(total - std::min(total, pace.flushed)) * write_cost +
        static_cast<double>(total - std::min(total, pace.checked)) * check_cost;
    // Between batches it runs down with the clock; a batch that takes longer than the pace
    // said holds it at its last second rather than at nothing.
    left_ = std::max(at_pace - (seconds - pace.at), std::min(at_pace, 1.0));
    last_seconds_ = seconds;
    rate_ = static_cast<double>(pace.flushed) / pace.write_seconds;
    return QStringLiteral("ความเร็ว %1  เหลืออีก%2").arg(speed_text(rate_), duration_text(left_));
}

QString TimeLeft::speed_text(double bytes_per_second)
{
    // KB/s while the drive stays under a megabyte a second; from the first figure that reaches
    // one, MB/s for the rest of the run, so that "2,186 KB/s" is said "2.1 MB/s" and a pace round
    // 1 MB/s does not flip between "1.0 MB/s" and "999 KB/s".
    if (bytes_per_second >= 1024 * 1024)
        unit_ = 1024 * 1024;
    else if (unit_ == 0)
        unit_ = 1024;
    const double value = bytes_per_second / unit_;
    const QString unit = unit_ == 1024 ? QStringLiteral("KB/s") : QStringLiteral("MB/s");
    // One decimal below 10, whole numbers above.
    return (value < 10 ? decimal_text(value) : count_text(static_cast<std::uint64_t>(std::llround(value)))) + " " +
        unit;
}
