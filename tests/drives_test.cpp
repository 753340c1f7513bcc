// The drives people keep photos on besides ext4 and cards: a Windows disk through ntfs-3g, and
// Btrfs and XFS. Each is a real image, mounted by the test when it runs as root.
#include "destination_check.h"
#include "platform.h"
#include "platform_posix_p.h"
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
std::string success(int folder_count)
{
    return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์";
}

// Off a Windows disk, a file with several names moves by all: ntfs-3g finds a file by its path,
// so that once its first name is deleted the file held by itself answers nothing, and the other
// names must not then count as changed by another program (lowntfs-3g finds it by its number).
TEST(OffNtfs, AFileWithTwoNamesMovesByBoth)
{
    for (const char* driver : {"ntfs-3g", "lowntfs-3g"}) {
        SCOPED_TRACE(driver);
        TempDir dir;
        std::string why;
        const auto disk = Volume::mount(driver, dir.path(), why);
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
        EXPECT_EQ(snapshot(dir / "out"),
                  (std::map<std::string, std::string>{{"A4", "folder"},
                                                      {"A4/a.jpg", "file:one"},
                                                      {"A4/b again.jpg", "file:two"},
                                                      {"A4/b once more.jpg", "file:two"},
                                                      {"A4/b.jpg", "file:two"}}));
        EXPECT_TRUE(fs::is_empty(photos));
    }
}

// Off a Windows disk through ntfs-3g, whose driver answers that a file with holes is data from
// its start to its end, the file keeps its holes all the same: it fits where its data fits.
TEST(OffNtfs, AFileWithHolesKeepsThemAndFitsWhereItsDataFits)
{
    TempDir dir;
    std::string why;
    const auto windows = Volume::mount("ntfs-3g", dir / "ntfs", why);
    if (!windows)
        GTEST_SKIP() << why;
    const auto disk = Volume::mount("ext4", dir / "disk", why);
    if (!disk)
        GTEST_SKIP() << why;
    // 100 MiB, more than the 64 MiB disk, of which 1 MiB at 40 MiB is data.
    constexpr std::uint64_t size = 100 << 20, at = 40 << 20;
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    const fs::path photos = windows->path() / "photos";
    ASSERT_TRUE(make_sparse_file(photos / "disk.img", size, at, data, why)) << why;
    make_file(photos / "photo.jpg", "photo");

    RecordingBoxes boxes;
    split_images_to_folders(photos, disk->path() / "out", 10, boxes);
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    EXPECT_TRUE(fs::is_empty(photos));
    const fs::path copy = disk->path() / "out" / "A2" / "disk.img";
    EXPECT_EQ(read_file(disk->path() / "out" / "A2" / "photo.jpg"), "photo");
    ASSERT_EQ(fs::file_size(copy), size);
    EXPECT_LT(allocated_bytes(copy), std::uint64_t{4} << 20);
    std::string expected(size, '\0');
    expected.replace(at, data.size(), data);
    EXPECT_TRUE(read_file(copy) == expected);
}

