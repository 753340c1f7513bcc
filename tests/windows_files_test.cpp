// Files as Windows users have them: read-only and hidden marks, files another program holds
// open or saves anew, names that a plain Windows path cannot reach, folders another program
// would rename, and drives named by a bare letter. Each case runs wherever it means
// something; what a system cannot show is said in its skip.
#include "first_steps.h"
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

#include <cerrno>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono;
using platform::Call;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// A file whose name is kept as it is written ("photo." included).
void put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(as_is(path), std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Every file below `root` with its content, read through as_is: a plain path to "con.jpg"
// would read the console.
std::map<std::string, std::string> files_as_they_are(const fs::path& root)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files[entry.path().lexically_relative(root).generic_string()] = read_file(as_is(entry.path()));
    return files;
}

// Removes a folder whose names a plain path cannot reach (a temporary folder's own removal
// would stop at them), when it goes.
struct RemovedAsIs {
    const fs::path& folder;
    ~RemovedAsIs()
    {
        std::error_code ec;
        fs::remove_all(as_is(folder), ec);
    }
};

// For the cases whose files stay held for good: each is waited for a moment only, as a photo
// held for a moment is (APhotoHeldForAMomentIsWaitedForAtEveryStep, at the real patience).
struct ShortPatience {
    const std::chrono::milliseconds before = platform::hold_patience();
    ShortPatience() { platform::set_hold_patience(milliseconds(150)); }
    ~ShortPatience() { platform::set_hold_patience(before); }
};

bool writable(const fs::path& path)
{
    return (facts_of(as_is(path)).mode & 0222) != 0;
}

