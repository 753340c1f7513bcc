// The drives people keep photos on besides ext4 and cards: a Windows disk through ntfs-3g, and
// Btrfs and XFS. Each is a real image, mounted by the test when it runs as root.
#include "destination_check.h"
#include "mix.h"
#include "platform.h"
#include "split.h"
#include "test_support.h"

#include <sys/stat.h>

namespace {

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

} // namespace
