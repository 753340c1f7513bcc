// Names on the drives people bring from Windows (NTFS through ntfs-3g and lowntfs-3g, as
// Debian mounts them) and on a second disk (ext4): what each refuses is found before anything
// moves, and an undo puts back what came from the drive. Each volume is a real image, mounted
// by the test when it runs as root.
#include "split.h"
#include "test_support.h"
#include "undo.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

const std::string nothing_moved = "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม";

std::string success(int folder_count)
{
    return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A name that is not UTF-8 and those Windows cannot open (device names among them) are refused
// onto NTFS however it is mounted, found by the kind, by the driver's name or by the image's first
// sector. The box names each file, nothing moves, and without them the rest goes.
TEST(WindowsDisks, NamesTheDriveRefusesEndTheRunBeforeAnythingMoves)
{
    const std::string colons =
        "ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่มีอักขระ \" * : < > ? \\ | หรืออักขระควบคุม หรือชื่อที่ลงท้ายด้วยช่องว่างหรือจุด: มี 1 ไฟล์\n";
    const std::string devices =
        "ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่ตรงกับชื่ออุปกรณ์ของ Windows (CON PRN AUX NUL COM1-COM9 LPT1-LPT9): มี 4 ไฟล์\n";
    const std::string not_text = "ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8: มี 1 ไฟล์\n";
    // Device names in any case, alone or before a dot ("com0" is none).
    const std::vector<std::string> device_files = {"CON.jpg", "aux.txt", "lpt1", "con.txt.jpg.x"};
    for (const std::string kind :
         {"ntfs-3g", "ntfs-3g-windows-names", "lowntfs-3g", "lowntfs-3g-windows-names", "ntfs-3g-image"}) {
        SCOPED_TRACE(kind);
        TempDir dir, disk_folder;
        std::string why;
        const auto disk = Volume::mount(kind, disk_folder.path(), why);
        if (!disk)
            GTEST_SKIP() << why;
        const fs::path photos = dir / "photos";
        for (const std::string name : {"ok.jpg", "a:b.jpg", "caf\xe9.jpg", "com0.jpg"})
            make_file(photos / name, name);
        for (const std::string& name : device_files)
            make_file(photos / name, name);
        const auto before = snapshot(photos);
        RecordingBoxes boxes;
        split_images_to_folders(photos, disk->path() / "out", 50, boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        std::vector<std::string> listed = {(photos / "a:b.jpg").string(), (photos / "caf\\xE9.jpg").string()};
        for (const std::string& name : device_files)
            listed.push_back((photos / name).string());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(boxes.shown[0].title, "Error");
        EXPECT_EQ(boxes.shown[0].text, colons + devices + not_text + nothing_moved);
        EXPECT_EQ(lines_of(boxes.shown[0].details), listed);
        EXPECT_EQ(snapshot(photos), before);
        EXPECT_TRUE(fs::is_empty(disk->path() / "out"));
        EXPECT_EQ(names_in(disk->path()), std::vector<std::string>{"out"}); // no probe left

        // Without the names it refuses, everything goes, and reads back from the drive.
        fs::remove(photos / "a:b.jpg");
        fs::remove(photos / "caf\xe9.jpg");
        for (const std::string& name : device_files)
            fs::remove(photos / name);
        const auto going = contents_below(photos);
        boxes.shown.clear();
        split_images_to_folders(photos, disk->path() / "out", 50, boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], (Box{"info", "Success", success(1)}));
        ASSERT_TRUE(disk->remount(why)) << why;
        EXPECT_EQ(contents_below(disk->path() / "out"), going);
        EXPECT_EQ(names_in(disk->path()), std::vector<std::string>{"out"});
    }
}

// A name's length is counted in the units the destination keeps, up to the limit it gives: a
// 100-letter Thai name (304 bytes, 104 UTF-16 units) goes from one NTFS disk to another
// through ntfs-3g, which counts UTF-16 units, but not onto lowntfs-3g or ext4, which count
// bytes: refused before anything moves, the file named with its length.
TEST(Drives, NamesLongerThanTheDestinationTakesEndTheRunBeforeAnythingMoves)
{
    std::string thai;
    for (int i = 0; i < 100; ++i)
        thai += "ก";
    const std::string long_name = thai + ".jpg";
    ASSERT_EQ(long_name.size(), 304u);
    const struct {
        const char* kind;
        std::string refusal; // empty: the run goes
    } cases[] = {
        {"ntfs-3g", ""},
        {"lowntfs-3g", "ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่ยาวเกิน 255 ไบต์ (อักษรไทยตัวละ 3 ไบต์): มี 1 ไฟล์\n"},
        {"ext4", "ไดรฟ์ปลายทางไม่รับชื่อไฟล์ที่ยาวเกิน 255 ไบต์ (อักษรไทยตัวละ 3 ไบต์): มี 1 ไฟล์\n"},
    };
    TempDir source_folder;
    std::string why;
    const auto source = Volume::mount("ntfs-3g", source_folder.path(), why);
    if (!source)
        GTEST_SKIP() << why;
    const fs::path photos = source->path() / "photos";
    make_file(photos / long_name, "long");
    make_file(photos / "short.jpg", "short");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir disk_folder;
        const auto disk = Volume::mount(c.kind, disk_folder.path(), why);
        if (!disk)
            GTEST_SKIP() << why;
        const auto before = snapshot(photos);
        RecordingBoxes boxes;
        UndoRecord record;
        split_images_to_folders(photos, disk->path() / "out", 50, boxes, no_progress(), &record);
        ASSERT_EQ(boxes.shown.size(), 1u);
        if (c.refusal.empty()) {
            EXPECT_EQ(boxes.shown[0], (Box{"info", "Success", success(1)}));
            EXPECT_EQ(contents_below(disk->path() / "out"), (std::vector<std::string>{"long", "short"}));
            EXPECT_TRUE(fs::exists(disk->path() / "out" / "A2" / utf8(long_name)));
            // The undo checks the name against the drive it goes back to, in that drive's units.
            undo_run(record, boxes);
            EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 2 ไฟล์"}));
            EXPECT_EQ(snapshot(photos), before);
            continue;
        }
        EXPECT_EQ(
            boxes.shown[0],
            (Box{"error", "Error", c.refusal + nothing_moved, (photos / utf8(long_name)).string() + " (304 ไบต์)"}));
        EXPECT_EQ(snapshot(photos), before);
        EXPECT_TRUE(fs::is_empty(disk->path() / "out"));
    }
}

