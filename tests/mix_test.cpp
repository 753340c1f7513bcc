/*
 * Runs combine_images_to_single_folder on real trees in temporary folders and compares the boxes
 * shown, the files gathered and what is left of the source with what is expected. Nearly every run
 * goes through mix(), which fixes the day, so a combined folder is named by the stamp 050309, a
 * letter and the number of entries gathered. RecordingBoxes keeps boxes from successive runs,
 * which is why tests that run twice read the latest with back(). Tests that need links, another
 * user, a second volume or a mount skip, or leave out that round, when the machine can't provide
 * it, and report the reason held in why.
 */
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo_record.h"

#include <iostream>
#include <optional>

namespace {

using namespace std::chrono;

// A fixed day lets the expected folder names be written out in full, whatever day the tests run.
const LocalDateSource fifth_of_march_2009 = [] { return year_month_day{year{2009}, March, day{5}}; };

// The box names the combined folder alone, without its path, so the text is the same whether the
// folder is in the source or in a destination.
std::string success(int total, const std::string& name)
{
    return "รวมภาพทั้งหมด " + std::to_string(total) + " รูปไว้ในโฟลเดอร์ '" + name + "' เรียบร้อยแล้ว!";
}

// An empty destination means the combined folder is made inside the source. Neither progress nor
// an undo record is passed; the stop test needs both and makes the call itself.
void mix(const fs::path& source, const fs::path& destination, RecordingBoxes& boxes)
{
    combine_images_to_single_folder(source, destination, boxes, fifth_of_march_2009);
}

// photos/{a.jpg, b.jpg, 2023/{c.jpg, trip/{d.jpg, e.jpg}}, empty/deeper/}
fs::path make_tree(const TempDir& dir)
{
    // Each file holds its own letter, so it can still be recognised by content after a move or a
    // new name. The two folders under "empty" hold no file at any level, so only the clean-up can
    // account for their going.
    const fs::path src = dir / "photos";
    make_file(src / "a.jpg", "a");
    make_file(src / "b.jpg", "b");
    make_file(src / "2023" / "c.jpg", "c");
    make_file(src / "2023" / "trip" / "d.jpg", "d");
    make_file(src / "2023" / "trip" / "e.jpg", "e");
    fs::create_directories(src / "empty" / "deeper");
    return src;
}

// Compared as a whole vector, so a file that is lost, doubled or changed fails the check.
const std::vector<std::string> tree_contents = {"a", "b", "c", "d", "e"};

TEST(DateStamp, IsDayMonthYearInTwoDigitsEach)
{
    // Day, month and year differ here (05, 03, 09), so swapped fields would show, as would a
    // missing leading zero.
    EXPECT_EQ(date_stamp(year_month_day{year{2009}, March, day{5}}), "050309");
    EXPECT_EQ(date_stamp(year_month_day{year{2031}, December, day{31}}), "311231");
}

TEST(Mix, WithNoDestinationTheCombinedFolderStaysInTheSource)
{
    TempDir dir;
    const fs::path src = make_tree(dir);
    RecordingBoxes boxes;
    mix(src, "", boxes);
    // The whole list is compared, not just its first entry, so a second box would fail too.
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(5, "ALL_050309_A5")}}));
    // The combined folder is inside the tree being cleaned: the clean-up has to remove 2023 and
    // empty but spare this one.
    EXPECT_EQ(names_in(src), std::vector<std::string>{"ALL_050309_A5"});
    EXPECT_EQ(names_in(src / "ALL_050309_A5"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(contents_below(src), tree_contents);
}

TEST(Mix, WithADestinationOutsideTheSourceFolderIsGone)
{
    TempDir dir;
    const fs::path src = make_tree(dir);
    RecordingBoxes boxes;
    // Neither "out" nor "new" exists yet, so the run has to make both levels before it can make
    // the combined folder.
    mix(src, dir / "out" / "new", boxes);
    EXPECT_EQ(boxes.shown.at(0).text, success(5, "ALL_050309_A5"));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(names_in(dir / "out" / "new"), std::vector<std::string>{"ALL_050309_A5"});
    EXPECT_EQ(contents_below(dir / "out"), tree_contents);
}

TEST(Mix, ATreeWithoutFilesGivesAnEmptyA0ThatTheCleanUpRemoves)
{
    TempDir dir;
    fs::create_directories(dir / "photos" / "x" / "y");
    fs::create_directories(dir / "photos" / "z");
    RecordingBoxes boxes;
    // The combined folder is made inside the source but gets no file, so the clean-up takes it for
    // one more empty folder and then removes the source as well. The success box still names it.
    mix(dir / "photos", "", boxes);
    EXPECT_EQ(boxes.shown.at(0).text, success(0, "ALL_050309_A0"));
    EXPECT_FALSE(fs::exists(dir / "photos"));

    fs::create_directories(dir / "photos2" / "x");
    // With a destination outside the source, the empty A0 is beyond the reach of the clean-up and
    // stays.
    mix(dir / "photos2", dir / "out", boxes);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"ALL_050309_A0"});
    EXPECT_FALSE(fs::exists(dir / "photos2"));
}

