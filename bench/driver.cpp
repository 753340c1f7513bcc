// Runs one operation without the window, for timing it as a whole process:
//   vlirn_driver split SOURCE DESTINATION SIZE
//   vlirn_driver mix SOURCE DESTINATION
// With --undo last, the run is followed by its undo: once the run's box is printed, the driver
// waits for a line on its standard input (a script may change the tree meanwhile), then takes
// the run back and prints the undo's box. An empty argument "" stands for an empty destination. The boxes are printed, each with its
// details after its text (printed_boxes.h). With
// VLIRN_PEAK_MEMORY=FILE set, the process's peak resident memory (VmHWM) is written to FILE.
#include "mix.h"
#include "printed_boxes.h"
#include "split.h"
#include "undo.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Prints each entry that took a new name, as the window lists them under its last box, and
// each copy left beside its original.
class PrintedRenames : public Progress {
public:
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        std::cout << "renamed: " << text_of(from) << " -> " << text_of(to) << '\n';
    }
    void copy_left(const std::filesystem::path& original, const std::filesystem::path& copy) override
    {
        std::cout << "copy left: " << text_of(copy) << " (original kept: " << text_of(original) << ")\n";
    }
};

void report_peak_memory()
{
    const char* file = std::getenv("VLIRN_PEAK_MEMORY");
    if (!file)
        return;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            std::ofstream(file) << std::stol(line.substr(6)) * 1024 << '\n';
    }
}

int usage()
{
    std::cerr << "usage: vlirn_driver split SOURCE DESTINATION SIZE [--undo]\n"
                 "       vlirn_driver mix SOURCE DESTINATION [--undo]\n";
    return 2;
}

// Waits for a line on the standard input, then takes the run back.
int undo_after_a_line(const UndoRecord& record, MessageBoxes& boxes, Progress& renames)
{
    std::cout.flush();
    std::string line;
    std::getline(std::cin, line);
    try {
        undo_run(record, boxes, renames);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    PrintedBoxes boxes(std::cout);
    PrintedRenames renames;
    const bool undo = argc > 1 && std::strcmp(argv[argc - 1], "--undo") == 0;
    if (undo)
        --argc;
    UndoRecord record;
    UndoRecord* const recording = undo ? &record : nullptr;
    int status = 0;
    try {
        if (argc == 5 && std::strcmp(argv[1], "split") == 0) {
            std::uint64_t size = 0;
            const char* end = argv[4] + std::strlen(argv[4]);
            if (std::from_chars(argv[4], end, size).ptr != end || size < 1)
                return usage();
            split_images_to_folders(argv[2], argv[3], size, boxes, renames, recording);
        } else if (argc == 4 && std::strcmp(argv[1], "mix") == 0) {
            combine_images_to_single_folder(argv[2], argv[3], boxes, platform::local_today, renames, recording);
        } else {
            return usage();
        }
        report_peak_memory();
    } catch (const std::exception& error) {
        // A run that failed part way is taken back all the same.
        std::cerr << error.what() << '\n';
        status = 1;
    }
    if (undo)
        status = std::max(status, undo_after_a_line(record, boxes, renames));
    return status;
}