// A read-only file goes to another drive with its mark, and its original goes; a write
// handle on the copy, which the mark refuses, is never needed.
TEST(WindowsFiles, AReadOnlyFileMovesToAnotherDriveWithItsMark)
{
    std::string why;
    const auto far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    if (!read_only_mark_refuses_writes())
        std::cout << "note: this system lets a write handle past the read-only mark (root): "
                     "the run as an ordinary user shows that no such handle is needed\n";
    TempDir dir, out(*far);
    make_file(dir / "photos" / "ro.jpg", "read only");
    make_file(dir / "photos" / "rw.jpg", "writable");
    fs::permissions(dir / "photos" / "ro.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_FALSE(writable(dir / "photos" / "ro.jpg"));
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", out.path(), 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}}));
    EXPECT_TRUE(files_below(dir / "photos").empty());
    EXPECT_EQ(read_file(out / "A2" / "ro.jpg"), "read only");
    EXPECT_FALSE(writable(out / "A2" / "ro.jpg"));
    EXPECT_TRUE(writable(out / "A2" / "rw.jpg"));
    // Marked, it is still removed again by an undo-like clean-up of the test.
    fs::permissions(out / "A2" / "ro.jpg", fs::perms::owner_all);
}

// A step of a copy that fails says its own error, not one an earlier step left behind (the
// refused rename that sent the file to a copy).
TEST(WindowsFiles, AFailedCopyStepSaysItsOwnError)
{
    const struct {
        Call call;
        int error;
    } cases[] = {{Call::write, EIO}, {Call::attributes, ENOSPC}, {Call::flush, EIO}, {Call::name, EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        TempDir dir;
        make_file(dir / "photos" / "a.jpg", "a");
        const auto before = inventory(dir.path());
        HookGuard hook([&](Call call) {
            if (call == Call::rename)
                return EXDEV; // as if across drives
            return call == c.call ? c.error : 0;
        });
        RecordingBoxes boxes;
        try {
            split_images_to_folders(dir / "photos", dir / "out", 50, boxes, no_progress());
            ADD_FAILURE() << "the move went through";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.reason(), std::error_code(c.error, std::generic_category()));
        }
        EXPECT_EQ(inventory(dir.path()), before);
        for (const std::string& name : files_below(dir.path()))
            EXPECT_EQ(name.find(".vlirn-"), std::string::npos) << name;
    }
}

// A copy waiting for its name is hidden as the system hides names: with the Hidden mark on
// Windows, by its leading dot elsewhere (where it has a name at all); named, it has its
// source's marks only.
TEST(WindowsFiles, TemporariesAreHiddenWhileTheyWait)
{
    std::string why;
    const auto far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    TempDir dir, out(*far);
    make_file(dir / "photos" / "a.jpg", "a");
    make_file(dir / "photos" / "b.jpg", "b");
    int seen = 0, hidden = 0;
    {
        HookGuard hook([&](Call call) {
            if (call == Call::flush && fs::exists(out / "A2")) {
                for (const auto& entry : fs::directory_iterator(out / "A2")) {
                    if (entry.path().filename().string().starts_with(".vlirn-")) {
                        ++seen;
                        hidden += is_hidden(entry.path());
                    }
                }
            }
            return 0;
        });
        RecordingBoxes boxes;
        split_images_to_folders(dir / "photos", out.path(), 50, boxes, no_progress());
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    }
    EXPECT_EQ(hidden, seen);
    EXPECT_EQ(names_in(out / "A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(is_hidden(out / "A2" / "a.jpg"));
    if (seen == 0)
        std::cout << "note: copies here wait with no name at all\n";
}

// Names that a plain Windows path would change or take for a device are moved like any other
// on one drive; across drives they either move or the check before moving refuses them,
// before anything is made. Never a run stopped part way, nor an empty folder left.
TEST(WindowsFiles, NamesAPlainPathCannotReachMoveOrAreRefusedFirst)
{
    const char* names[] = {"photo.", "trip ", "con.jpg", "aux.txt", "nul", "COM1.jpg", "ok.jpg"};
    for (const auto& [across, root] : drives_to_try()) {
        SCOPED_TRACE(across ? "across drives" : "on one drive");
        TempDir dir, elsewhere(root);
        const RemovedAsIs remove_dir{dir.path()}, remove_elsewhere{elsewhere.path()};
        for (const char* name : names)
            put(dir / "photos" / "sub" / name, name);
        const auto before = files_as_they_are(dir.path());
        RecordingBoxes boxes;
        combine_images_to_single_folder(dir / "photos", elsewhere / "out", boxes, a_day, no_progress());
        ASSERT_EQ(boxes.shown.size(), 1u);
        const Box& box = boxes.shown[0];
        if (box.kind == "error") {
            // Refused by the check: those names are listed, nothing moved, nothing made.
            ASSERT_TRUE(across) << box;
            EXPECT_NE(box.details.find("photo."), std::string::npos) << box;
            EXPECT_NE(box.details.find("trip "), std::string::npos) << box;
            EXPECT_EQ(box.details.find("con.jpg"), std::string::npos) << box;
            EXPECT_EQ(files_as_they_are(dir.path()), before);
            EXPECT_FALSE(fs::exists(elsewhere / "out" / "ALL_020124_A7"));
            continue;
        }
        EXPECT_EQ(box, (Box{"info", "Success", "รวมภาพทั้งหมด 7 รูปไว้ในโฟลเดอร์ 'ALL_020124_A7' เรียบร้อยแล้ว!"}));
        const fs::path all = elsewhere / "out" / "ALL_020124_A7";
        std::vector<std::string> expected(std::begin(names), std::end(names));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(all), expected);
        for (const char* name : names)
            EXPECT_EQ(read_file(as_is(all / name)), name) << name;
        EXPECT_FALSE(fs::exists(dir / "photos"));
    }
}

// A file another program holds open without sharing it is found before anything moves, by
// Split and Mix, on one drive and across drives; should it be taken between the check and its
// move, the rename is refused as a file in use and never tried again as a copy.
TEST(WindowsFiles, AFileInUseIsFoundBeforeAnythingMoves)
{
    const ShortPatience short_patience;
    const std::vector<Drive> drives = drives_to_try();
    std::string why;
    for (const unsigned share : {0u, 1u, 3u}) {
        for (const auto& [across, root] : drives) {
            for (const bool mix : {false, true}) {
                SCOPED_TRACE(std::string(mix ? "Mix" : "Split") + ", share " + std::to_string(share) +
                             (across ? ", across drives" : ", on one drive"));
                TempDir dir, elsewhere(root);
                make_three_photos(dir / "photos");
                auto held = HeldOpen::hold(dir / "photos" / "b.jpg", share, why);
                if (!held)
                    GTEST_SKIP() << why;
                const auto before = inventory(dir.path());
                RecordingBoxes boxes;
                if (mix)
                    combine_images_to_single_folder(dir / "photos", elsewhere / "out", boxes, a_day, no_progress());
                else
                    split_images_to_folders(dir / "photos", elsewhere / "out", 50, boxes, no_progress());
                ASSERT_EQ(boxes.shown.size(), 1u);
                EXPECT_EQ(boxes.shown[0].kind, "error") << boxes.shown[0];
                EXPECT_NE(boxes.shown[0].text.find("ไฟล์ต้นทางกำลังถูกใช้โดยโปรแกรมอื่น: มี 1 ไฟล์"), std::string::npos)
                    << boxes.shown[0];
                EXPECT_EQ(boxes.shown[0].details, (dir / "photos" / "b.jpg").string() + " (กำลังถูกใช้โดยโปรแกรมอื่น)");
                EXPECT_EQ(inventory(dir.path()), before);
                EXPECT_TRUE(!fs::exists(elsewhere / "out") || files_below(elsewhere / "out").empty());
            }
        }
        // Taken after the check: the rename is refused, nothing is copied, what moved stays moved.
        SCOPED_TRACE("share " + std::to_string(share) + ", held after the check");
        TempDir dir;
        make_three_photos(dir / "photos");
        std::unique_ptr<HeldOpen> held;
        int renames = 0;
        HookGuard hook([&](Call call) {
            if (call == Call::rename && ++renames == 2)
                held = HeldOpen::hold(dir / "photos" / "b.jpg", share, why);
            return 0;
        });
        RecordingBoxes boxes;
        std::optional<FolderOperationError> failure;
        try {
            split_images_to_folders(dir / "photos", dir / "out", 50, boxes, no_progress());
        } catch (const FolderOperationError& error) {
            failure = error;
        }
        if (!held)
            GTEST_SKIP() << why;
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason(), std::make_error_code(std::errc::device_or_resource_busy));
        EXPECT_EQ(failure->path(), dir / "photos" / "b.jpg");
        held.reset();
        EXPECT_EQ(read_file(dir / "photos" / "b.jpg"), "b.jpg");
        EXPECT_EQ(read_file(dir / "out" / "A3" / "a.jpg"), "a.jpg");
        EXPECT_EQ(files_below(dir.path()).size(), 3u);
    }
}

// An undo that meets a file another program holds open leaves that file where the run put it,
// lists it as in use, and takes the others back; the held file is whole once let go.
TEST(WindowsFiles, UndoLeavesAFileInUseAndTakesTheRestBack)
{
    const ShortPatience short_patience;
    const std::vector<Drive> drives = drives_to_try();
    std::string why;
    for (const unsigned share : {0u, 1u, 3u}) {
        for (const auto& [across, root] : drives) {
            SCOPED_TRACE("share " + std::to_string(share) + (across ? ", across drives" : ", on one drive"));
            TempDir dir, elsewhere(root);
            make_three_photos(dir / "photos");
            RecordingBoxes boxes;
            UndoRecord record;
            split_images_to_folders(dir / "photos", elsewhere / "out", 50, boxes, no_progress(), &record);
            ASSERT_EQ(files_below(elsewhere / "out" / "A3").size(), 3u);
            const fs::path held_path = elsewhere / "out" / "A3" / "b.jpg";
            auto held = HeldOpen::hold(held_path, share, why);
            if (!held)
                GTEST_SKIP() << why;
            undo_run(record, boxes);
            ASSERT_EQ(boxes.shown.size(), 2u);
            EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
            EXPECT_EQ(boxes.shown[1].text,
                      "ย้ายกลับที่เดิมแล้ว 2 ไฟล์\nไม่ได้ย้ายกลับ 1 ไฟล์ เพราะกำลังถูกใช้โดยโปรแกรมอื่น (ดูรายละเอียด)");
            EXPECT_EQ(boxes.shown[1].details, "ไฟล์ที่กำลังถูกใช้โดยโปรแกรมอื่น จึงไม่ได้ย้ายกลับ:\n" + held_path.string());
            held.reset();
            EXPECT_EQ(read_file(dir / "photos" / "a.jpg"), "a.jpg");
            EXPECT_EQ(read_file(dir / "photos" / "c.jpg"), "c.jpg");
            EXPECT_FALSE(fs::exists(dir / "photos" / "b.jpg"));
            EXPECT_EQ(read_file(held_path), "b.jpg");
            EXPECT_EQ(files_below(elsewhere / "out").size(), 1u);
        }
    }
}

// The folders a Mix removed come back by undo with their Hidden mark, and only those that had it.
TEST(WindowsFiles, UndoKeepsAFoldersHiddenMark)
{
    TempDir dir;
    make_file(dir / "photos" / "trip" / "a.jpg", "a");
    make_file(dir / "photos" / "trip" / "private" / "b.jpg", "b");
    std::string why;
    if (!set_hidden(dir / "photos" / "trip" / "private", why))
        GTEST_SKIP() << why;
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, no_progress(), &record);
    ASSERT_FALSE(fs::exists(dir / "photos"));
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "ย้ายกลับที่เดิมแล้ว 2 ไฟล์");
    EXPECT_EQ(read_file(dir / "photos" / "trip" / "private" / "b.jpg"), "b");
    EXPECT_TRUE(is_hidden(dir / "photos" / "trip" / "private"));
    EXPECT_FALSE(is_hidden(dir / "photos" / "trip"));
}