TEST(Mix, AnEarlierCombinedFolderOfTheSameCountIsGatheredAndTheNextLetterTaken)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    // Three files here, one beside it and one under "more" make 5, so the run wants exactly the
    // name this folder already has. It must take B5, then gather the old folder's files and remove
    // it like any other subfolder.
    make_file(src / "ALL_050309_A5" / "1.jpg", "1");
    make_file(src / "ALL_050309_A5" / "2.jpg", "2");
    make_file(src / "ALL_050309_A5" / "3.jpg", "3");
    make_file(src / "4.jpg", "4");
    make_file(src / "more" / "5.jpg", "5");
    RecordingBoxes boxes;
    mix(src, "", boxes);
    EXPECT_EQ(boxes.shown.at(0).text, success(5, "ALL_050309_B5"));
    EXPECT_EQ(names_in(src), std::vector<std::string>{"ALL_050309_B5"});
    EXPECT_EQ(contents_below(src), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(Mix, WhenAllTwentySixNamesAreTakenNothingChanges)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "sub" / "only.jpg", "only");
    const fs::path out = dir / "out";
    // One file in the source means a count of 1, so the candidates are A1 to Z1. A plain file
    // holds A and folders hold B to Z, 26 entries in all.
    make_file(out / "ALL_050309_A1", "a file takes the name too");
    for (char letter = 'B'; letter <= 'Z'; ++letter)
        fs::create_directories(out / (std::string("ALL_050309_") + letter + "1"));
    RecordingBoxes boxes;
    mix(src, out, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", "ไม่สามารถสร้างโฟลเดอร์ใหม่ได้ (เกิน Z)"}}));
    EXPECT_EQ(read_file(src / "sub" / "only.jpg"), "only");
    // Still the 26 made above: the refused run added nothing.
    EXPECT_EQ(names_in(out).size(), 26u);

    // Another count or another day does not block a letter; nor does a name another run
    // left behind with the same count but a different date.
    fs::rename(out / "ALL_050309_M1", out / "ALL_050309_M2");
    // M1 and Q1 are now both free, and the earlier letter is the one taken.
    fs::rename(out / "ALL_050309_Q1", out / "ALL_060309_Q1");
    mix(src, out, boxes);
    EXPECT_EQ(boxes.shown.back().text, success(1, "ALL_050309_M1"));
    EXPECT_EQ(read_file(out / "ALL_050309_M1" / "only.jpg"), "only");
}

