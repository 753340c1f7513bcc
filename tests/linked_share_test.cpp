#include "window_test_support.h"

namespace {

#ifdef VLIRN_SHARE_SCRIPT
// ---- a NAS behind a link ----------------------------------------------------------------------

// "ประมาณ 1 นาที 10 วินาที" as seconds.
double seconds_said(const QString& text)
{
    const QStringList words = QString(text).remove(QStringLiteral("ประมาณ")).split(' ', Qt::SkipEmptyParts);
    double seconds = 0;
    for (qsizetype at = 0; at + 1 < words.size(); at += 2) {
        const double number = QString(words[at]).remove(',').toDouble();
        const QString& unit = words[at + 1];
        seconds += number * (unit == QStringLiteral("ชั่วโมง") ? 3600 : unit == QStringLiteral("นาที") ? 60 : 1);
    }
    return seconds;
}

// Runs the share script; its output's first line, or nothing with the reason in `why` (and
// `skipped` when the machine cannot serve).
std::optional<std::string> serve_share(const std::string& arguments, std::string& why, bool& skipped)
{
    FILE* out = popen((std::string(VLIRN_SHARE_SCRIPT) + " " + arguments + " 2>&1").c_str(), "r");
    if (!out) {
        why = "cannot run the share script";
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    const int status = pclose(out);
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = text;
        return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

// The bytes the link has carried both ways so far, as the server's end of it counts them
// (tests/shares/serve.sh names it vlirn-nas, in the namespace its holder process keeps).
double link_bytes(const fs::path& work)
{
    std::ifstream holder(work / "holder.pid");
    int pid = 0;
    holder >> pid;
    std::ifstream counters("/proc/" + std::to_string(pid) + "/net/dev");
    for (std::string line; std::getline(counters, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.substr(0, colon).find("vlirn-nas") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        double received = 0, sent = 0, skipped = 0;
        fields >> received;
        for (int i = 0; i < 7; ++i)
            fields >> skipped;
        fields >> sent;
        return received + sent;
    }
    return -1;
}

// A Mix onto an SFTP and an SMB share behind a link shaped to 16 Mbit/s each way (the server in
// a network namespace of its own): the progress window's last line, read every half second
// from 6 s on, against how long the bytes the link still carried to the run's end took at the
// pace the link had delivered so far (the servers and clients slow down on a busy machine, and
// the link with them: the program can know only what it has seen; on a quiet machine, this is
// the moment the run really ended). Reading back takes as long as writing there; the time left
// is off by more than half (or 5 s near the end) in no more than a fifth of the looks, and
// within a quarter at the median, beyond the half step to which the line rounds it, of the
// looks with 10 s or more left: nearer the end the line's 5-second steps and its floor of 5 s
// make the error, and would hide one of the estimate. 300 photos, so that most looks have that.
TEST(LinkedShare, TheTimeLeftHoldsOnAShareBehindALink)
{
    for (const std::string kind : {"sftp", "smb"}) {
        SCOPED_TRACE(kind);
        TempDir dir, server;
        fs::create_directory(dir / "export");
        std::string why;
        bool skipped = false;
        const auto share = serve_share("start " + kind + " '" + server.path().string() + "' '" +
                                           (dir / "export").string() + "' 16mbit",
                                       why, skipped);
        if (!share && skipped)
            GTEST_SKIP() << why;
        ASSERT_TRUE(share) << why;
        struct Stop {
            std::string work;
            ~Stop()
            {
                std::string why;
                bool skipped;
                serve_share("stop '" + work + "'", why, skipped);
            }
        } stop{server.path().string()};

        std::mt19937_64 random(3);
        for (int i = 0; i < 300; ++i) {
            std::string bytes(160'000 + i, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            make_file(dir / "photos" / ("cam" + std::to_string(i % 4)) / ("IMG_" + std::to_string(i) + ".JPG"), bytes);
        }
        const std::multiset<std::string> before = inventory(dir / "photos");

        Window window;
        const double first_bytes = link_bytes(server.path());
        ASSERT_GE(first_bytes, 0) << "no vlirn-nas link to count";
        const auto began = std::chrono::steady_clock::now();
        const auto since = [&began] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        std::atomic<double> ended{0}, last_bytes{0};
        struct Sample {
            double at, bytes;
            QString text;
        };
        std::vector<Sample> samples;
        std::function<void()> sample = [&] {
            if (ended > 0)
                return;
            if (QDialog* dialog = progress_window(window.root))
                samples.push_back({since(), link_bytes(server.path()), text_of(dialog)});
            after(500, sample);
        };
        after(6000, sample);
        run_operation(&window.root, "Mix Folder", *share, window.boxes, [&](MessageBoxes& boxes, Progress& progress) {
            combine_images_to_single_folder(dir / "photos", *share, boxes, platform::local_today, progress);
            last_bytes = link_bytes(server.path());
            ended = since();
        });
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        EXPECT_EQ(window.boxes.shown[0].title, "Success") << window.boxes.shown[0].text;
        EXPECT_EQ(inventory(dir / "export"), before);
        EXPECT_FALSE(fs::exists(dir / "photos"));

        std::vector<double> relative, against_end;
        std::string far_off; // the samples off by more than half
        std::size_t far_off_count = 0;
        for (const auto& [at, bytes, text] : samples) {
            const QStringList lines = text.split('\n');
            if (ended - at < 1 || bytes <= first_bytes)
                continue; // the run's last moments: its box is on its way
            const double expected = (last_bytes - bytes) / ((bytes - first_bytes) / at);
            ASSERT_EQ(lines.size(), 3) << at << " s: " << text.toStdString();
            const qsizetype left_at = lines[2].indexOf(QStringLiteral("เหลืออีก"));
            ASSERT_TRUE(lines[2].startsWith(QStringLiteral("ความเร็ว ")) && left_at > 0) << lines[2].toStdString();
            const double said = seconds_said(lines[2].mid(left_at + QStringLiteral("เหลืออีก").size()));
            if (std::abs(said - expected) > std::max(expected / 2, 5.0)) {
                ++far_off_count;
                far_off += std::to_string(at) + " s: " + lines[2].toStdString() + ", " + std::to_string(expected) +
                    " s left\n";
            }
            // The line says whole steps (5 s under a minute): half a step off is no error of the estimate.
            const double step = expected < 60 ? 5 : expected < 3600 ? 10 : 60;
            if (expected >= 10)
                relative.push_back(std::max(0.0, std::abs(said - expected) - step / 2) / expected);
            against_end.push_back(std::abs(said - (ended - at)) / (ended - at));
        }
        ASSERT_GE(relative.size(), 10u) << ended << " s run";
        std::sort(relative.begin(), relative.end());
        const double median = relative[relative.size() / 2];
        std::sort(against_end.begin(), against_end.end());
        std::cout << "[ LINK     ] " << kind << ": " << ended << " s run, the link carrying "
                  << (last_bytes - first_bytes) / ended / 1e6 << " MB/s, " << relative.size()
                  << " samples, median error " << std::lround(100 * median) << "% ("
                  << std::lround(100 * against_end[against_end.size() / 2]) << "% against the run's real end)\n";
        EXPECT_LE(median, 0.25);
        // While the first batch is written out the line runs down with the clock; a busy
        // machine that stalls that batch takes it down to a few seconds for a while.
        EXPECT_LE(far_off_count * 5, against_end.size()) << far_off;
    }
}
#endif

} // namespace