// Names that Windows cannot open, on an NTFS disk that ntfs-3g mounts without windows_names:
// a run moves them off it, and its undo puts them back where they came from, all of them.
// Mounted with windows_names meanwhile, the drive refuses them itself: the undo's check says
// so before anything moves.
TEST(WindowsDisks, UndoPutsBackTheNamesThatCameFromTheDrive)
{
    TempDir dir, disk_folder;
    std::string why;
    const auto disk = Volume::mount("ntfs-3g-image", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    const fs::path photos = disk->path() / "photos";
    const std::vector<std::string> names = {"a:b.jpg", "what?.jpg", "trailingdot.", "lt<.jpg", "CON.jpg"};
    make_file(photos / "ok.jpg", "ok.jpg");
    for (const std::string& name : names)
        make_file(photos / name, name);
    const auto before = snapshot(photos);
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(photos, dir / "out", 2, boxes, no_progress(), &record);
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(3)}}));
    EXPECT_TRUE(fs::is_empty(photos));

    const std::string image = "'" + (disk_folder / "image").string() + "'", at = "'" + disk->path().string() + "'";
    ASSERT_EQ(std::system(("umount " + at + " && ntfs-3g -o windows_names " + image + " " + at).c_str()), 0);
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].title, "Error");
    EXPECT_TRUE(boxes.shown[1].text.starts_with("ไดรฟ์ปลายทาง (NTFS) ไม่รับชื่อไฟล์ที่มีอักขระ ")) << boxes.shown[1].text;
    EXPECT_NE(boxes.shown[1].text.find("ไม่รับชื่อไฟล์ที่ตรงกับชื่ออุปกรณ์ของ Windows"), std::string::npos) << boxes.shown[1].text;
    EXPECT_EQ(lines_of(boxes.shown[1].details).size(), names.size()) << boxes.shown[1].details;
    EXPECT_TRUE(fs::is_empty(photos));
    EXPECT_EQ(files_below(dir / "out").size(), names.size() + 1);

    ASSERT_TRUE(disk->remount(why)) << why;
    undo_run(record, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 6 ไฟล์"}));
    ASSERT_TRUE(disk->remount(why)) << why;
    EXPECT_EQ(snapshot(photos), before);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A run killed between giving a copy its name and removing its temporary's on NTFS through
// ntfs-3g (which keeps hard links, and has no unnamed temporaries) leaves the temporary as a
// second name of the copy: the next run that writes there (a Split into the same groups)
// removes it, as it shares no clusters with the copy, and goes on.
TEST(WindowsDisks, ATemporaryThatIsASecondNameOfItsCopyIsRemovedByTheNextRun)
{
    TempDir dir, disk_folder;
    std::string why;
    const auto disk = Volume::mount("ntfs-3g", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    const fs::path group = disk->path() / "out" / "A2";
    make_file(group / "p1.jpg", "photo 1");
    fs::create_hard_link(group / "p1.jpg", group / own_temporary_name(ended_process(), "a1b2c3"));
    make_file(dir / "photos" / "p2.jpg", "photo 2");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", disk->path() / "out", 2, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    EXPECT_EQ(names_in(group), std::vector<std::string>{"p1.jpg"});
    EXPECT_EQ(read_file(group / "p1.jpg"), "photo 1");
    EXPECT_EQ(names_in(disk->path() / "out"), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(read_file(disk->path() / "out" / "A1" / "p2.jpg"), "photo 2");
}

} // namespace