// The last free letter taken by someone else after the run looked (a folder put there just
// before the run makes its own): no name is left, and the run ends as when none was free at
// all, before anything moves.
TEST(Mix, WhenTheLastFreeNameIsTakenAfterTheLookNothingChanges)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "sub" / "only.jpg", "only");
    const fs::path out = dir / "out";
    // A to Y are taken, which leaves Z1 as the one name the run can find free.
    for (char letter = 'A'; letter <= 'Y'; ++letter)
        fs::create_directories(out / (std::string("ALL_050309_") + letter + "1"));
    const fs::path last = out / "ALL_050309_Z1";
    bool taken = false;
    // The folder appears at the run's first mkdir, after the names have been looked at. The
    // destination already exists, so no mkdir is needed for it. The flag is set before the folder
    // is made, so this happens once.
    HookGuard hook([&](platform::Call call) {
        if (call == platform::Call::mkdir && !taken) {
            taken = true;
            fs::create_directory(last);
        }
        return 0;
    });
    RecordingBoxes boxes;
    mix(src, out, boxes);
    // Shows that the name was really taken in mid-run, and that the error box doesn't come from
    // some earlier refusal.
    EXPECT_TRUE(taken);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", "ไม่สามารถสร้างโฟลเดอร์ใหม่ได้ (เกิน Z)"}}));
    EXPECT_EQ(read_file(src / "sub" / "only.jpg"), "only");
    EXPECT_EQ(names_in(out).size(), 26u);
    // The other party's folder must not be used as the combined folder: it stays as empty as it
    // was made.
    EXPECT_TRUE(fs::is_empty(last));
}

TEST(Mix, ABrokenLinkTakesTheNameToo)
{
    TempDir dir;
    // In this first half the link is inside the source and counts as an entry: p.jpg and the link
    // make 2, so the name wanted is A2 and the link's own name is not in the way.
    make_file(dir / "photos" / "p.jpg");
    std::string why;
    if (!make_link(dir / "nowhere", dir / "photos" / "ALL_050309_A1", why))
        GTEST_SKIP() << why;
    RecordingBoxes boxes;
    mix(dir / "photos", "", boxes);
    // The broken link is gathered as well: two entries.
    EXPECT_EQ(boxes.shown.at(0).text, success(2, "ALL_050309_A2"));
    // is_symlink looks at the link itself, where exists would follow it to a missing target and
    // give false.
    EXPECT_TRUE(fs::is_symlink(dir / "photos" / "ALL_050309_A2" / "ALL_050309_A1"));

    fs::create_directories(dir / "more" / "x");
    make_file(dir / "more" / "x" / "p.jpg");
    fs::create_directory(dir / "out");
    // Here the link does hold the wanted name. A check that follows links would find A1 free, so
    // the expected B1 shows that the name itself is looked at. The result isn't tested again, as
    // the first link has shown that links can be made.
    make_link(dir / "nowhere", dir / "out" / "ALL_050309_A1", why);
    mix(dir / "more", dir / "out", boxes);
    EXPECT_EQ(boxes.shown.back().text, success(1, "ALL_050309_B1"));
}

TEST(Mix, GathersTheGroupsOfASplitBackIntoOne)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    for (int i = 0; i < 120; ++i)
        make_file(src / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    RecordingBoxes boxes;
    // 120 files in groups of 50 give 50, 50 and 20, hence A50, B50 and C20.
    split_images_to_folders(src, "", 50, boxes);
    // An ASSERT, because gathering the groups back proves nothing unless the split has made them.
    ASSERT_EQ(names_in(src), (std::vector<std::string>{"A50", "B50", "C20"}));
    mix(src, "", boxes);
    EXPECT_EQ(boxes.shown.back().text, success(120, "ALL_050309_A120"));
    EXPECT_EQ(names_in(src), std::vector<std::string>{"ALL_050309_A120"});
    EXPECT_EQ(names_in(src / "ALL_050309_A120").size(), 120u);
}

TEST(Mix, DuplicateNamesAtSeveralDepthsAreAllKept)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "IMG_0001.JPG", "top");
    make_file(src / "cam1" / "IMG_0001.JPG", "cam1");
    make_file(src / "cam1" / "day" / "IMG_0001.JPG", "cam1-day");
    make_file(src / "cam2" / "IMG_0001.JPG", "cam2");
    RecordingBoxes boxes;
    mix(src, dir / "out", boxes);
    EXPECT_EQ(boxes.shown.at(0).text, success(4, "ALL_050309_A4"));
    const fs::path combined = dir / "out" / "ALL_050309_A4";
    // Collection order: the top folder's own files, then cam1 and its subtree, then cam2.
    EXPECT_EQ(read_file(combined / "IMG_0001.JPG"), "top");
    // The names given to the three later files are left open. What counts is that there are four
    // entries and that all four contents survive, so none overwrote another.
    EXPECT_EQ(names_in(combined).size(), 4u);
    EXPECT_EQ(contents_below(combined), (std::vector<std::string>{"cam1", "cam1-day", "cam2", "top"}));
    EXPECT_FALSE(fs::exists(src));
}