// A group folder of the same name in other letters ("a2" for "A2") is that group on a drive
// that does not tell cases apart: the Split goes on into it. Elsewhere it is another folder.
TEST(WindowsFiles, AGroupInOtherLettersIsTheGroupWhereCasesAreOne)
{
    TempDir dir;
    make_three_photos(dir / "photos");
    make_file(dir / "out" / "a3" / "old.jpg", "old");
    const bool one_case = fs::exists(dir / "out" / "A3");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", dir / "out", 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}}));
    EXPECT_TRUE(files_below(dir / "photos").empty());
    if (one_case) {
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a3"}));
        EXPECT_EQ(names_in(dir / "out" / "a3"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "old.jpg"}));
    } else {
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"A3", "a3"}));
        EXPECT_EQ(names_in(dir / "out" / "A3"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    }
}

// Counts the waits a run reports, and lets the photo held go a moment after the first.
class LetGoWhenWaitedFor : public Progress {
public:
    std::unique_ptr<HeldOpen> held;
    int waits = 0, waits_over = 0;
    std::vector<std::string> files;
    ~LetGoWhenWaitedFor() override
    {
        if (letting_go.joinable())
            letting_go.join();
    }
    void waiting(const fs::path& file, bool under_way) override
    {
        if (!under_way) {
            ++waits_over;
            return;
        }
        ++waits;
        files.push_back(file.filename().string());
        if (!letting_go.joinable())
            letting_go = std::thread([this] {
                std::this_thread::sleep_for(milliseconds(300));
                held.reset();
            });
    }

private:
    std::thread letting_go;
};

