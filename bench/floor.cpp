#include "bench.h"
#include "split.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void fail(const std::string& what) { throw std::runtime_error("floor: " + what); }

// Calls `each(name, d_type)` for every entry but "." and "..".
template <class Each> void list(int dir, Each&& each)
{
    alignas(8) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = getdents64(dir, buffer, sizeof buffer);
        if (n < 0)
            fail("getdents64");
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            each(name, entry->d_type);
        }
    }
}

void gather(const std::string& folder, std::vector<std::string>& files)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return;
    std::vector<std::string> subfolders;
    list(dir, [&](const char* name, unsigned char type) {
        (type == DT_DIR ? subfolders : files).push_back(folder + "/" + name);
    });
    close(dir);
    for (const std::string& subfolder : subfolders)
        gather(subfolder, files);
}

bool clean_up(const std::string& folder)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        fail("open " + folder);
    std::vector<std::string> subfolders;
    bool empty = true;
    list(dir, [&](const char* name, unsigned char type) {
        if (type == DT_DIR)
            subfolders.push_back(folder + "/" + name);
        else
            empty = false;
    });
    close(dir);
    for (const std::string& subfolder : subfolders) {
        if (clean_up(subfolder))
            rmdir(subfolder.c_str());
        else
            empty = false;
    }
    return empty;
}

} // namespace

void split_floor(const fs::path& source, const fs::path& destination, std::uint64_t size)
{
    const int from = open(source.c_str(), O_RDONLY | O_DIRECTORY);
    if (from < 0)
        fail("open source");
    std::vector<std::string> names;
    list(from, [&](const char* name, unsigned char type) {
        if (type == DT_REG)
            names.emplace_back(name);
    });
    mkdir(destination.c_str(), 0777);
    const int to = open(destination.c_str(), O_RDONLY | O_DIRECTORY);
    if (to < 0)
        fail("open destination");
    std::uint64_t group = 0;
    for (std::uint64_t i = 0; i < names.size();) {
        const std::uint64_t count = std::min<std::uint64_t>(size, names.size() - i);
        const std::string folder = group_label(++group) + std::to_string(count);
        if (mkdirat(to, folder.c_str(), 0777) != 0)
            fail("mkdir " + folder);
        for (const std::uint64_t end = i + count; i < end; ++i) {
            if (renameat(from, names[i].c_str(), to, (folder + "/" + names[i]).c_str()) != 0)
                fail("rename " + names[i]);
        }
    }
    close(to);
    close(from);
}

void repeated_split_floor(const fs::path& source, const fs::path& destination, std::uint64_t size, int run)
{
    const int from = open(source.c_str(), O_RDONLY | O_DIRECTORY);
    if (from < 0)
        fail("open source");
    std::vector<std::string> names;
    list(from, [&](const char* name, unsigned char type) {
        if (type == DT_REG)
            names.emplace_back(name);
    });
    mkdir(destination.c_str(), 0777);
    const int to = open(destination.c_str(), O_RDONLY | O_DIRECTORY);
    if (to < 0)
        fail("open destination");
    const std::string number = " (" + std::to_string(run) + ")";
    std::uint64_t group = 0;
    for (std::uint64_t i = 0; i < names.size();) {
        const std::uint64_t count = std::min<std::uint64_t>(size, names.size() - i);
        const std::string folder = group_label(++group) + std::to_string(count);
        if (mkdirat(to, folder.c_str(), 0777) != 0 && errno != EEXIST)
            fail("mkdir " + folder);
        for (const std::uint64_t end = i + count; i < end; ++i) {
            std::string as = names[i];
            if (run > 1)
                as.insert(as.rfind('.'), number);
            if (renameat(from, names[i].c_str(), to, (folder + "/" + as).c_str()) != 0)
                fail("rename " + names[i]);
        }
    }
    close(to);
    close(from);
}

void mix_floor(const fs::path& source, const fs::path& destination)
{
    std::vector<std::string> files;
    gather(source.string(), files);
    const fs::path combined = destination / ("ALL_010100_A" + std::to_string(files.size()));
    if (mkdir(combined.c_str(), 0777) != 0)
        fail("mkdir combined");
    const int to = open(combined.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& file : files) {
        if (renameat(AT_FDCWD, file.c_str(), to, file.c_str() + file.rfind('/') + 1) != 0)
            fail("rename " + file);
    }
    close(to);
    if (clean_up(source.string()))
        rmdir(source.c_str());
}