TEST(Mix, LinksToFoldersAreNeitherFollowedNorGathered)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "a.jpg", "a");
    make_file(dir / "elsewhere" / "kept.jpg", "kept");
    fs::create_directories(src / "sub");
    make_file(dir / "outside.jpg", "outside");
    std::string why;
    // One link leads to a folder and the other to a file, and they are treated differently: the
    // first is left where it is, the second is gathered as an entry.
    if (!make_link(dir / "elsewhere", src / "sub" / "link", why) ||
        !make_link(dir / "outside.jpg", src / "file-link.jpg", why))
        GTEST_SKIP() << why;
    RecordingBoxes boxes;
    mix(src, dir / "out", boxes);
    // The two entries are a.jpg and file-link.jpg; neither the folder link nor kept.jpg behind it
    // is counted.
    EXPECT_EQ(boxes.shown.at(0).text, success(2, "ALL_050309_A2"));
    EXPECT_EQ(read_file(dir / "elsewhere" / "kept.jpg"), "kept");
    // The link still being there also means that "sub" and the source can't have been removed, as
    // they aren't empty.
    EXPECT_TRUE(fs::is_symlink(src / "sub" / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "ALL_050309_A2" / "file-link.jpg"));
    // The link was moved, not the file it leads to.
    EXPECT_EQ(read_file(dir / "outside.jpg"), "outside");
}