// A photo that another program (a viewer, a sync client, a virus scanner) holds for a moment
// without sharing it is waited for, the wait shown, at each step that meets it: the check
// before moving, the rename, the copy to another drive, the deletion of the original, and undo.
// Nothing stops, nothing is left behind.
TEST(WindowsFiles, APhotoHeldForAMomentIsWaitedForAtEveryStep)
{
    std::string why;
    const struct {
        const char* step;
        bool across;
        std::optional<Call> taken_at; // the hold is taken as this call is first asked for
        unsigned share;
        bool undo;
    } cases[] = {
        {"the check", false, std::nullopt, 0, false},    {"the rename", false, Call::rename, 0, false},
        {"the copy", true, Call::copy, 0, false},        {"the deletion of the original", true, Call::unlink, 1, false},
        {"undo's rename", false, Call::rename, 0, true}, {"undo's copy", true, Call::copy, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        std::optional<fs::path> root = fs::temp_directory_path();
        if (c.across && !(root = second_volume(why))) {
            std::cout << "skipped " << c.step << ": " << why << '\n';
            continue;
        }
        TempDir dir, elsewhere(*root);
        make_three_photos(dir / "photos");
        const fs::path out = elsewhere / "out";
        RecordingBoxes boxes;
        UndoRecord record;
        LetGoWhenWaitedFor progress;
        const fs::path held_path = c.undo ? out / "A3" / "b.jpg" : dir / "photos" / "b.jpg";
        if (c.undo)
            split_images_to_folders(dir / "photos", out, 50, boxes, no_progress(), &record);
        const auto hold = [&] {
            if (!progress.held && progress.waits == 0)
                progress.held = HeldOpen::hold(held_path, c.share, why);
        };
        if (!c.taken_at) {
            hold();
            if (!progress.held)
                GTEST_SKIP() << why;
        }
        {
            HookGuard hook([&](Call call) {
                if (c.taken_at && call == *c.taken_at)
                    hold();
                return 0;
            });
            if (c.undo)
                undo_run(record, boxes, progress);
            else
                split_images_to_folders(dir / "photos", out, 50, boxes, progress);
        }
        if (!platform::files_may_be_held() && progress.waits == 0) {
            std::cout << "skipped " << c.step << ": files are not held here\n";
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), c.undo ? 2u : 1u);
        const Box& box = boxes.shown.back();
        EXPECT_EQ(box.title, "Success") << box;
        EXPECT_EQ(box.text, c.undo ? "ย้ายกลับที่เดิมแล้ว 3 ไฟล์" : "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์") << box;
        EXPECT_EQ(progress.files, (std::vector<std::string>{"b.jpg"}));
        EXPECT_EQ(progress.waits_over, progress.waits);
        const fs::path now = c.undo ? dir / "photos" : out / "A3";
        EXPECT_EQ(names_in(now), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(read_file(now / "b.jpg"), "b.jpg");
        const fs::path left = c.undo ? out : dir / "photos";
        EXPECT_TRUE(!fs::exists(left) || files_below(left).empty());
    }
}

// A photo saved anew where the run put it (another file under its name, as an editor saves)
// is not the run's: undo leaves it there and lists it, on one drive and across drives. The
// file's number tells them apart where the drive keeps lasting ones: NTFS on Windows (FAT and
// exFAT number an entry by where it lies, and a moved file's number changes), the inode elsewhere.
TEST(WindowsFiles, UndoLeavesAPhotoSavedAnewSinceTheRun)
{
    for (const auto& [across, root] : drives_to_try()) {
        SCOPED_TRACE(across ? "across drives" : "on one drive");
        TempDir dir, elsewhere(root);
        make_file(elsewhere / "probe");
        {
            const platform::Folder there = open_folder_or_throw(elsewhere.path());
            std::error_code ec;
            const std::string kind = platform::volume_rules(there, ec).kind_name;
            const bool numbered = platform::file_number_of(there, fs::path("probe").native()) != 0;
#ifdef _WIN32
            EXPECT_EQ(numbered, kind == "NTFS") << kind;
#endif
            if (!numbered) {
                std::cout << "skipped " << (across ? "across drives" : "on one drive") << ": the drive at "
                          << elsewhere.path().string() << " (" << kind << ") keeps no lasting file numbers\n";
                continue;
            }
        }
        make_three_photos(dir / "photos");
        RecordingBoxes boxes;
        UndoRecord record;
        split_images_to_folders(dir / "photos", elsewhere / "out", 50, boxes, no_progress(), &record);
        const fs::path saved = elsewhere / "out" / "A3" / "b.jpg";
        make_file(elsewhere / "out" / "A3" / "saving.tmp", "b.jpg edited");
        fs::rename(elsewhere / "out" / "A3" / "saving.tmp", saved);
        undo_run(record, boxes);
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[1],
                  (Box{"info", "Success",
                       "ย้ายกลับที่เดิมแล้ว 2 ไฟล์\nไม่ได้ย้ายกลับ 1 ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว "
                       "หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)",
                       "ไฟล์ที่ถูกแทนที่ด้วยไฟล์อื่น จึงไม่ได้ย้ายกลับ:\n" + saved.string()}));
        EXPECT_EQ(files_below(dir / "photos"), (std::vector<std::string>{"a.jpg", "c.jpg"}));
        EXPECT_EQ(read_file(saved), "b.jpg edited");
        EXPECT_EQ(files_below(elsewhere / "out"), std::vector<std::string>{(fs::path("A3") / "b.jpg").string()});
    }
}

