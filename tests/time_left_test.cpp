#include "window_test_support.h"

namespace {

TEST(TimeLeft, IsSilentAtFirstThenCloseToTheTruthAndRunsDownWithoutJumps)
{
    // 1 MB/s on average, but each tick's amount swings between half and one and a half.
    TimeLeft estimate(true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> swing(0.5, 1.5);
    const std::uint64_t total = 120'000'000;
    double done = 0, previous = -1;
    for (int tick = 1; tick <= 600; ++tick) {
        const double seconds = tick * 0.1;
        done += 100'000 * swing(random);
        const QString line = estimate.line(seconds, static_cast<std::uint64_t>(done), total);
        if (seconds < 5) {
            EXPECT_TRUE(line.isEmpty()) << seconds;
            continue;
        }
        ASSERT_FALSE(line.isEmpty()) << seconds;
        const double left = estimate.seconds_left();
        if (previous >= 0) {
            // Down by about the tick, never up or down by a jump.
            EXPECT_LT(std::abs(left - (previous - 0.1)), 1.0) << seconds;
        }
        previous = left;
        if (seconds >= 20) {
            const double truth = (total - done) / 1e6;
            EXPECT_NEAR(left, truth, truth * 0.15) << seconds;
        }
    }
    // Each byte counts twice in the bar (copied, then read back): half the pace is the speed.
    const QString line = estimate.line(60.1, static_cast<std::uint64_t>(done), total);
    EXPECT_TRUE(line.startsWith(QStringLiteral("ความเร็ว ")) && line.contains(QStringLiteral(" KB/s  เหลืออีกประมาณ ")))
        << line.toStdString();
}

// A copy to a slow stick: each batch lands in memory at once, then waits for the drive to write
// it out, then is read back at the drive's reading pace. From the first batch on the drive the
// time left is within a quarter of the truth, and the speed is the drive's write rate.
TEST(TimeLeft, FollowsTheDrivesOwnPace)
{
    const double write_rate = 2.5 * 1024 * 1024, read_rate = 20.0 * 1024 * 1024;
    for (const double swing : {0.0, 0.3}) {
        SCOPED_TRACE(swing);
        const std::uint64_t total = 60ull << 20;
        // The batches: 16 MiB first, then what two seconds of writing take.
        std::vector<std::uint64_t> batches{16ull << 20};
        for (std::uint64_t sum = batches[0]; sum < total; sum += batches.back())
            batches.push_back(std::min<std::uint64_t>(5ull << 20, total - sum));
        // When each batch is written out and read back, the drive's pace swinging by `swing`
        // from one batch to the next.
        std::vector<std::pair<double, DrivePace>> marks;
        DrivePace pace;
        double now = 0.2;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const double factor = 1 + (i % 2 ? swing : -swing);
            now += batches[i] / (write_rate * factor);
            pace.flushed += batches[i];
            pace.write_seconds = now - 0.2 - pace.check_seconds;
            pace.at = now;
            marks.emplace_back(now, pace);
            const double reading = batches[i] / (read_rate * factor);
            now += reading;
            pace.checked += batches[i];
            pace.check_seconds += reading;
            pace.at = now;
            marks.emplace_back(now, pace);
        }
        const double end = now;
        TimeLeft estimate(true);
        DrivePace seen;
        std::size_t next = 0;
        std::set<QString> units;
        for (double t = 0.1; t < end; t += 0.1) {
            while (next < marks.size() && marks[next].first <= t)
                seen = marks[next++].second;
            const QString line = estimate.line(t, seen, total);
            if (seen.flushed == 0) {
                EXPECT_TRUE(line.isEmpty()) << t;
                continue;
            }
            ASSERT_FALSE(line.isEmpty()) << t;
            const double truth = end - t, left = estimate.seconds_left();
            EXPECT_LE(std::abs(left - truth), std::max(truth * 0.25 + swing * truth, 2.0))
                << t << " s: " << left << " for " << truth;
            const QStringList words = line.split(' ');
            ASSERT_GE(words.size(), 3);
            const double speed = QLocale().toDouble(words[1]);
            EXPECT_GE(speed, 2.5 * (1 - swing) * 0.9) << line.toStdString();
            EXPECT_LE(speed, 2.5 * (1 + swing) * 1.1) << line.toStdString();
            units.insert(words[2]);
        }
        EXPECT_EQ(units, std::set<QString>{"MB/s"});
    }
    // A pace that wavers round 1 MB/s does not flip to KB/s and back; one that starts slow is
    // said in MB/s once it reaches one, and stays in them.
    TimeLeft estimate(true);
    const QString first = estimate.speed_text(1.02 * 1024 * 1024), then = estimate.speed_text(0.97 * 1024 * 1024);
    EXPECT_EQ(first, QLocale().toString(1.0, 'f', 1) + " MB/s");
    EXPECT_EQ(then, QLocale().toString(1.0, 'f', 1) + " MB/s");
    TimeLeft slow(true);
    const std::pair<double, QString> figures[] = {
        {900 * 1024, "900 KB/s"},
        {2186 * 1024, decimal_text(2.1) + " MB/s"},
        {900 * 1024, decimal_text(0.9) + " MB/s"},
        {25.4 * 1024 * 1024, "25 MB/s"},
    };
    for (const auto& [bytes_per_second, said] : figures)
        EXPECT_EQ(slow.speed_text(bytes_per_second).toStdString(), said.toStdString()) << bytes_per_second;
}

TEST(TimeLeft, DurationsAreRoundedAsAPersonSaysThem)
{
    const std::pair<double, const char16_t*> cases[] = {
        {0.4, u"ประมาณ 5 วินาที"}, {42, u"ประมาณ 40 วินาที"},       {43, u"ประมาณ 45 วินาที"},
        {58, u"ประมาณ 1 นาที"},   {66, u"ประมาณ 1 นาที 10 วินาที"}, {125, u"ประมาณ 2 นาที 10 วินาที"},
        {600, u"ประมาณ 10 นาที"}, {3600, u"ประมาณ 1 ชั่วโมง"},     {5000, u"ประมาณ 1 ชั่วโมง 23 นาที"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(duration_text(seconds), QString::fromUtf16(text)) << seconds;
}

} // namespace
