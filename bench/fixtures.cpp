/*
 * Builds trees of numbered dummy files on disk: one flat folder, a two-level tree or a single deep
 * chain. The flat and nested builders share one file maker, while the chain works its way down
 * through open folder descriptors. File numbers run on through a whole tree, so no two files in it
 * share a name and they can be gathered into one folder without clashing. Files are created
 * exclusively, so one left over from an earlier build makes the builder throw.
 */
#include "bench.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void make_files(const fs::path& folder, std::uint64_t first, std::uint64_t count, const std::string& content)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        throw std::runtime_error("cannot open " + folder.string());
    char name[40];
    for (std::uint64_t i = first; i < first + count; ++i) {
        std::snprintf(name, sizeof name, "IMG_20240101_%07llu.jpg", static_cast<unsigned long long>(i));
        const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 ||
            (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())))
            throw std::runtime_error("cannot make " + (folder / name).string());
        close(fd);
    }
    close(dir);
}

} // namespace

void make_flat_fixture(const fs::path& folder, std::uint64_t count, std::size_t bytes)
{
    fs::create_directories(folder);
    make_files(folder, 0, count, std::string(bytes, 'p'));
}

void make_nested_fixture(const fs::path& folder, std::uint64_t count, std::uint64_t folders, std::size_t bytes)
{
    // Folders of 20 subfolders each: about folders/21 at the top, the rest below them.
    const std::uint64_t tops = std::max<std::uint64_t>(1, folders / 21);
    std::vector<fs::path> all{folder};
    for (std::uint64_t t = 0; t < tops; ++t) {
        const fs::path top = folder / ("day_" + std::to_string(t));
        all.push_back(top);
        for (int s = 0; s < 20; ++s)
            all.push_back(top / ("event_" + std::to_string(s)));
    }
    for (const fs::path& path : all)
        fs::create_directories(path);
    std::uint64_t made = 0;
    // Each folder takes an equal share of what is still unmade, so the last one takes the rest:
    // 100 files over 22 folders give ten folders 4 files and twelve folders 5.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint64_t here = (count - made) / (all.size() - i);
        make_files(all[i], made, here, std::string(bytes, 'p'));
        made += here;
    }
}

void make_chain_fixture(const fs::path& folder, std::uint64_t depth)
{
    fs::create_directories(folder);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    char name[40];
    for (std::uint64_t level = 0; dir >= 0 && level < depth; ++level) {
        std::snprintf(name, sizeof name, "IMG_%07llu.jpg", static_cast<unsigned long long>(level));
        const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || mkdirat(dir, "sub", 0777) != 0)
            throw std::runtime_error("cannot make level " + std::to_string(level) + " below " + folder.string());
        close(fd);
        // Opening each level from the one above keeps paths short and descriptors few at any
        // depth. A failed open ends the loop and is reported after it.
        const int below = openat(dir, "sub", O_RDONLY | O_DIRECTORY);
        close(dir);
        dir = below;
    }
    if (dir < 0)
        throw std::runtime_error("cannot make the chain below " + folder.string());
    close(dir);
}