// A folder the run works in cannot be swapped under it for one from outside the folders given:
// on Windows the run holds it open so that it can be neither renamed nor removed, elsewhere it
// moves through its handle on the folder wherever the folder is put. Either way the outside
// folder receives nothing: Split's group folder, Mix's ALL_ folder and a folder of Mix's tree,
// each swapped by another program while the run is moving into or out of it.
TEST(WindowsFiles, AFolderTheRunIsWorkingInIsNeverSwappedForAnotherFromOutside)
{
    enum class Swapped { group, combined, gathered };
    for (const Swapped swapped : {Swapped::group, Swapped::combined, Swapped::gathered}) {
        SCOPED_TRACE(swapped == Swapped::group          ? "Split's group folder"
                         : swapped == Swapped::combined ? "Mix's ALL_ folder"
                                                        : "a folder of Mix's tree");
        TempDir dir;
        make_three_photos(dir / "photos" / "trip");
        make_file(dir / "outside" / "own.txt", "theirs");
        const fs::path target = swapped == Swapped::group ? dir / "out" / "A3"
            : swapped == Swapped::combined                ? dir / "out" / "ALL_020124_A3"
                                                          : dir / "photos" / "trip";
        std::error_code refused;
        int renames = 0;
        HookGuard hook([&](Call call) {
            // Once the first photo has moved: the folder goes aside and the outside one takes its name.
            if (call == Call::rename && ++renames == 2) {
                fs::rename(target, fs::path(target) += ".x", refused);
                if (!refused)
                    fs::rename(dir / "outside", target);
            }
            return 0;
        });
        RecordingBoxes boxes;
        if (swapped == Swapped::group)
            split_images_to_folders(dir / "photos" / "trip", dir / "out", 50, boxes, no_progress());
        else
            combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, no_progress());
        ASSERT_GE(renames, 2);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        const fs::path outside = refused ? dir / "outside" : target;
        EXPECT_EQ(files_below(outside), std::vector<std::string>{"own.txt"});
        EXPECT_EQ(read_file(outside / "own.txt"), "theirs");
        // Every photo still there once, none of them in the outside folder.
        EXPECT_EQ(inventory(dir.path()),
                  (std::multiset<std::string>{"file:a.jpg", "file:b.jpg", "file:c.jpg", "file:theirs"}));
#ifdef _WIN32
        EXPECT_TRUE(refused) << "Windows let the folder the run holds be renamed";
#endif
    }
}