// Whether a drive keeps a file's holes, by its kind: where it does not (ntfs3 and hfsplus write
// them out; a driver not known here is not counted on), the check counts a file's whole size.
TEST(HolesKept, ByTheDrivesKind)
{
    constexpr std::int64_t fuse = 0x65735546;
    using K = platform::DriveKind;
    const struct {
        std::int64_t type;
        platform::DriveKind fuse_kind;
        bool kept;
    } cases[] = {
        {0xEF53, K::unnamed, true}, // ext4
        {0x58465342, K::unnamed, true}, // XFS
        {0x9123683E, K::unnamed, true}, // Btrfs
        {0xF2F52010, K::unnamed, true}, // F2FS
        {0x01021994, K::unnamed, true}, // tmpfs
        {fuse, K::ntfs, true}, // ntfs-3g
        {0x7366746E, K::unnamed, false}, // ntfs3
        {0x482B, K::unnamed, false}, // hfsplus
        {0x4244, K::unnamed, false}, // hfs
        {0x4D44, K::unnamed, false}, // vfat
        {0x2011BAB0, K::unnamed, false}, // exfat
        {fuse, K::exfat, false},         {fuse, K::fat, false},
        {fuse, K::unnamed, false}, // sshfs, or any driver that does not say what it serves
        {0x0BADCAFE, K::unnamed, false}, // a kind not known here
    };
    for (const auto& each : cases)
        EXPECT_EQ(platform::keeps_holes(each.type, each.fuse_kind), each.kept)
            << std::hex << each.type << " " << int(each.fuse_kind);

    // What the drives mounted here say of themselves.
    TempDir dir;
    std::string why;
    for (const char* kind : {"ntfs-3g", "xfs"}) {
        const auto drive = Volume::mount(kind, dir / kind, why);
        if (!drive)
            GTEST_SKIP() << why;
        std::error_code ec;
        const platform::Folder folder = platform::open_folder(drive->path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        const platform::VolumeRules rules = platform::volume_rules(folder, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_TRUE(rules.keeps_holes) << kind;
    }
}

// Each kind of drive is known by its kind and keeps and refuses what that kind does, no more:
// a card's rules are not an NTFS disk's, and a disk of Linux's own is none of them.
TEST(Drives, EachKindKeepsAndRefusesWhatItsKindDoes)
{
    using K = platform::DriveKind;
    constexpr std::uint64_t fat_largest = (std::uint64_t{1} << 32) - 1;
    const struct {
        const char* mount;
        K kind;
        const char* name;
        bool restricted, text, special, holes, aliases;
        std::uint64_t largest;
        std::uint32_t entries, units;
    } cases[] = {
        {"fat32", K::fat, "FAT", true, true, false, false, true, fat_largest, 1, 13}, // fusefat
        {"exfat", K::exfat, "exFAT", true, true, false, false, false, UINT64_MAX, 2, 15},
        {"ntfs-3g", K::ntfs, "NTFS", true, true, true, true, false, UINT64_MAX, 0, 0},
        {"ext4", K::unnamed, "", false, false, true, true, false, UINT64_MAX, 0, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        std::string why;
        const auto drive = Volume::mount(c.mount, dir / c.mount, why);
        if (!drive)
            GTEST_SKIP() << why;
        std::error_code ec;
        const platform::Folder folder = platform::open_folder(drive->path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        const platform::VolumeRules rules = platform::volume_rules(folder, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(rules.kind, c.kind);
        EXPECT_EQ(rules.kind_name, c.name);
        EXPECT_EQ(rules.restricted_names, c.restricted);
        EXPECT_EQ(rules.names_must_be_text, c.text);
        EXPECT_EQ(rules.keeps_special, c.special);
        EXPECT_EQ(rules.keeps_holes, c.holes);
        EXPECT_EQ(rules.largest_file, c.largest);
        EXPECT_EQ(rules.name_entries, c.entries);
        EXPECT_EQ(rules.units_per_entry, c.units);
        EXPECT_EQ(rules.refuses_device_names, c.kind == K::ntfs);
        EXPECT_EQ(platform::keeps_short_aliases(folder), c.aliases);
    }
}

// A file with holes whose data lies in units smaller than the destination's (NTFS made with
// 512-byte clusters, onto ext4's blocks) may take a whole block there for each: the check
// counts that much.
TEST(HolesKept, DataInSmallerUnitsIsCountedAsTheDestinationsUnits)
{
    TempDir dir;
    std::string why;
    const auto disk = Volume::mount("ext4", dir / "disk", why);
    if (!disk)
        GTEST_SKIP() << why;
    std::error_code ec;
    const platform::Folder folder = platform::open_folder(disk->path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    struct statvfs space { };
    ASSERT_EQ(statvfs(disk->path().c_str(), &space), 0);
    const std::uint64_t unit = space.f_frsize;
    ASSERT_GE(unit, 1024u);
    const struct {
        std::uint64_t cluster;
        bool passes;
    } cases[] = {{unit, true}, {unit * 4, true}, {512, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.cluster);
        // 40 MiB of data in a file of 1 GiB, onto a disk of 64 MiB: twice that and more once
        // each cluster of 512 bytes takes a block.
        DestinationCheck check(folder);
        check.add(dir.path(), "disk.img", {std::uint64_t{1} << 30, std::uint64_t{40} << 20, each.cluster});
        RecordingBoxes boxes;
        EXPECT_EQ(check.passed(boxes), each.passes);
        EXPECT_EQ(boxes.shown.size(), each.passes ? 0u : 1u);
    }
}

// A drive that keeps no permission bits, owners or ACL (ntfs-3g shows every file as root's with
// 0777; exFAT the same) does not keep undo from giving them back: a private photo comes back
// private, its owner's, with its ACL and its tags, as it does from XFS and Btrfs, which keep
// them all.
TEST(UndoFromADrive, GivesBackWhatTheDriveCouldNotKeep)
{
    for (const char* kind : {"ntfs-3g", "exfat", "xfs", "btrfs"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string why;
        const fs::path photos = dir / "photos";
        make_file(photos / "private.jpg", "private");
        make_file(photos / "shared.jpg", "shared");
        if (!set_attribute(photos / "private.jpg", "user.xdg.tags", "family", why) ||
            !set_attribute(photos / "private.jpg", "system.posix_acl_access", access_acl(0), why))
            GTEST_SKIP() << why;
        const std::string acl = attribute(photos / "private.jpg", "system.posix_acl_access").value();
        const Owner owner = ordinary_user_in_a_foreign_group();
        if (!set_owner(photos / "private.jpg", owner, why))
            GTEST_SKIP() << why;
        fs::permissions(photos / "shared.jpg", fs::perms(0644));
        const auto drive = Volume::mount(kind, dir / "drive", why);
        if (!drive)
            GTEST_SKIP() << why;

        RecordingBoxes boxes;
        UndoRecord record;
        split_images_to_folders(photos, drive->path() / "out", 10, boxes, no_progress(), &record);
        ASSERT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
        ASSERT_TRUE(fs::is_empty(photos));
        // What the drive shows of them meanwhile.
        const bool keeps = kind == std::string("xfs") || kind == std::string("btrfs");
        const fs::path there = drive->path() / "out" / "A2" / "private.jpg";
        EXPECT_EQ(facts_of(there).mode == 0640u && owner_of(there) == owner &&
                      attribute(there, "system.posix_acl_access") == acl,
                  keeps);

        undo_run(record, boxes);
        EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 2 ไฟล์"}));
        EXPECT_EQ(read_file(photos / "private.jpg"), "private");
        EXPECT_EQ(facts_of(photos / "private.jpg").mode, 0640u);
        EXPECT_EQ(owner_of(photos / "private.jpg"), owner);
        EXPECT_EQ(attribute(photos / "private.jpg", "system.posix_acl_access"), acl);
        EXPECT_EQ(attribute(photos / "private.jpg", "user.xdg.tags"), "family");
        EXPECT_EQ(facts_of(photos / "shared.jpg").mode, 0644u);
        EXPECT_EQ(owner_of(photos / "shared.jpg"), (Owner{0, 0}));
    }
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
    const auto photos = make_random_photos(from, 3, 50 << 20);
    sync();
    struct statvfs space { };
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
