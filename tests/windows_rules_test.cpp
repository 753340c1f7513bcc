// Runs through the rules Windows keeps and Wine does not (windows_rules.h): each case fails
// where the program counts on Wine's leniency.
#include "mix.h"
#include "operation_error.h"
#include "platform_win32_p.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"
#include "windows_rules.h"

#include <fstream>

namespace {

using namespace std::chrono;

// The marks of OneDrive's files ("File Attribute Constants"), which this compiler's headers lack.
constexpr DWORD pinned = 0x00080000, unpinned = 0x00100000, recall_on_open = 0x00040000,
                recall_on_data_access = 0x00400000;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

std::optional<fs::path> other_drive()
{
    std::string why;
    auto drive = second_volume(why);
    if (!drive)
        std::cout << "skipped: " << why << '\n';
    return drive;
}

// Files whose sizes are no whole number of sectors are read back unbuffered from the other
// drive in whole sectors, and their last short read ends the reading.
TEST(WindowsRules, CopiesOfAnySizeAreReadBackInWholeSectors)
{
    const auto drive = other_drive();
    if (!drive)
        GTEST_SKIP();
    TempDir dir, out(*drive);
    const std::size_t sizes[] = {
        0, 1, 511, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (3u << 20) + 100};
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at)
            bytes[at] = static_cast<char>('a' + (at * 7 + i) % 26);
        const std::string name = "p" + std::to_string(i) + ".jpg";
        make_file(dir / "photos" / name, bytes);
        expected[name] = bytes;
    }
    const unsigned before = windows_rules::aligned_transfers();
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", out.path(), 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}}));
    EXPECT_TRUE(files_below(dir / "photos").empty());
    const fs::path group = out / ("A" + std::to_string(std::size(sizes)));
    EXPECT_EQ(names_in(group).size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(fs::exists(group / name) && read_file(group / name) == bytes)
            << name << ", " << bytes.size() << " bytes";
    // The copies were read unbuffered, under the rule.
    EXPECT_GT(windows_rules::aligned_transfers(), before);
}

