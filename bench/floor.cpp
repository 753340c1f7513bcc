/*
 * Moves files with direct system calls, either from one folder into group folders or from a whole
 * tree into one combined folder, after which emptied source folders are removed. Names are
 * collected before the first rename, so that moves do not disturb the listing and the combined
 * folder's name can carry the count. Files are renamed, never copied, so source and destination
 * must be on one file system. A rename that fails throws, and files already moved stay where they
 * are.
 */
#include "bench.h"
#include "split.h"

#include <cerrno>
#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void fail(const std::string& what)
{
    throw std::runtime_error("floor: " + what);
}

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
            // `name` points into the buffer, which the next read overwrites, so callbacks copy
            // what they keep.
            each(name, entry->d_type);
        }
    }
}

// Appends a folder's own files before those of its subfolders. The descriptor is closed before the
// recursion, so only one is open at a time however deep the tree is.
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

// Works from the deepest folders up and returns whether nothing but folders was found below
// `folder`, which is left for the caller to remove. A single file keeps each folder above it,
// while its empty siblings still go.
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
    // The inner loop advances `i`: 2500 names with a size of 1000 make groups of 1000, 1000 and
    // 500. `size` must be above zero, or `i` would never move.
    for (std::uint64_t i = 0; i < names.size();) {
        const std::uint64_t count = std::min<std::uint64_t>(size, names.size() - i);
        const std::string folder = group_label(++group) + std::to_string(count);
        // An existing group folder is accepted, so a later run can add to it.
        if (mkdirat(to, folder.c_str(), 0777) != 0 && errno != EEXIST)
            fail("mkdir " + folder);
        for (const std::uint64_t end = i + count; i < end; ++i) {
            std::string as = names[i];
            // Later runs number their files so as not to replace those of earlier ones: in run 2,
            // "a.jpg" becomes "a (2).jpg". Each name needs a dot, since insert throws when rfind
            // finds none.
            if (run > 1)
                as.insert(as.rfind('.'), number);
            if (renameat(from, names[i].c_str(), to, (folder + "/" + as).c_str()) != 0)
                fail("rename " + names[i]);
        }
    }
    close(to);
    close(from);
}

void split_floor(const fs::path& source, const fs::path& destination, std::uint64_t size)
{
    repeated_split_floor(source, destination, size, 1);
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

void deep_mix_floor(const fs::path& source, const fs::path& destination)
{
    // As many open folders as the tree is deep.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // One folder of the walk. Its descriptor stays open until the final loop, and `parent` is an
    // index into `folders`, where the top is its own parent. Working from descriptors and single
    // names keeps a deep tree clear of the path length limit.
    struct Folder {
        int fd;
        std::size_t parent;
        std::string name;
    };
    std::vector<Folder> folders;
    std::vector<std::pair<std::size_t, std::string>> files;
    // One buffer serves all the listings, so a callback must not start another one.
    const auto buffer = std::make_unique<char[]>(64 * 1024);
    // Calls `each(name, d_type)` for every entry but "." and "..", from a buffer on the heap:
    // the walk below is as deep as the tree.
    const auto list_heap = [&](int dir, auto&& each) {
        for (;;) {
            const ssize_t n = getdents64(dir, buffer.get(), 64 * 1024);
            if (n < 0)
                fail("getdents64");
            if (n == 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                each(name, entry->d_type);
            }
        }
    };
    const int top = open(source.c_str(), O_RDONLY | O_DIRECTORY);
    if (top < 0)
        fail("open source");
    folders.push_back({top, 0, {}});
    // Depth first: each folder's files, then its subfolders, each opened from its parent.
    std::vector<std::pair<std::size_t, std::vector<std::string>>> pending;
    const auto read = [&](std::size_t index) {
        std::vector<std::string> subfolders;
        list_heap(folders[index].fd, [&](const char* name, unsigned char type) {
            if (type == DT_DIR)
                subfolders.emplace_back(name);
            else
                files.emplace_back(index, name);
        });
        // Names are taken from the back, so reversing them visits subfolders in listing order.
        std::reverse(subfolders.begin(), subfolders.end());
        pending.emplace_back(index, std::move(subfolders));
    };
    read(0);
    while (!pending.empty()) {
        auto& [parent, subfolders] = pending.back();
        if (subfolders.empty()) {
            pending.pop_back();
            continue;
        }
        // Moved out before `read` appends to `pending`, which may reallocate and leave `parent`
        // and `subfolders` dangling.
        const std::string name = std::move(subfolders.back());
        subfolders.pop_back();
        const std::size_t at = parent;
        const int fd = openat(folders[at].fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            fail("open " + name);
        folders.push_back({fd, at, name});
        read(folders.size() - 1);
    }
    const std::string combined = "ALL_010100_A" + std::to_string(files.size());
    const int into = open(destination.c_str(), O_RDONLY | O_DIRECTORY);
    if (into < 0 || mkdirat(into, combined.c_str(), 0777) != 0)
        fail("mkdir combined");
    const int to = openat(into, combined.c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto& [folder, name] : files) {
        if (renameat(folders[folder].fd, name.c_str(), to, name.c_str()) != 0)
            fail("rename " + name);
    }
    close(to);
    close(into);
    // Bottom up: each folder listed as its emptiness test, then removed from its parent.
    std::vector<bool> empty(folders.size(), true);
    // A folder is added after its parent, so counting down meets children first, while the
    // parent's descriptor is still open for the removal.
    for (std::size_t i = folders.size(); i-- > 0;) {
        list_heap(folders[i].fd, [&](const char*, unsigned char type) {
            if (type != DT_DIR)
                empty[i] = false;
        });
        close(folders[i].fd);
        // The top has no parent descriptor to be removed through, so it goes by its path after the
        // loop.
        if (i == 0)
            break;
        // Removal fails for a folder that still holds something. The mark then passes to its
        // parent, so the folders above are kept too.
        if (empty[i] && unlinkat(folders[folders[i].parent].fd, folders[i].name.c_str(), AT_REMOVEDIR) != 0)
            empty[i] = false;
        if (!empty[i])
            empty[folders[i].parent] = false;
    }
    if (empty[0])
        rmdir(source.c_str());
}