// A folder the run makes is held from the very call that makes it: between making it and
// opening it, another program can neither move it aside nor put its own folder in its place.
// Split's group folder and Mix's ALL_ folder.
TEST(WindowsFiles, AFolderTheRunMakesIsItsOwnFromTheMomentItIsMade)
{
#ifndef _WIN32
    GTEST_SKIP() << "Windows' own: on Linux a folder put in place of the one made is told by its owner "
                    "(OthersWrite, as root beside another user)";
#endif
    for (const bool mix : {false, true}) {
        SCOPED_TRACE(mix ? "Mix's ALL_ folder" : "Split's group folder");
        TempDir dir;
        make_three_photos(dir / "photos");
        make_file(dir / "theirs" / "theirs.txt", "theirs");
        fs::create_directories(dir / "out");
        const fs::path made = mix ? dir / "out" / "ALL_020124_A3" : dir / "out" / "A3";
        bool making = false, tried = false;
        std::error_code refused;
        HookGuard hook([&](Call call) {
            if (call == Call::mkdir)
                making = true;
            else if (call == Call::open && making && !tried) {
                // Made, not yet opened: moved aside, and another folder put under its name.
                tried = true;
                fs::rename(made, dir / "aside", refused);
                if (!refused)
                    fs::rename(dir / "theirs", made);
            }
            return 0;
        });
        RecordingBoxes boxes;
        if (mix)
            combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, no_progress());
        else
            split_images_to_folders(dir / "photos", dir / "out", 50, boxes, no_progress());
        ASSERT_TRUE(tried);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        EXPECT_TRUE(refused) << "the folder just made was moved aside";
        EXPECT_EQ(files_below(dir / "theirs"), std::vector<std::string>{"theirs.txt"});
        EXPECT_EQ(files_below(made), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    }
}

// A bare drive letter names the drive's root, as the source and as the destination.
TEST(WindowsFiles, ABareDriveLetterIsTheDrivesRoot)
{
    std::string why;
    const auto far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    const std::string letter = drive_letter_of(*far);
    if (letter.empty())
        GTEST_SKIP() << "names on this system have no drive letters";
    TempDir dir;
    make_file(dir / "photos" / "a.jpg", "a");
    make_file(dir / "photos" / "b.jpg", "b");
    RecordingBoxes boxes;
    // Into the drive: the combined folder lies at its root.
    combine_images_to_single_folder(dir / "photos", letter, boxes, a_day, no_progress());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    const fs::path combined = fs::path(letter + "\\") / "ALL_020124_A2";
    EXPECT_EQ(names_in(combined), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Split out of the drive's root: its files go into groups beside the source's.
    split_images_to_folders(combined, letter, 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
    EXPECT_EQ(names_in(fs::path(letter + "\\") / "A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    fs::remove_all(combined);
    fs::remove_all(fs::path(letter + "\\") / "A2");
    // And a Split of the drive's root itself.
    make_file(fs::path(letter + "\\") / "c.jpg", "c");
    split_images_to_folders(letter, dir / "out", 50, boxes, no_progress());
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[2].title, "Success") << boxes.shown[2];
    EXPECT_EQ(read_file(dir / "out" / "A1" / "c.jpg"), "c");
    EXPECT_FALSE(fs::exists(fs::path(letter + "\\") / "c.jpg"));
}

} // namespace