TEST(Mix, AnUnlistableFolderKeepsItsFilesAndEndsTheCleanUp)
{
    std::string why;
    // The run needs an ordinary user because permission bits don't stop root from listing a
    // folder.
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "a.jpg", "a");
    make_file(src / "open" / "b.jpg", "b");
    fs::create_directories(src / "open" / "empty");
    make_file(src / "locked" / "c.jpg", "c");
    for (const fs::path& path : {src, src / "a.jpg", src / "open", src / "open" / "b.jpg", src / "open" / "empty"})
        give_to_ordinary_user(path);
    // 0300 lets the owner write and enter but gives nobody the right to read, so listing the
    // folder fails. The tree is complete by now, so building it isn't hindered.
    fs::permissions(src / "locked", fs::perms(0300));
    fs::create_directory(dir / "out");
    give_to_ordinary_user(dir / "out");

    RecordingBoxes boxes;
    const auto failure = failure_as_ordinary_user([&] { mix(src, dir / "out", boxes); });
    // Done before the ASSERT, which may leave the test, so that the folder is readable again for
    // the checks below and for its removal.
    fs::permissions(src / "locked", fs::perms::owner_all);
    ASSERT_TRUE(failure) << "listing the locked folder should have been refused";
    EXPECT_EQ(failure->reason(), std::errc::permission_denied);
    EXPECT_EQ(failure->path(), src / "locked");
    // The failure surfaces after the files have been moved, so the user gets no success box
    // although the combined folder is filled.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(read_file(src / "locked" / "c.jpg"), "c");
    // c.jpg was never seen, so the count in the name is 2, not 3.
    EXPECT_EQ(names_in(dir / "out" / "ALL_050309_A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // The clean-up got as far as the folders beside the locked one.
    EXPECT_FALSE(fs::exists(src / "open"));
}

// A stop asked once the tree is gathered, while the check before moving goes on, ends the run
// before any folder is made: no destination, no empty combined folder, nothing to take back.
TEST(Mix, AStopDuringTheCheckBeforeMovingMakesNoFolder)
{
    // Keeps the latest count reported and answers the stop question from a plain flag, so the hook
    // below can choose the moment of the stop.
    struct StopOnce : Progress {
        void found(std::uint64_t count) override { found_count = count; }
        bool stop_asked() override { return stop; }
        std::uint64_t found_count = 0;
        bool stop = false;
    };
    std::string why;
    const auto volume = second_volume(why);
    for (const bool far : {false, true}) {
        SCOPED_TRACE(far ? "onto another volume" : "on one volume");
        if (far && !volume) {
            std::cout << "not onto another volume: " << why << '\n';
            continue;
        }
        TempDir dir;
        // Optional because a second volume may be lacking; declared outside the if so that the
        // folder lasts until the end of the round.
        std::optional<TempDir> far_dir;
        if (far)
            far_dir.emplace(*volume);
        // One folder below the top, the last one gathered.
        const fs::path src = dir / "photos";
        make_file(src / "a.jpg", "a");
        make_file(src / "sub" / "b.jpg", "b");
        const auto before = snapshot(src);
        // Two levels that don't exist yet: checking that "new" is absent shows that not even the
        // first was made.
        const fs::path out = (far ? far_dir->path() : dir.path()) / "new" / "out";
        StopOnce progress;
        // The first folder opened once both files are found is opened for the check.
        HookGuard hook([&](platform::Call call) {
            // This relies on "sub" being the last folder gathered. A further folder to open after
            // the second file would set off the stop during the gathering, and the test would no
            // longer cover the check.
            if (call == platform::Call::open && progress.found_count == 2)
                progress.stop = true;
            return 0;
        });
        UndoRecord record;
        RecordingBoxes boxes;
        EXPECT_THROW(combine_images_to_single_folder(src, out, boxes, fifth_of_march_2009, progress, &record),
                     RunStopped);
        // Confirms that the hook fired, so the exception belongs to this stop.
        EXPECT_TRUE(progress.stop);
        EXPECT_FALSE(fs::exists(out.parent_path()));
        EXPECT_EQ(snapshot(src), before);
        EXPECT_TRUE(record.made().empty());
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST(Mix, AMissingSourceShowsTheBoxAndChangesNothing)
{
    TempDir dir;
    RecordingBoxes boxes;
    mix("", "", boxes);
    // The destination is missing too. The empty temporary folder at the end shows that the source
    // is checked before "out" is made.
    mix(dir / "missing", dir / "out", boxes);
    EXPECT_EQ(boxes.shown,
              (std::vector<Box>{{"error", "Error", "Folder '' ไม่พบ"},
                                {"error", "Error", "Folder '" + text_of(dir / "missing") + "' ไม่พบ"}}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Deeper than the system's path limit (on Linux 254 levels of 20-character names: 5,334
// bytes), deeper than the folders the walk keeps open, and with branches below that depth.
TEST(Mix, TreesOfAnyDepthAreGatheredAndCleanedUpCompletely)
{
    TempDir dir;
    std::string why;
    // With Linux's limit of 4096 bytes this is 204 + 50 = 254 levels. The 50 on top carry the
    // deepest folders past the limit, where a full path can no longer be handed to the system.
    const int depth = static_cast<int>(path_limit() / 20 + 50);
    const std::string name = "ALL_050309_A" + std::to_string(depth);
    ASSERT_TRUE(make_deep_tree(dir.path(), depth, "folder_name_20chars", why)) << why;
    RecordingBoxes boxes;
    mix(dir.path(), "", boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(depth, name)}}));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(read_file(dir / name / ("f" + std::to_string(depth) + ".txt")), std::to_string(depth));
    // One file for each level, so none was dropped on the way down.
    EXPECT_EQ(names_in(dir / name).size(), std::size_t(depth));

    // Branches at levels 70 and 90 make the walk climb back to folders it had closed.
    const fs::path src = dir / "branches";
    fs::create_directory(src);
    ASSERT_TRUE(make_deep_tree(src, 100, "d", why)) << why;
    fs::path level = src;
    // One-letter names keep these paths far below the limit, so make_file can reach the branches
    // by ordinary paths. The number in each file name keeps the two apart once they share a
    // folder.
    for (int i = 1; i < 90; ++i) {
        level /= "d";
        if (i == 70 || i == 89)
            make_file(level / "e" / "g" / ("branch" + std::to_string(i)), "b");
    }
    mix(src, dir / "out", boxes);
    // The 100 files of the deep tree plus the two branch files make 102.
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(102, "ALL_050309_A102")}));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(names_in(dir / "out" / "ALL_050309_A102").size(), 102u);
}