// OneDrive's placeholders, files compressed by WOF and deduplicated files are reparse points
// that are no links: a Mix gathers them from every folder (OneDrive's folders are placeholders
// too), copies them to another drive with their content and without their cloud marks, removes
// the emptied folders, and undo takes it all back; a Split into groups that OneDrive made its
// own goes on into them.
TEST(WindowsRules, ReparsePointsThatAreNoLinksAreFilesAndFolders)
{
    constexpr DWORD cloud = 0x9000601A; // IO_REPARSE_TAG_CLOUD_6, as OneDrive gives
    constexpr DWORD cloud_marks = pinned | unpinned | recall_on_open | recall_on_data_access | FILE_ATTRIBUTE_OFFLINE;
    const struct {
        const char* kind;
        DWORD tag, file_marks, folder_marks;
        bool folders_too;
    } kinds[] = {
        {"OneDrive, kept on this device", cloud, pinned, pinned, true},
        {"OneDrive, online only", cloud, recall_on_data_access | unpinned | FILE_ATTRIBUTE_OFFLINE, recall_on_open,
         true},
        {"compressed by WOF", IO_REPARSE_TAG_WOF, 0, 0, false},
        {"deduplicated", IO_REPARSE_TAG_DEDUP, FILE_ATTRIBUTE_SPARSE_FILE, 0, false},
    };
    for (const auto& k : kinds) {
        for (const auto& [across, root] : drives_to_try()) {
            SCOPED_TRACE(std::string(k.kind) + (across ? ", across drives" : ", on one drive"));
            TempDir dir, elsewhere(root);
            const fs::path photos = dir / "Pictures";
            make_file(photos / "a.jpg", "a");
            make_file(photos / "Camera Roll" / "b.jpg", "b");
            make_file(photos / "Camera Roll" / "2024" / "c.jpg", "c");
            for (const char* file : {"a.jpg", "Camera Roll/b.jpg", "Camera Roll/2024/c.jpg"})
                windows_rules::mark_reparse(photos / fs::path(file).make_preferred(), k.tag, k.file_marks);
            if (k.folders_too)
                for (const char* folder : {"Camera Roll", "Camera Roll/2024"})
                    windows_rules::mark_reparse(photos / fs::path(folder).make_preferred(), k.tag,
                                                FILE_ATTRIBUTE_DIRECTORY | k.folder_marks);
            const auto before = inventory(dir.path());
            RecordingBoxes boxes;
            UndoRecord record;
            combine_images_to_single_folder(photos, elsewhere / "out", boxes, a_day, no_progress(), &record);
            ASSERT_EQ(boxes.shown.size(), 1u);
            ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
            const fs::path all = elsewhere / "out" / "ALL_020124_A3";
            EXPECT_EQ(names_in(all), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
            EXPECT_EQ(read_file(all / "c.jpg"), "c");
            EXPECT_FALSE(fs::exists(photos));
            if (across) {
                EXPECT_EQ(GetFileAttributesW(as_is(all / "b.jpg").c_str()) &
                              (cloud_marks | FILE_ATTRIBUTE_REPARSE_POINT),
                          0u);
            }
            undo_run(record, boxes);
            ASSERT_EQ(boxes.shown.size(), 2u);
            EXPECT_EQ(boxes.shown[1].text, "ย้ายกลับที่เดิมแล้ว 3 ไฟล์") << boxes.shown[1];
            EXPECT_EQ(inventory(dir.path()), before);
        }
    }
    // Groups that OneDrive made its own since the last Split are the groups still.
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg"})
        make_file(dir / "first" / name, name);
    make_file(dir / "second" / "c.jpg", "c");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "first", dir / "out", 50, boxes, no_progress());
    windows_rules::mark_reparse(dir / "out" / "A2", cloud, FILE_ATTRIBUTE_DIRECTORY | pinned);
    windows_rules::mark_reparse(dir / "out" / "A2" / "a.jpg", cloud, pinned);
    split_images_to_folders(dir / "second", dir / "out", 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(names_in(dir / "out" / "A1"), (std::vector<std::string>{"c.jpg"}));
}

// Folders that Explorer marked Read-only (customised ones, Camera Roll) are removed once
// emptied, the source among them, and undo makes them again with the mark.
TEST(WindowsRules, FoldersMarkedReadOnlyAreRemovedWhenEmptiedAndComeBackMarked)
{
    const auto read_only = [](const fs::path& path) {
        const DWORD attributes = GetFileAttributesW(as_is(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    };
    TempDir dir;
    const fs::path photos = dir / "Pictures";
    make_file(photos / "a.jpg", "a");
    make_file(photos / "Camera Roll" / "b.jpg", "b");
    make_file(photos / "Screenshots" / "c.png", "c");
    for (const fs::path& folder : {photos, photos / "Camera Roll"})
        ASSERT_TRUE(SetFileAttributesW(as_is(folder).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(read_only(photos / "Camera Roll"));
    ASSERT_FALSE(RemoveDirectoryW(as_is(photos / "Camera Roll").c_str())); // as NTFS refuses it
    ASSERT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(photos, dir / "out", boxes, a_day, no_progress(), &record);
    ASSERT_EQ(boxes.shown.size(), 1u);
    ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    EXPECT_FALSE(fs::exists(photos));
    EXPECT_EQ(names_in(dir / "out" / "ALL_020124_A3"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.png"}));
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "ย้ายกลับที่เดิมแล้ว 3 ไฟล์") << boxes.shown[1];
    EXPECT_EQ(read_file(photos / "Camera Roll" / "b.jpg"), "b");
    EXPECT_TRUE(read_only(photos));
    EXPECT_TRUE(read_only(photos / "Camera Roll"));
    EXPECT_FALSE(read_only(photos / "Screenshots"));
    for (const fs::path& folder : {photos, photos / "Camera Roll"})
        SetFileAttributesW(as_is(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Folders whose paths run past MAX_PATH, where Windows refuses a plain path: the source is
// found, a Split and a Mix run in them, and undo takes the Mix back.
TEST(WindowsRules, FoldersPastMaxPathAreFoundAndWorkedIn)
{
    TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < MAX_PATH + 20)
        deep /= std::string(40, 'x') + std::to_string(deep.native().size());
    for (const char* name : {"a.jpg", "b.jpg"})
        make_file(as_is(deep / "split" / name), name);
    make_file(as_is(deep / "mix" / "c.jpg"), "c");
    make_file(as_is(deep / "mix" / "trip" / "d.jpg"), "d");
    RecordingBoxes boxes;
    UndoRecord record;
    {
        const windows_rules::LongPaths refused;
        EXPECT_FALSE(fs::exists(deep / "split")); // as the C runtime finds it on Windows
        split_images_to_folders(deep / "split", deep / "groups", 50, boxes, no_progress());
        combine_images_to_single_folder(deep / "mix", deep / "all", boxes, a_day, no_progress(), &record);
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[0], (Box{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}));
        EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
    }
    EXPECT_EQ(read_file(as_is(deep / "groups" / "A2" / "b.jpg")), "b.jpg");
    EXPECT_EQ(read_file(as_is(deep / "all" / "ALL_020124_A2" / "d.jpg")), "d");
    EXPECT_FALSE(fs::exists(as_is(deep / "mix")));
    {
        const windows_rules::LongPaths refused;
        undo_run(record, boxes);
    }
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[2].text, "ย้ายกลับที่เดิมแล้ว 2 ไฟล์") << boxes.shown[2];
    EXPECT_EQ(read_file(as_is(deep / "mix" / "trip" / "d.jpg")), "d");
}

// A junction given as Mix's source is followed to gather its files, and left in place, as a
// link is elsewhere; undo takes the files back through it. (Wine makes no junctions: a folder
// marked with a junction's tag stands for one.)
TEST(WindowsRules, AJunctionGivenAsMixsSourceStays)
{
    TempDir dir;
    make_file(dir / "real" / "a.jpg", "a");
    make_file(dir / "real" / "sub" / "b.jpg", "b");
    windows_rules::mark_reparse(dir / "real", IO_REPARSE_TAG_MOUNT_POINT, FILE_ATTRIBUTE_DIRECTORY);
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(dir / "real", dir / "out", boxes, a_day, no_progress(), &record);
    ASSERT_EQ(boxes.shown.size(), 1u);
    ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    EXPECT_EQ(names_in(dir / "out" / "ALL_020124_A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(fs::exists(dir / "real"));
    EXPECT_TRUE(files_below(dir / "real").empty());
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "ย้ายกลับที่เดิมแล้ว 2 ไฟล์") << boxes.shown[1];
    EXPECT_EQ(read_file(dir / "real" / "sub" / "b.jpg"), "b");
}

// NTFS keeps a name whose surrogate is left unpaired (made by programs that cut UTF-16
// anywhere): it is shown with U+FFFD, never thrown over, and the file moves by its own name.
TEST(WindowsRules, ANameWithAnUnpairedSurrogateIsShownAndMoved)
{
    EXPECT_EQ(text_of(fs::path(L"IMG\xD83D.jpg")), "IMG\xEF\xBF\xBD.jpg");
    EXPECT_EQ(text_of(fs::path(L"\xDE00\xD83D\xDE00\x0E01")), "\xEF\xBF\xBD\xF0\x9F\x98\x80\xE0\xB8\x81");
    TempDir dir;
    const fs::path odd = dir / "photos" / L"IMG\xD83D.jpg";
    fs::create_directories(dir / "photos");
    const HANDLE made = CreateFileW(as_is(odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (made == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "this system keeps no such name (Wine writes names as UTF-8), error " << GetLastError();
    CloseHandle(made);
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, no_progress());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    EXPECT_NE(GetFileAttributesW(as_is(dir / "out" / "ALL_020124_A1" / L"IMG\xD83D.jpg").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// Files encrypted with EFS can only be copied to NTFS: onto a FAT32 or exFAT stick the check
// refuses the run before anything moves, naming them; onto NTFS they go like any other.
TEST(WindowsRules, EncryptedFilesAreRefusedBeforeMovingOntoAStick)
{
    const auto drive = other_drive();
    if (!drive)
        GTEST_SKIP();
    for (const wchar_t* kind : {L"FAT32", L"exFAT", L"NTFS"}) {
        const bool keeps = std::wstring_view(kind) == L"NTFS";
        SCOPED_TRACE(fs::path(kind).string());
        const windows_rules::VolumeKind stick(drive->root_path(), kind);
        TempDir dir, out(*drive);
        make_three_photos(dir / "photos");
        windows_rules::mark_attributes(dir / "photos" / "b.jpg", FILE_ATTRIBUTE_ENCRYPTED);
        const auto before = inventory(dir.path());
        RecordingBoxes boxes;
        split_images_to_folders(dir / "photos", out.path(), 50, boxes, no_progress());
        ASSERT_EQ(boxes.shown.size(), 1u);
        if (keeps) {
            EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
            EXPECT_EQ(names_in(out / "A3"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
            continue;
        }
        EXPECT_EQ(boxes.shown[0].title, "Error") << boxes.shown[0];
        EXPECT_NE(boxes.shown[0].text.find("เก็บไฟล์ที่เข้ารหัสด้วย EFS ของ Windows ไม่ได้"), std::string::npos)
            << boxes.shown[0];
        EXPECT_NE(boxes.shown[0].details.find((dir / "photos" / "b.jpg").string() + " (เข้ารหัสด้วย EFS)"),
                  std::string::npos)
            << boxes.shown[0];
        EXPECT_EQ(boxes.shown[0].details.find("a.jpg"), std::string::npos) << boxes.shown[0];
        EXPECT_EQ(inventory(dir.path()), before);
        EXPECT_TRUE(names_in(out.path()).empty());
    }
}

// Windows' errors are each said: in errno's terms where it has one (a stick pulled out is a
// drive gone, not "Unknown error"), else in Windows' own words with the number.
TEST(WindowsRules, EveryWindowsErrorIsSaid)
{
    const struct {
        DWORD error;
        std::errc meant;
    } known[] = {{ERROR_NOT_READY, std::errc::no_such_device},
                 {ERROR_DEVICE_NOT_CONNECTED, std::errc::no_such_device},
                 {ERROR_CRC, std::errc::io_error},
                 {ERROR_NETNAME_DELETED, std::errc::not_connected},
                 {ERROR_SHARING_VIOLATION, std::errc::device_or_resource_busy},
                 {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device}};
    for (const auto& k : known)
        EXPECT_EQ(platform::error_of(k.error), std::make_error_code(k.meant)) << k.error;
    for (const DWORD error :
         {DWORD{ERROR_ENCRYPTION_FAILED}, DWORD{ERROR_CANNOT_MAKE}, DWORD{4390} /* not a reparse point */}) {
        const std::error_code said = platform::error_of(error);
        EXPECT_STREQ(said.category().name(), "windows");
        EXPECT_NE(said.message().find("Windows error " + std::to_string(error)), std::string::npos) << said.message();
    }
    // Windows' words where the system has them (Wine lacks some of Windows' texts).
    const std::string cannot_make = platform::error_of(ERROR_CANNOT_MAKE).message();
    EXPECT_GT(cannot_make.size(), std::string(" (Windows error 82)").size() + 5) << cannot_make;
}

} // namespace
