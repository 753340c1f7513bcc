// The drives people keep photos on besides ext4 and cards: a Windows disk through ntfs-3g, and
// Btrfs and XFS. Each is a real image, mounted by the test when it runs as root.
#include "destination_check.h"
#include "mix.h"
#include "platform.h"
#include "split.h"
#include "undo.h"
#include "test_support.h"

#include <cstring>
#include <random>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// `count` photos of `size` bytes, each of its own bytes.
std::map<std::string, std::string> make_photos(const fs::path& folder, int count, std::size_t size)
{
    std::map<std::string, std::string> photos;
    std::mt19937_64 random(7);
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + at, &word, 8);
        }
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        make_file(folder / name, bytes);
        photos[name] = std::move(bytes);
    }
    return photos;
}

std::string success(int folder_count) { return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์"; }

// Off a Windows disk, a file with two names moves by both: ntfs-3g finds a file by its path, so
// that once its first name is deleted the file held by itself answers nothing, and the second
// name must not then count as changed by another program.
TEST(OffNtfs, AFileWithTwoNamesMovesByBoth)
{
    TempDir dir;
    std::string why;
    const auto disk = Volume::mount("ntfs-3g", dir.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    const fs::path photos = disk->path() / "photos";
    fs::create_directories(photos);
    make_file(photos / "a.jpg", "one");
    make_file(photos / "b.jpg", "two");
    fs::create_hard_link(photos / "b.jpg", photos / "b again.jpg");
    fs::create_hard_link(photos / "b.jpg", photos / "b once more.jpg");
    ASSERT_EQ(fs::hard_link_count(photos / "b.jpg"), 3u);

    RecordingBoxes boxes;
    split_images_to_folders(photos, dir / "out", 10, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    EXPECT_EQ(snapshot(dir / "out"), (std::map<std::string, std::string>{{"A4", "folder"},
                                                                          {"A4/a.jpg", "file:one"},
                                                                          {"A4/b again.jpg", "file:two"},
                                                                          {"A4/b once more.jpg", "file:two"},
                                                                          {"A4/b.jpg", "file:two"}}));
    EXPECT_TRUE(fs::is_empty(photos));
}

// Between two subvolumes of one Btrfs file system a rename is refused, but the copy shares the
// data's blocks: a tree larger than what is free moves all the same, and takes no room.
TEST(BetweenBtrfsSubvolumes, ACopyThatSharesItsBlocksNeedsNoRoomForThem)
{
    TempDir dir;
    std::string why;
    const auto disk = Volume::mount("btrfs", dir.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    for (const char* subvolume : {"home", "photos"})
        ASSERT_EQ(std::system(("btrfs -q subvolume create '" + (disk->path() / subvolume).string() + "'").c_str()), 0);
    const fs::path from = disk->path() / "home" / "camera";
    // Three photos of 50 MiB each, more than the 256 MiB file system has free once they are written.
    const auto photos = make_photos(from, 3, 50 << 20);
    sync();
    struct statvfs space {};
    ASSERT_EQ(statvfs(disk->path().c_str(), &space), 0);
    const std::uint64_t free_before = std::uint64_t{space.f_bfree} * space.f_frsize;
    ASSERT_LT(free_before, std::uint64_t{150} << 20);

    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(from, disk->path() / "photos" / "2026", 2, boxes, no_progress(), &record);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(2)}}));
    EXPECT_TRUE(fs::is_empty(from));
    for (const auto& [name, bytes] : photos) {
        const fs::path group = disk->path() / "photos" / "2026" / (name == "IMG_1002.JPG" ? "B1" : "A2");
        EXPECT_TRUE(read_file(group / name) == bytes) << name;
    }
    ASSERT_EQ(statvfs(disk->path().c_str(), &space), 0);
    EXPECT_GT(std::uint64_t{space.f_bfree} * space.f_frsize + (std::uint64_t{16} << 20), free_before);

    // And back again by the undo, which needs no room either.
    undo_run(record, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 3 ไฟล์"}));
    for (const auto& [name, bytes] : photos)
        EXPECT_TRUE(read_file(from / name) == bytes) << name;
}

} // namespace
