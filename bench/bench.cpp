// Times Split and Mix against their floors on fresh fixtures, and measures the driver's peak
// memory per entry. Prints a Markdown table.
//   vlirn_bench [--sizes=1000,10000,100000] [--runs=5] [--dir=PATH] [--far=PATH] [--smoke] [--undo-only]
//               [--repeated=1000,5000,10000]   (only the same names split again, 20 times)
//               [--deep=1000,3000,10000]       (only a Mix of a chain of folders, one file each)
//               [--across=1000,3000,10000 [--photos=30,100,300]]   (only moves across drives:
//                   from --far onto --dir, a disk; 4 KiB files, ten times as many against rsync,
//                   and photos of 3 MiB, a tenth as many of 30 MiB; see bench/across.sh)
// and, for counting system calls on the same work:
//   vlirn_bench fixture flat|nested DIR COUNT
//   vlirn_bench floor split SOURCE DESTINATION SIZE
//   vlirn_bench floor mix SOURCE DESTINATION
#include "bench.h"
#include "mix.h"
#include "run_state.h"
#include "split.h"
#include "undo.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The C library's own environment array. peak_memory_of passes it to posix_spawn, so the child
// also gets the variable that setenv has just put there.
extern char** environ;

namespace {

class SilentBoxes : public MessageBoxes {
public:
    void error_box(const std::string& title, const std::string& text, const std::string& = {}) override
    {
        throw std::runtime_error(title + ": " + text);
    }
    void info_box(const std::string&, const std::string&, const std::string& = {}) override { }
};

struct Options {
    std::vector<std::uint64_t> sizes{1000, 10000, 100000};
    int runs = 5;
    fs::path dir = fs::temp_directory_path();
    fs::path far = "/dev/shm";
    std::uint64_t far_files = 1000;
    std::size_t far_bytes = 1 << 20;
    bool undo_only = false;
    std::vector<std::uint64_t> repeated; // sizes for the repeated Split alone
    std::vector<std::uint64_t> deep; // depths for the deep chain alone
    std::vector<std::uint64_t> across; // sizes for the moves across drives alone
    std::vector<std::uint64_t> photos{30, 100, 300}; // and their photo-sized files
};

std::uint64_t folders_for(std::uint64_t files)
{
    return std::max<std::uint64_t>(21, files * 8 / 100);
}

double seconds_of(const std::function<void()>& work)
{
    // The steady clock does not jump when the system time is set. If `work` throws, the exception
    // passes through and no time is returned.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its list by value, so sorting leaves the caller's order alone. The list must hold at least
// one value. An even count gives the mean of the middle two: for 1, 2, 3, 4 `middle` is 2, and
// values[1] and values[2] give 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Both in seconds. Each is a median of its own list, so the two may come from different runs.
struct Timing {
    double operation;
    double floor;
};

// Each run gets fresh fixtures, made outside the timed part; operation and floor alternate
// which goes first.
Timing compare(const Options& options, const std::function<void(const fs::path&)>& make,
               const std::function<void(const fs::path&)>& operation, const std::function<void(const fs::path&)>& floor)
{
    std::vector<double> operation_times, floor_times;
    for (int run = 0; run < options.runs; ++run) {
        // The operation works on `a` and the floor on `b`, so neither finds a tree that the other
        // has already rearranged.
        const fs::path a = options.dir / "vlirn-bench-a", b = options.dir / "vlirn-bench-b";
        // An earlier benchmark that was cut short may have left these folders behind, and their
        // files would mix with the new fixture.
        fs::remove_all(a);
        fs::remove_all(b);
        make(a);
        make(b);
        // Writes out the fixtures' pending data now, so that the disk work of making them is not
        // charged to whichever part is timed first.
        sync();
        // Whichever goes second may find warmer caches. With 5 runs the operation goes first in
        // runs 0, 2 and 4, and the floor in runs 1 and 3.
        if (run % 2) {
            floor_times.push_back(seconds_of([&] { floor(b); }));
            operation_times.push_back(seconds_of([&] { operation(a); }));
        } else {
            operation_times.push_back(seconds_of([&] { operation(a); }));
            floor_times.push_back(seconds_of([&] { floor(b); }));
        }
        fs::remove_all(a);
        fs::remove_all(b);
    }
    return {median(operation_times), median(floor_times)};
}

void row(const std::string& name, std::uint64_t files, Timing timing)
{
    // Seconds become milliseconds here, while the ratio needs no unit: 12 ms against a floor of 10
    // ms prints 1.200, a fifth more than the bare system calls.
    std::printf("| %-28s | %9llu | %10.1f | %10.1f | %5.3f |\n", name.c_str(), static_cast<unsigned long long>(files),
                timing.operation * 1000, timing.floor * 1000, timing.operation / timing.floor);
    // When the output goes to a pipe or a file it is buffered, so without the flush a finished row
    // would not show until much later.
    std::fflush(stdout);
}

// The driver's peak resident memory, in bytes, for one run as its own process.
long peak_memory_of(const std::vector<std::string>& arguments, const fs::path& report)
{
    setenv("VLIRN_PEAK_MEMORY", report.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); // an undo asked for goes at once
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(child, &status, 0);
    unsetenv("VLIRN_PEAK_MEMORY");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    long peak = 0;
    std::ifstream(report) >> peak;
    fs::remove(report);
    return peak;
}

void memory_rows(const Options& options, const fs::path& driver)
{
    // The last size given, not the largest: --sizes=100000,1000 measures memory with 1000 files.
    const std::uint64_t files = options.sizes.back();
    const fs::path folder = options.dir / "vlirn-bench-memory";
    fs::remove_all(folder);
    fs::create_directories(folder / "empty");
    const fs::path report = options.dir / "vlirn-bench-peak";
    // The same program on a folder without files gives the memory that the process needs anyway.
    // Subtracting it leaves the cost of the entries: 60 MB against 10 MB with 100000 files comes
    // to 500 bytes each.
    const long empty = peak_memory_of({driver, "split", folder / "empty", "", "50"}, report);
    fs::remove_all(folder);
    make_flat_fixture(folder, files);
    const long split_peak = peak_memory_of({driver, "split", folder, "", "50"}, report);
    fs::remove_all(folder);
    make_nested_fixture(folder, files, folders_for(files));
    // Mix writes to a folder outside the fixture here, so that folder has to be removed separately
    // below.
    const long mix_peak = peak_memory_of({driver, "mix", folder, options.dir / "vlirn-bench-memory-out"}, report);
    fs::remove_all(folder);
    fs::remove_all(options.dir / "vlirn-bench-memory-out");
    std::printf("\n| peak memory above the empty run | entries | bytes per entry |\n|---|---:|---:|\n");
    std::printf("| Split, flat | %llu | %.0f |\n", static_cast<unsigned long long>(files),
                double(split_peak - empty) / double(files));
    std::printf("| Mix, nested | %llu | %.0f |\n", static_cast<unsigned long long>(files),
                double(mix_peak - empty) / double(files));
}

// The record undo keeps (as the window keeps it) of a Mix of one file a folder, the costliest
// shape for it: the driver's peak memory with the record above the same Mix without one, per
// folder and its file.
void record_peak_row(const Options& options, const fs::path& driver)
{
    const std::uint64_t files = options.sizes.back();
    const fs::path folder = options.dir / "vlirn-bench-record", report = options.dir / "vlirn-bench-peak";
    const auto peak = [&](bool recorded) {
        fs::remove_all(folder);
        make_nested_fixture(folder, files, files);
        std::vector<std::string> arguments{driver, "mix", folder, ""};
        if (recorded)
            arguments.push_back("--undo");
        const long bytes = peak_memory_of(arguments, report);
        fs::remove_all(folder);
        return bytes;
    };
    std::vector<double> without, with;
    for (int run = 0; run < options.runs; ++run) {
        without.push_back(double(peak(false)));
        with.push_back(double(peak(true)));
    }
    std::printf("\n| peak memory of the undo record | folders, one file each | bytes a folder and its file |\n"
                "|---|---:|---:|\n| Mix, a folder a file | %llu | %.0f |\n",
                static_cast<unsigned long long>(files), (median(with) - median(without)) / double(files));
    std::fflush(stdout);
}

void cross_volume_row(const Options& options)
{
    const fs::path far = options.far / "vlirn-bench-far";
    SilentBoxes boxes;
    const auto make = [&](const fs::path& folder) {
        fs::remove_all(far);
        fs::create_directories(far);
        make_flat_fixture(folder, options.far_files, options.far_bytes);
    };
    // Baseline: cp -a, then rm of the same files.
    const auto copy_then_remove = [&](const fs::path& folder) {
        const std::string command =
            "cp -a '" + folder.string() + "/.' '" + far.string() + "/' && rm -r '" + folder.string() + "'/*";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cp or rm failed");
    };
    const Timing timing = compare(
        options, make, [&](const fs::path& folder) { split_images_to_folders(folder, far, options.far_files, boxes); },
        copy_then_remove);
    fs::remove_all(far);
    std::printf("\n| across volumes to %s | files | MiB each | operation (ms) | cp -a + rm (ms) | throughput ratio |\n"
                "|---|---:|---:|---:|---:|---:|\n",
                options.far.c_str());
    std::printf("| Split into another volume | %llu | %.2f | %.1f | %.1f | %.3f |\n",
                static_cast<unsigned long long>(options.far_files), double(options.far_bytes) / (1 << 20),
                timing.operation * 1000, timing.floor * 1000, timing.floor / timing.operation);
}

// Times are in seconds, and each field is the median of its own list over the rounds.
struct UndoTiming {
    double run, undo, run_cpu, undo_cpu, record_bytes_per_entry;
};

// The processor time this process has used, in the system and in the program: on a machine
// shared with other work, it says what the wall clock cannot.
double cpu_seconds()
{
    rusage usage{};
    // RUSAGE_SELF adds up all threads of the process, so work handed to other threads counts too
    // and the result can exceed the wall-clock time.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A run that keeps its record, then its undo, each timed, on fresh fixtures; the record's
// size is the heap it holds once the run is over.
UndoTiming time_undo(const Options& options, const std::function<void(const fs::path&)>& make,
                     const std::function<void(const fs::path&, UndoRecord&)>& run)
{
    SilentBoxes boxes;
    std::vector<double> runs, undos, run_cpus, undo_cpus, bytes;
    for (int round = 0; round < options.runs; ++round) {
        const fs::path folder = options.dir / "vlirn-bench-undo";
        fs::remove_all(folder);
        make(folder);
        sync();
        // Made before the first heap reading, so the record object itself is left out and only
        // what the run adds to it is counted.
        auto record = std::make_unique<UndoRecord>();
        const std::size_t heap_before = mallinfo2().uordblks;
        double cpu = cpu_seconds();
        runs.push_back(seconds_of([&] { run(folder, *record); }));
        run_cpus.push_back(cpu_seconds() - cpu);
        // Read after the run has returned and freed its working memory, but before the undo. A
        // growth of 5,000,000 bytes over 10,000 moved files gives 500 bytes per entry; the max()
        // below avoids dividing by zero when nothing moved.
        const std::size_t heap_after = mallinfo2().uordblks;
        bytes.push_back(double(heap_after - heap_before) / double(std::max<std::size_t>(1, record->moved_count())));
        sync(); // each timed part starts with nothing waiting to be written
        // Read again so that the processor time of sync() is not charged to the undo.
        cpu = cpu_seconds();
        // Needs the tree just as the run left it and that run's own record, so nothing may touch
        // the folder in between.
        undos.push_back(seconds_of([&] { undo_run(*record, boxes); }));
        undo_cpus.push_back(cpu_seconds() - cpu);
        fs::remove_all(folder);
    }
    return {median(runs), median(undos), median(run_cpus), median(undo_cpus), median(bytes)};
}

void undo_rows(const Options& options)
{
    std::printf("\n| undo | files | run, recorded (ms) | undo (ms) | undo/run | run CPU (ms) | undo CPU (ms) | "
                "undo/run CPU | record bytes per entry |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const auto print = [](const char* name, std::uint64_t files, const UndoTiming& timing) {
        std::printf("| %s | %llu | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f | %.0f |\n", name,
                    static_cast<unsigned long long>(files), timing.run * 1000, timing.undo * 1000,
                    timing.undo / timing.run, timing.run_cpu * 1000, timing.undo_cpu * 1000,
                    timing.undo_cpu / timing.run_cpu, timing.record_bytes_per_entry);
        std::fflush(stdout);
    };
    SilentBoxes boxes;
    for (const std::uint64_t files : options.sizes) {
        print("Split, flat, groups of 50", files,
              time_undo(
                  options, [&](const fs::path& folder) { make_flat_fixture(folder, files); },
                  [&](const fs::path& folder, UndoRecord& record) {
                      split_images_to_folders(folder, "", 50, boxes, no_progress(), &record);
                  }));
        print("Mix, nested", files,
              time_undo(
                  options, [&](const fs::path& folder) { make_nested_fixture(folder, files, folders_for(files)); },
                  [&](const fs::path& folder, UndoRecord& record) {
                      combine_images_to_single_folder(folder, "", boxes, platform::local_today, no_progress(), &record);
                  }));
        print("Mix, a folder a file", files,
              time_undo(
                  options, [&](const fs::path& folder) { make_nested_fixture(folder, files, files); },
                  [&](const fs::path& folder, UndoRecord& record) {
                      combine_images_to_single_folder(folder, "", boxes, platform::local_today, no_progress(), &record);
                  }));
    }
}

// The same names split again into the same groups (a camera that restarts its numbering,
// emptied into the same folder each week): the 2nd and the 20th run, beside a floor that makes
// the same 20 runs with one rename per file straight to the name it ends with. The floor's own
// growth is what larger folders cost the file system.
void repeated_split_rows(const Options& options)
{
    constexpr int last_run = 20;
    std::printf("\n| same names split again, groups of 50 | files | 2nd run (ms) | 20th run (ms) | 20th/2nd | "
                "floor 2nd (ms) | floor 20th (ms) | floor 20th/2nd |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    SilentBoxes boxes;
    for (const std::uint64_t files : options.repeated) {
        std::vector<double> second, twentieth, floor_second, floor_twentieth;
        for (int round = 0; round < options.runs; ++round) {
            const fs::path source = options.dir / "vlirn-bench-repeat", out = options.dir / "vlirn-bench-repeat-out",
                           floor_source = options.dir / "vlirn-bench-repeat-floor",
                           floor_out = options.dir / "vlirn-bench-repeat-floor-out";
            for (const fs::path& folder : {source, out, floor_source, floor_out})
                fs::remove_all(folder);
            for (int run = 1; run <= last_run; ++run) {
                make_flat_fixture(source, files);
                make_flat_fixture(floor_source, files);
                sync();
                const auto operation = [&] {
                    return seconds_of([&] { split_images_to_folders(source, out, 50, boxes); });
                };
                const auto floor = [&] {
                    return seconds_of([&] { repeated_split_floor(floor_source, floor_out, 50, run); });
                };
                // Which goes first alternates, round by round.
                double operation_time = 0, floor_time = 0;
                if (round % 2) {
                    floor_time = floor();
                    operation_time = operation();
                } else {
                    operation_time = operation();
                    floor_time = floor();
                }
                if (run == 2) {
                    second.push_back(operation_time);
                    floor_second.push_back(floor_time);
                }
                if (run == last_run) {
                    twentieth.push_back(operation_time);
                    floor_twentieth.push_back(floor_time);
                }
            }
            for (const fs::path& folder : {source, out, floor_source, floor_out})
                fs::remove_all(folder);
        }
        const double a = median(second), b = median(twentieth), fa = median(floor_second), fb = median(floor_twentieth);
        std::printf("| %s | %llu | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f |\n", "Split, same names again",
                    static_cast<unsigned long long>(files), a * 1000, b * 1000, b / a, fa * 1000, fb * 1000, fb / fa);
        std::fflush(stdout);
    }
}

// A Mix of a chain of folders one file each, against a floor that walks it by names from open
// handles; and the driver's peak memory on it above the same driver on an empty folder, per
// level, without and with the record undo keeps (as the window keeps it), the undo following.
void deep_rows(const Options& options, const fs::path& driver)
{
    std::printf(
        "\n| Mix of a chain, one file a level | depth | operation (ms) | floor (ms) | ratio | peak bytes a level |"
        " with the undo record |\n|---|---:|---:|---:|---:|---:|---:|\n");
    SilentBoxes boxes;
    const fs::path report = options.dir / "vlirn-bench-peak", folder = options.dir / "vlirn-bench-chain";
    fs::remove_all(folder);
    fs::create_directories(folder / "empty");
    const long empty = peak_memory_of({driver, "mix", folder / "empty", ""}, report),
               empty_recorded = peak_memory_of({driver, "mix", folder / "empty", "", "--undo"}, report);
    fs::remove_all(folder);
    for (const std::uint64_t depth : options.deep) {
        const Timing timing = compare(
            options, [&](const fs::path& at) { make_chain_fixture(at, depth); },
            [&](const fs::path& at) { combine_images_to_single_folder(at, "", boxes); },
            [&](const fs::path& at) { deep_mix_floor(at, at); });
        make_chain_fixture(folder, depth);
        const long peak = peak_memory_of({driver, "mix", folder, ""}, report);
        fs::remove_all(folder);
        make_chain_fixture(folder, depth);
        const long recorded = peak_memory_of({driver, "mix", folder, "", "--undo"}, report);
        // The undo brought the chain back: the combined folder it emptied is all it leaves
        // besides, and the chain is removed by names, deeper than a path reaches.
        deep_mix_floor(folder, folder);
        fs::remove_all(folder);
        std::printf("| Mix, a chain | %llu | %.1f | %.1f | %.3f | %.0f | %.0f |\n",
                    static_cast<unsigned long long>(depth), timing.operation * 1000, timing.floor * 1000,
                    timing.operation / timing.floor, double(peak - empty) / double(depth),
                    double(recorded - empty_recorded) / double(depth));
        std::fflush(stdout);
    }
}

// Two ways of the same work, each on a fresh fixture made outside the timed part, taken in
// turns (which goes first alternates), each timed part starting with nothing waiting to be written.
Timing in_turns(int runs, const std::function<void()>& make, const std::function<void()>& clean,
                const std::function<void()>& first, const std::function<void()>& second)
{
    std::vector<double> firsts, seconds;
    for (int run = 0; run < runs; ++run) {
        for (int way = 0; way < 2; ++way) {
            clean();
            make();
            sync();
            const bool first_way = (way == 0) == (run % 2 == 0);
            (first_way ? firsts : seconds).push_back(seconds_of(first_way ? first : second));
        }
    }
    clean();
    return {median(firsts), median(seconds)};
}

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Moves across drives: onto `dir` (a disk, where a flush costs what it costs) from `far` (tmpfs),
// and an undo back onto `dir`. Each row's peer is timed in the same run.
void across_rows(const Options& options)
{
    SilentBoxes boxes;
    const fs::path src = options.far / "vlirn-bench-across", out = options.dir / "vlirn-bench-across-out",
                   near_src = options.dir / "vlirn-bench-across-src", far_out = options.far / "vlirn-bench-across-out";
    const auto clean = [&] {
        for (const fs::path& folder : {src, out, near_src, far_out})
            fs::remove_all(folder);
    };
    const auto print = [](const std::string& name, std::uint64_t files, std::size_t bytes, const Timing& timing) {
        std::printf("| %s | %llu | %.0f | %.1f | %.1f | %.3f |\n", name.c_str(), static_cast<unsigned long long>(files),
                    double(bytes) / 1024, timing.operation * 1000, timing.floor * 1000,
                    timing.operation / timing.floor);
        std::fflush(stdout);
    };
    std::printf("\n| across drives, %s -> %s | files | KiB each | operation (ms) | peer (ms) | ratio |\n"
                "|---|---:|---:|---:|---:|---:|\n",
                options.far.c_str(), options.dir.c_str());
    constexpr std::size_t small = 4096;
    // A Split in groups of 1 against the same Split in one group.
    for (const std::uint64_t files : options.across) {
        print("Split, groups of 1 / one group", files, small,
              in_turns(
                  options.runs, [&] { make_flat_fixture(src, files, small); }, clean,
                  [&] { split_images_to_folders(src, out, 1, boxes); },
                  [&] { split_images_to_folders(src, out, files, boxes); }));
    }
    // The undo, onto the disk, of a Mix of one-file folders against that of the same files from
    // one folder.
    for (const std::uint64_t files : options.across) {
        std::unique_ptr<UndoRecord> record;
        const auto mixed = [&](bool one_file_folders) {
            return [&, one_file_folders] {
                if (one_file_folders)
                    make_nested_fixture(near_src, files, files, small);
                else
                    make_flat_fixture(near_src, files, small);
                record = std::make_unique<UndoRecord>();
                combine_images_to_single_folder(near_src, far_out, boxes, platform::local_today, no_progress(),
                                                record.get());
            };
        };
        // Made, and the Mix run, outside the timed part; which undo goes first alternates.
        std::vector<double> spread, together;
        for (int run = 0; run < options.runs; ++run) {
            for (int way = 0; way < 2; ++way) {
                const bool one_file_folders = (way == 0) == (run % 2 == 0);
                clean();
                mixed(one_file_folders)();
                sync();
                (one_file_folders ? spread : together).push_back(seconds_of([&] { undo_run(*record, boxes); }));
            }
        }
        clean();
        print("undo of a Mix, a folder a file / one folder", files, small, {median(spread), median(together)});
    }
    // Against rsync moving the same files, and a flush of the disk they went to (sync -f, the
    // syncfs the program makes: a whole-system sync on a machine others write on too would time
    // their writes).
    const auto rsync_then_sync = [&](const fs::path& from, const fs::path& to) {
        return [&, from, to] {
            fs::create_directories(to);
            shell("rsync -a --remove-source-files '" + from.string() + "/' '" + to.string() + "/' && sync -f '" +
                  to.string() + "'");
        };
    };
    const auto against_rsync = [&](std::uint64_t files, std::size_t bytes) {
        print("Split, groups of 50 / rsync + sync -f", files, bytes,
              in_turns(
                  options.runs, [&] { make_flat_fixture(src, files, bytes); }, clean,
                  [&] { split_images_to_folders(src, out, 50, boxes); }, rsync_then_sync(src, out)));
        print("Mix, " + std::to_string(folders_for(files)) + " folders / rsync + sync -f", files, bytes,
              in_turns(
                  options.runs, [&] { make_nested_fixture(src, files, folders_for(files), bytes); }, clean,
                  [&] { combine_images_to_single_folder(src, out, boxes); }, rsync_then_sync(src, out)));
    };
    for (const std::uint64_t files : options.across)
        against_rsync(files * 10, small);
    // Photo-sized: a phone's 3 MiB, a camera's RAW of 30 MiB.
    for (const std::uint64_t files : options.photos)
        against_rsync(files, std::size_t{3} << 20);
    for (const std::uint64_t files : options.photos)
        against_rsync(std::max<std::uint64_t>(1, files / 10), std::size_t{30} << 20);
}

int run_benchmarks(const Options& options, const fs::path& self)
{
    if (!options.across.empty()) {
        across_rows(options);
        return 0;
    }
    if (!options.deep.empty()) {
        deep_rows(options, self.parent_path() / "vlirn_driver");
        return 0;
    }
    if (!options.repeated.empty()) {
        repeated_split_rows(options);
        return 0;
    }
    if (options.undo_only) {
        undo_rows(options);
        record_peak_row(options, self.parent_path() / "vlirn_driver");
        return 0;
    }
    SilentBoxes boxes;
    std::printf("| case | files | operation (ms) | floor (ms) | ratio |\n|---|---:|---:|---:|---:|\n");
    for (const std::uint64_t files : options.sizes) {
        const Timing split = compare(
            options, [&](const fs::path& folder) { make_flat_fixture(folder, files); },
            [&](const fs::path& folder) { split_images_to_folders(folder, "", 50, boxes); },
            [&](const fs::path& folder) { split_floor(folder, folder, 50); });
        row("Split, flat, groups of 50", files, split);
        const Timing watched = compare(
            options, [&](const fs::path& folder) { make_flat_fixture(folder, files); },
            [&](const fs::path& folder) {
                RunState progress; // as the window keeps it
                split_images_to_folders(folder, "", 50, boxes, progress);
            },
            [&](const fs::path& folder) { split_floor(folder, folder, 50); });
        row("Split, with progress", files, watched);
    }
    for (const std::uint64_t files : options.sizes) {
        const Timing mix = compare(
            options, [&](const fs::path& folder) { make_nested_fixture(folder, files, folders_for(files)); },
            [&](const fs::path& folder) { combine_images_to_single_folder(folder, "", boxes); },
            [&](const fs::path& folder) { mix_floor(folder, folder); });
        row("Mix, " + std::to_string(folders_for(files)) + " folders", files, mix);
        const Timing watched = compare(
            options, [&](const fs::path& folder) { make_nested_fixture(folder, files, folders_for(files)); },
            [&](const fs::path& folder) {
                RunState progress; // as the window keeps it
                combine_images_to_single_folder(folder, "", boxes, platform::local_today, progress);
            },
            [&](const fs::path& folder) { mix_floor(folder, folder); });
        row("Mix, with progress", files, watched);
    }
    undo_rows(options);
    memory_rows(options, self.parent_path() / "vlirn_driver");
    record_peak_row(options, self.parent_path() / "vlirn_driver");
    cross_volume_row(options);
    return 0;
}

// Splits at commas: "1000,10000" gives 1000 and 10000. An item that does not start with a number,
// such as the empty one in "1000,,2000", makes stoull throw, which main reports with exit status
// 1.
std::vector<std::uint64_t> numbers(const std::string& text)
{
    std::vector<std::uint64_t> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::stoull(item));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "fixture") {
            const std::uint64_t count = std::stoull(args[3]);
            if (args[1] == "flat")
                make_flat_fixture(args[2], count);
            else
                make_nested_fixture(args[2], count, folders_for(count));
            return 0;
        }
        if (args.size() == 5 && args[0] == "floor" && args[1] == "split") {
            split_floor(args[2], args[3].empty() ? args[2] : args[3], std::stoull(args[4]));
            return 0;
        }
        if (args.size() == 4 && args[0] == "floor" && args[1] == "mix") {
            mix_floor(args[2], args[3].empty() ? args[2] : args[3]);
            return 0;
        }
        Options options;
        for (const std::string& arg : args) {
            if (arg.starts_with("--sizes="))
                options.sizes = numbers(arg.substr(8));
            else if (arg.starts_with("--runs="))
                options.runs = std::stoi(arg.substr(7));
            else if (arg.starts_with("--dir="))
                options.dir = arg.substr(6);
            else if (arg.starts_with("--deep="))
                options.deep = numbers(arg.substr(7));
            else if (arg.starts_with("--across="))
                options.across = numbers(arg.substr(9));
            else if (arg.starts_with("--photos="))
                options.photos = numbers(arg.substr(9));
            else if (arg.starts_with("--repeated="))
                options.repeated = numbers(arg.substr(11));
            else if (arg == "--undo-only")
                options.undo_only = true;
            else if (arg.starts_with("--far="))
                options.far = arg.substr(6);
            else if (arg == "--smoke") {
                options.sizes = {1000};
                options.runs = 1;
                options.far_files = 20;
            } else {
                std::cerr << "unknown argument " << arg << '\n';
                return 2;
            }
        }
        return run_benchmarks(options, fs::canonical("/proc/self/exe"));
    } catch (const std::exception& error) {
        std::cerr << "vlirn_bench: " << error.what() << '\n';
        return 1;
    }
}