// Also onto another drive, where copies wait for their flush in batches: a batch holds no
// more open than the process may.
TEST(Mix, ATreeDeeperThanTheOpenFileLimitIsGatheredWhole)
{
    TempDir dir;
    std::string why;
    const auto far_volume = second_volume(why);
    std::optional<TempDir> far;
    // Without a second volume, far stays empty and the loop leaves out that round, while the round
    // within one drive still runs.
    if (far_volume)
        far.emplace(*far_volume);
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "onto another drive" : "within one drive");
        if (across && !far) {
            std::cout << "not tried onto another drive: " << why << "\n";
            continue;
        }
        const fs::path src = dir / (across ? "deep-across" : "deep");
        fs::create_directory(src);
        ASSERT_TRUE(make_deep_tree(src, 300, "d", why)) << why;
        const fs::path destination = across ? far->path() : fs::path();
        const fs::path combined = (across ? destination : src) / "ALL_050309_A300";
        // 300 nested folders against a limit of 100 open files: a walk that kept each level open
        // would run out about a third of the way down. The callback hands back 0 or 1, and the
        // files themselves are checked afterwards, outside the limit.
        const std::optional<int> status = run_with_open_file_limit(
            100,
            [&] {
                RecordingBoxes boxes;
                mix(src, destination, boxes);
                if (boxes.shown != std::vector<Box>{{"info", "Success", success(300, "ALL_050309_A300")}}) {
                    std::cerr << ::testing::PrintToString(boxes.shown) << "\n";
                    return 1;
                }
                return 0;
            },
            why);
        if (!status)
            GTEST_SKIP() << why;
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(names_in(combined).size(), 300u);
        EXPECT_EQ(read_file(combined / "f300.txt"), "300");
        // Within one drive the source remains, as it holds the combined folder; across drives
        // nothing is left in it and it goes.
        EXPECT_EQ(fs::exists(src), !across);
    }
}

// A volume mounted inside the tree gives up its files, but its folder, and the "lost+found"
// that fsck keeps at a volume's top, stay where they are; a "lost+found" elsewhere is only a
// folder.
TEST(Mix, AMountedVolumeInTheTreeGivesItsFilesAndStays)
{
    TempDir dir;
    const fs::path src = make_tree(dir);
    const fs::path mount_point = src / "2023" / "card";
    fs::create_directories(mount_point);
    // An ordinary folder that merely bears the name. It must go in the clean-up, and with it
    // "empty".
    fs::create_directories(src / "empty" / "lost+found");
    std::string why;
    // Mounted before anything is put on the card: files made at this path earlier would belong to
    // the folder beneath and be hidden by the mount. Being declared after dir, card is also
    // destroyed before it.
    const auto card = TinyDisk::mount(mount_point, 8 << 20, why);
    if (!card)
        GTEST_SKIP() << why;
    make_file(mount_point / "DCIM" / "f.jpg", "f");
    // create_directories accepts a folder that is already there, so this works whether or not the
    // new volume came with one.
    fs::create_directories(mount_point / "lost+found");
    RecordingBoxes boxes;
    mix(src, dir / "out", boxes);
    // Five files from make_tree and one from the card.
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(6, "ALL_050309_A6")}}));
    EXPECT_EQ(contents_below(dir / "out"), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // "2023" can't be removed while the mount point is inside it, whereas its "trip" and the whole
    // of "empty" are gone.
    EXPECT_EQ(names_in(src), std::vector<std::string>{"2023"});
    EXPECT_EQ(names_in(src / "2023"), std::vector<std::string>{"card"});
    // "DCIM" is gone from the card, so the clean-up does work inside the mounted volume and spares
    // only the folder at its top.
    EXPECT_EQ(names_in(mount_point), std::vector<std::string>{"lost+found"});
}

} // namespace
