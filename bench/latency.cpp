// How long the window takes to answer during a long run: a Split of large files onto another
// volume runs through the window's own runner, while a timer on the window's thread asks every
// 20 ms; the lateness of each answer is the window's response time. Offscreen, no display.
//   vlirn_latency [FILES] [MIB_EACH] [FAR]      (defaults 400, 4, /dev/shm)
#include "bench.h"
#include "main_window.h"
#include "qt_message_boxes.h"
#include "run_operation.h"
#include "split.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

class SilentBoxes : public MessageBoxes {
public:
    void error_box(const std::string&, const std::string& text, const std::string& = {}) override
    {
        std::cerr << text << '\n';
    }
    void info_box(const std::string&, const std::string&, const std::string& = {}) override { }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::uint64_t files = argc > 1 ? std::stoull(argv[1]) : 400;
    const std::size_t bytes = (argc > 2 ? std::stoull(argv[2]) : 4) << 20;
    const fs::path far = fs::path(argc > 3 ? argv[3] : "/dev/shm") / "vlirn-latency";
    const fs::path source = fs::temp_directory_path() / "vlirn-latency-source";
    fs::remove_all(source);
    fs::remove_all(far);
    fs::create_directories(source);
    make_flat_fixture(source, files, bytes);

    QMainWindow root;
    SilentBoxes boxes;
    build_main_window(root, boxes);
    root.show();

    constexpr int interval_ms = 20;
    std::vector<double> late_ms;
    QElapsedTimer clock;
    QTimer ticker;
    qint64 expected = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (expected)
            late_ms.push_back(std::max<qint64>(0, now - expected) / 1e6);
        expected = now + interval_ms * qint64(1'000'000);
    });
    clock.start();
    ticker.start(interval_ms);
    QElapsedTimer run;
    run.start();
    run_operation(&root, "Split Folder", far, boxes, [&](MessageBoxes& run_boxes, Progress& progress) {
        split_images_to_folders(source, far, 1'000'000, run_boxes, progress);
    });
    const double seconds = run.nsecsElapsed() / 1e9;
    ticker.stop();
    fs::remove_all(source);
    fs::remove_all(far);
    if (late_ms.empty())
        return 1;
    std::sort(late_ms.begin(), late_ms.end());
    std::printf("| run | s | answers | median late (ms) | 99th (ms) | worst (ms) |\n|---|---:|---:|---:|---:|---:|\n");
    std::printf("| Split of %llu × %zu MiB onto %s | %.1f | %zu | %.1f | %.1f | %.1f |\n",
                static_cast<unsigned long long>(files), bytes >> 20, far.parent_path().c_str(), seconds, late_ms.size(),
                late_ms[late_ms.size() / 2], late_ms[late_ms.size() * 99 / 100], late_ms.back());
    return 0;
}
