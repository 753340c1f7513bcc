/*
 * Builds file trees for the tests, reads them back in forms that can be compared with ==, and
 * takes the trees down again. Fixtures are written through make_file, and the readers that need
 * contents go through read_file; both work in binary mode, so the bytes come back as they went in.
 * Folder iteration promises no order, so results are sorted or kept in ordered containers. Links
 * are recognised by asking is_symlink, because the other type queries on an entry follow a link to
 * its target.
 */
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

// Each failure goes into `ec`, since a destructor must not throw. The loop body runs before
// increment() descends, so a locked folder gets its rights back just in time to be walked.
TempDir::~TempDir()
{
    std::error_code ec;
    // Fixtures may have made folders unreadable; open them up before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Both is_directory and permissions follow links; without the link test a link in the
        // fixture would change the rights of a folder outside it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void make_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_below(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // A link to a folder counts as a directory here, so the second test is what gets it
        // listed. The iterator does not descend into it.
        if (!entry.is_directory() || entry.is_symlink())
            files.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> contents_below(const fs::path& folder)
{
    std::vector<std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            contents.push_back(read_file(entry.path()));
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

std::multiset<std::string> inventory(const fs::path& root)
{
    std::multiset<std::string> items;
    // A root that does not exist gives an empty inventory instead of an exception from the
    // iterator.
    if (!fs::exists(fs::symlink_status(root)))
        return items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Asked first: a link to a regular file would otherwise be recorded by its target's
        // content.
        if (entry.is_symlink())
            items.insert("link:" + fs::read_symlink(entry.path()).string());
        else if (entry.is_regular_file())
            items.insert("file:" + read_file(entry.path()));
        else if (!entry.is_directory())
            items.insert("node");
    }
    return items;
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string where = entry.path().lexically_relative(root).string();
        items[where] = entry.is_symlink() ? "link:" + fs::read_symlink(entry.path()).string()
            : entry.is_regular_file()     ? "file:" + read_file(entry.path())
                                          : "folder";
    }
    return items;
}

std::ostream& operator<<(std::ostream& out, const Box& box)
{
    out << box.kind << " box '" << box.title << "': " << box.text;
    if (!box.details.empty())
        out << " [details: " << box.details << "]";
    return out;
}

// `user` is destroyed while the stack unwinds, so the old rights are back before the handler runs.
// Other exceptions pass through to the caller.
std::optional<FolderOperationError> failure_as_ordinary_user(const std::function<void()>& work)
{
    try {
        AsOrdinaryUser user;
        work();
    } catch (const FolderOperationError& error) {
        return error;
    }
    return std::nullopt;
}

std::vector<Drive> drives_to_try()
{
    std::vector<Drive> drives{{false, fs::temp_directory_path()}};
    std::string why;
    if (const auto other = second_volume(why))
        drives.push_back({true, *other});
    else
        std::cout << "skipped across drives: " << why << '\n';
    return drives;
}

void make_three_photos(const fs::path& folder)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        make_file(folder / name, name);
}

// The same seed gives the same bytes in each run. Only whole words of 8 bytes are drawn: with size
// 20, bytes 0 to 15 are random and the last 4 stay zero.
std::map<std::string, std::string> make_random_photos(const fs::path& folder, int count, std::size_t size,
                                                      unsigned seed)
{
    std::map<std::string, std::string> photos;
    std::mt19937_64 random(seed);
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + at, &word, 8);
        }
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        make_file(folder / name, bytes);
        // Moved only after make_file has written them.
        photos[name] = std::move(bytes);
    }
    return photos;
}

std::string access_acl(std::uint16_t group_and_others)
{
    std::string bytes;
    // Appends the lowest `size` bytes of `value`, least significant first: put(1000, 4) gives E8
    // 03 00 00. The result is 4 + 5 * 8 = 44 bytes long.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    const std::uint32_t none = 0xFFFFFFFF;
    const std::uint32_t entries[][3] = {{0x01, 6, none},
                                        {0x02, 4, 1000},
                                        {0x04, group_and_others, none},
                                        {0x10, 4, none},
                                        {0x20, group_and_others, none}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}
