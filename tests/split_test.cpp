/*
 * Splits folders of small made-up files into lettered groups on the real file system, then
 * compares what lies on disk and which message boxes were recorded with what was expected. Most
 * cases build a source in a temporary folder, call split_images_to_folders with a destination and
 * a group size, and read the folders back. Since file contents carry the run and index they were
 * made with, a lost, replaced or swapped file shows up even after renumbering. Where timing or
 * cost matters, a hook on the platform calls counts listings and renames and changes a group in
 * the middle of a run. Refused runs are checked the other way round: the source keeps its files
 * and no box is shown.
 */
#include "split.h"
#include "test_support.h"

#include <chrono>
#include <thread>

namespace {

// Repeated calls give the same names, so a later batch collides with an earlier one already split;
// only the tag tells them apart. With tag "run4-" the third file is IMG_1002.jpg holding "run4-2".
// A count of 0 makes nothing, not even the folder.
void make_photos(const fs::path& folder, int count, const std::string& tag = "")
{
    for (int i = 0; i < count; ++i)
        make_file(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"), tag + std::to_string(i));
}

// Compared as a whole with the text of the recorded box, so a change to the wording in the
// splitter has to be made here as well. The number is of groups, not of files.
std::string success(int folder_count)
{
    return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์";
}

TEST(GroupLabel, RunsOnPastZLikeSpreadsheetColumns)
{
    // The letters count in base 26 without a zero: 52 is 1*26 + 26, so AZ, and 53 is 2*26 + 1, so
    // BA. The cases sit on both sides of the places where a letter rolls over or a label grows: 26
    // and 27, 52 and 53, 702 and 703.
    const std::pair<std::uint64_t, std::string> cases[] = {{1, "A"},   {2, "B"},   {26, "Z"},   {27, "AA"},  {28, "AB"},
                                                           {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [number, label] : cases)
        EXPECT_EQ(group_label(number), label) << number;
}

TEST(Split, DealsFilesIntoGroupsNamedByLetterAndCount)
{
    // A folder's number is what the group really holds, not the size asked for: 120 files by 50
    // leave 20 for the third group, hence C20, and 7 files by 1000 give A7. An empty source is no
    // error: it gives no groups and a success box that counts 0.
    const struct {
        int files;
        std::uint64_t size;
        std::vector<std::string> folders;
    } cases[] = {
        {120, 50, {"A50", "B50", "C20"}},
        {100, 50, {"A50", "B50"}},
        {7, 7, {"A7"}},
        {7, 1000, {"A7"}},
        {1, 1, {"A1"}},
        {0, 50, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Needed for the case of 0 files, where make_photos creates nothing and the source would
        // otherwise be missing.
        fs::create_directory(dir / "photos");
        make_photos(dir / "photos", c.files);
        RecordingBoxes boxes;
        // Neither "out" nor "groups" exists yet, so the run has to make the whole path, even when
        // there is no group to put in it.
        split_images_to_folders(dir / "photos", dir / "out" / "groups", c.size, boxes);

        SCOPED_TRACE(std::to_string(c.files) + " files in groups of " + std::to_string(c.size));
        // Comparing the whole list also proves that no second box was shown.
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(static_cast<int>(c.folders.size()))}}));
        ASSERT_TRUE(fs::is_directory(dir / "out" / "groups"));
        EXPECT_EQ(names_in(dir / "out" / "groups"), c.folders);
        EXPECT_TRUE(fs::is_empty(dir / "photos"));
        std::size_t moved = 0;
        for (const std::string& folder : c.folders) {
            const auto count = names_in(dir / "out" / "groups" / folder).size();
            // Dropping one character leaves the count only because these cases stay within
            // single-letter labels.
            EXPECT_EQ(std::to_string(count), folder.substr(1));
            moved += count;
        }
        EXPECT_EQ(moved, static_cast<std::size_t>(c.files));
    }
}

TEST(Split, TakesOnlyThePlainFilesDirectlyInTheSource)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "a.jpg");
    make_file(src / ".hidden");
    make_file(src / "notes.txt");
    make_file(src / "sub" / "inner.jpg", "inner");
    make_file(dir / "outside.jpg", "outside");
    std::string why;
    // The links are made in turn and the first refusal stops the chain, leaving its reason in why.
    // The expectations below then depend on whether links could be made.
    const bool links = make_link(dir / "outside.jpg", src / "link-to-file.jpg", why) &&
        make_link(src / "sub", src / "link-to-folder", why) && make_link(dir / "nowhere.jpg", src / "broken.jpg", why);
    if (!links)
        std::cout << "without links: " << why << '\n';

    RecordingBoxes boxes;
    // With the destination left empty, the groups are made inside the source itself, which is why
    // A4 or A3 appears beside the entries that stay behind.
    split_images_to_folders(src, "", 50, boxes);

    EXPECT_EQ(boxes.shown.at(0).text, success(1));
    if (links) {
        // The group counts four: the three plain files and the link to a file. The subfolder, the
        // link to a folder and the link that leads nowhere are not taken.
        EXPECT_EQ(names_in(src), (std::vector<std::string>{"A4", "broken.jpg", "link-to-folder", "sub"}));
        EXPECT_EQ(names_in(src / "A4"),
                  (std::vector<std::string>{".hidden", "a.jpg", "link-to-file.jpg", "notes.txt"}));
        // The link itself moves, not the file it points to, so outside.jpg stays where it was.
        EXPECT_TRUE(fs::is_symlink(src / "A4" / "link-to-file.jpg"));
    } else {
        EXPECT_EQ(names_in(src), (std::vector<std::string>{"A3", "sub"}));
        EXPECT_EQ(names_in(src / "A3"), (std::vector<std::string>{".hidden", "a.jpg", "notes.txt"}));
    }
    EXPECT_EQ(read_file(dir / "outside.jpg"), "outside");
    EXPECT_EQ(names_in(src / "sub"), std::vector<std::string>{"inner.jpg"});
}

TEST(Split, GroupsPastZAreNamedAAAndOn)
{
    TempDir dir;
    make_photos(dir.path(), 28);
    RecordingBoxes boxes;
    split_images_to_folders(dir.path(), "", 1, boxes);
    const auto names = names_in(dir.path());
    // Stops the test here on a wrong count, since the indexes below would otherwise reach past the
    // end.
    ASSERT_EQ(names.size(), 28u);
    EXPECT_EQ(names.front(), "A1");
    EXPECT_TRUE(std::find(names.begin(), names.end(), "Z1") != names.end());
    // The names are in character order, where a digit comes before a letter: A1, AA1, AB1, then
    // B1. So the 27th and 28th groups stand second and third.
    EXPECT_EQ(names[1], "AA1");
    EXPECT_EQ(names[2], "AB1");
    EXPECT_EQ(boxes.shown.at(0).text, success(28));
}

// Both batches hold three files with the same names, so both runs aim at the group A3. The folder
// keeps that name although it ends up with six files, because the number counts one run's share.
// The plain name counts as the first, so the second file of a name becomes "IMG_1000 (2).jpg".
void expect_second_run_replaces_nothing(const fs::path& src, const fs::path& out)
{
    make_photos(src, 3, "first-");
    RecordingBoxes boxes;
    split_images_to_folders(src, out, 50, boxes);
    make_photos(src, 3, "second-");
    split_images_to_folders(src, out, 50, boxes);

    EXPECT_EQ(names_in(out), std::vector<std::string>{"A3"});
    EXPECT_EQ(contents_below(out),
              (std::vector<std::string>{"first-0", "first-1", "first-2", "second-0", "second-1", "second-2"}));
    EXPECT_TRUE(fs::exists(out / "A3" / "IMG_1000 (2).jpg"));
    EXPECT_TRUE(fs::is_empty(src));
}

TEST(Split, ASecondRunIntoTheSameGroupsReplacesNothing)
{
    TempDir dir;
    expect_second_run_replaces_nothing(dir / "photos", dir / "out");
}

TEST(Split, ASecondRunAcrossVolumesReplacesNothing)
{
    std::string why;
    const auto volume = second_volume(why);
    if (!volume)
        GTEST_SKIP() << why;
    // A rename cannot carry a file from one file system to another, so this run has to move the
    // files by other means and still must not replace any.
    TempDir dir, far(*volume);
    expect_second_run_replaces_nothing(dir / "photos", far / "out");
}

// The same names split again and again into the same group (a camera that restarts its
// numbering): each run's file takes the first number free, tried once, whatever number that is.
TEST(Split, TheSameNamesSplitAgainTakeTheFirstFreeNumberAtOnce)
{
    // Four runs leave 12 files in A3: three names, each plain and with (2), (3) and (4). The fifth
    // adds three, hence 15. Removing one file first gives 14, and another program's file gives 16.
    // With a folder in place of IMG_1000.jpg it is 14 again: 11 files left, the folder, and two
    // new files beside it, the third lying inside. A fourth rename is expected where the first
    // name tried turns out to be taken.
    const struct {
        const char* what;
        const char* removed; // before the last run, from the group
        const char* folder; // made in the group in place of that file
        const char* put_meanwhile; // by another program, just before the last run's first rename
        std::map<std::string, std::string> last_run; // in A3: what the last run put there
        std::size_t entries; // in A3 afterwards
        int renames; // the last run's rename calls
    } cases[] = {
        {"after four runs",
         nullptr,
         nullptr,
         nullptr,
         {{"IMG_1000 (5).jpg", "run5-0"}, {"IMG_1001 (5).jpg", "run5-1"}, {"IMG_1002 (5).jpg", "run5-2"}},
         15,
         3},
        {"a number freed in between",
         "IMG_1000 (3).jpg",
         nullptr,
         nullptr,
         {{"IMG_1000 (3).jpg", "run5-0"}, {"IMG_1001 (5).jpg", "run5-1"}, {"IMG_1002 (5).jpg", "run5-2"}},
         14,
         3},
        {"a number taken since the listing",
         nullptr,
         nullptr,
         "IMG_1001 (5).jpg",
         {{"IMG_1000 (5).jpg", "run5-0"}, {"IMG_1001 (6).jpg", "run5-1"}, {"IMG_1002 (5).jpg", "run5-2"}},
         16,
         4},
        {"a folder of the name",
         "IMG_1000.jpg",
         "IMG_1000.jpg",
         nullptr,
         {{"IMG_1000.jpg/IMG_1000.jpg", "run5-0"}, {"IMG_1001 (5).jpg", "run5-1"}, {"IMG_1002 (5).jpg", "run5-2"}},
         14,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path src = dir / "photos", group = dir / "out" / "A3";
        RecordingBoxes boxes;
        for (int run = 1; run < 5; ++run) {
            make_photos(src, 3, "run" + std::to_string(run) + "-");
            split_images_to_folders(src, dir / "out", 50, boxes);
        }
        // The removal has to come before the folder is made, because in the last case both have
        // the same name.
        if (c.removed)
            fs::remove(group / c.removed);
        if (c.folder)
            fs::create_directory(group / c.folder);
        make_photos(src, 3, "run5-");
        int renames = 0;
        {
            HookGuard hook([&](platform::Call call) {
                // The order of the conditions matters: renames goes up on rename calls only, and
                // on each of them, even when there is nothing to put. The file is made once, after
                // the group was listed, so the run can learn of it only by being refused.
                // Returning 0 lets the call go ahead.
                if (call == platform::Call::rename && renames++ == 0 && c.put_meanwhile)
                    make_file(group / c.put_meanwhile, "other");
                return 0;
            });
            split_images_to_folders(src, dir / "out", 50, boxes);
        }
        // One recorder serves all five runs, so five boxes mean one per run.
        EXPECT_EQ(boxes.shown.size(), 5u);
        EXPECT_EQ(boxes.shown.back().text, success(1));
        EXPECT_TRUE(fs::is_empty(src));
        EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"A3"});
        for (const auto& [name, content] : c.last_run)
            EXPECT_EQ(read_file(group / name), content) << name;
        if (c.put_meanwhile) {
            // The other program's file keeps its content: the fifth run moved on to (6) instead of
            // replacing it.
            EXPECT_EQ(read_file(group / c.put_meanwhile), "other");
        }
        EXPECT_EQ(names_in(group).size(), c.entries);
        EXPECT_EQ(read_file(group / "IMG_1002 (4).jpg"), "run4-2");
        // Each file: the number its group's listing left free, which takes it (a folder of its
        // name: that name, refused, then the same name inside it).
        EXPECT_EQ(renames, c.renames);
    }
}

// A run lists each group of an earlier run once, when it looks there for stale temporaries,
// and numbers that group's files from that listing when their turn comes, unless another
// program changed the group meanwhile: then the group is listed again, and each file takes the
// number that a listing at its turn shows free, with one rename.
TEST(Split, AGroupChangedAfterTheRunBeganIsListedAgainAtItsTurn)
{
    // Each change needs a different answer for the group's second turn: the freed number is used,
    // the taken one is passed over, and a new empty folder starts again at the plain name.
    enum class Change { none, number_freed, number_taken, folder_replaced };
    const struct {
        const char* what;
        Change change; // to B3, by another program, at the run's first rename (into A3)
        int lists; // the last run's listings: the source, the destination, A3, B3 (and B3 again)
    } cases[] = {
        {"nothing changed", Change::none, 4},
        {"a number freed", Change::number_freed, 5},
        {"a number taken", Change::number_taken, 5},
        {"the group made anew", Change::folder_replaced, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path src = dir / "photos", group = dir / "out" / "B3";
        RecordingBoxes boxes;
        for (int run = 1; run < 5; ++run) {
            make_photos(src, 6, "run" + std::to_string(run) + "-");
            split_images_to_folders(src, dir / "out", 3, boxes);
        }
        ASSERT_EQ(names_in(dir / "out"), (std::vector<std::string>{"A3", "B3"}));
        // One of B3's own names, whichever the source's listing dealt there.
        std::string own;
        // A name without " (" is one from the first run, and cutting four characters drops ".jpg".
        // The checks below rest on each run dealing this name to B3 again, so that its numbers up
        // to (4) are there before the last run.
        for (const std::string& name : names_in(group))
            if (name.find(" (") == std::string::npos && own.empty())
                own = name.substr(0, name.size() - 4);
        ASSERT_FALSE(own.empty());
        // A change made later than the earlier run's last one by more than a step of the clock
        // that stamps a folder's changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        make_photos(src, 6, "run5-");
        int lists = 0, renames = 0;
        {
            HookGuard hook([&](platform::Call call) {
                lists += call == platform::Call::list;
                // The first rename goes into A3, so the change lands after B3 was looked through
                // for stale temporaries and before its own files are numbered. Listings are
                // counted from the start of the run, renames only when the call is one.
                if (call != platform::Call::rename || renames++ != 0)
                    return 0;
                switch (c.change) {
                case Change::none:
                    break;
                case Change::number_freed:
                    fs::remove(group / (own + " (3).jpg"));
                    break;
                case Change::number_taken:
                    make_file(group / (own + " (5).jpg"), "other");
                    break;
                case Change::folder_replaced:
                    // The old folder is kept under another name rather than deleted, so its 12
                    // files can still be checked. The new one has the same path but is a different
                    // folder.
                    fs::rename(group, dir / "out" / "B3 before");
                    fs::create_directory(group);
                    break;
                }
                return 0;
            });
            split_images_to_folders(src, dir / "out", 3, boxes);
        }
        EXPECT_EQ(boxes.shown.back().text, success(2));
        EXPECT_TRUE(fs::is_empty(src));
        // Looks for the file first, so a missing one fails the expectation instead of being read.
        // Only the prefix is compared, since the index depends on which name was dealt to B3.
        const auto run5 = [](const fs::path& file) { return fs::exists(file) && read_file(file).starts_with("run5-"); };
        switch (c.change) {
        case Change::none:
            EXPECT_TRUE(run5(group / (own + " (5).jpg")));
            break;
        case Change::number_freed:
            EXPECT_TRUE(run5(group / (own + " (3).jpg")));
            EXPECT_FALSE(fs::exists(group / (own + " (5).jpg")));
            break;
        case Change::number_taken:
            EXPECT_EQ(read_file(group / (own + " (5).jpg")), "other");
            EXPECT_TRUE(run5(group / (own + " (6).jpg")));
            break;
        case Change::folder_replaced:
            EXPECT_TRUE(run5(group / (own + ".jpg")));
            EXPECT_EQ(names_in(group).size(), 3u);
            EXPECT_EQ(names_in(dir / "out" / "B3 before").size(), 12u);
            break;
        }
        // The fourth run's file must be untouched wherever it now lies, which is the renamed
        // folder when the group was made anew.
        const fs::path earlier = c.change == Change::folder_replaced ? dir / "out" / "B3 before" : group;
        EXPECT_EQ(read_file(earlier / (own + " (4).jpg")).substr(0, 5), "run4-");
        EXPECT_EQ(lists, c.lists);
        EXPECT_EQ(renames, 6); // one a file: no number tried was taken
    }
}

TEST(Split, AMissingSourceShowsTheBoxAndMakesNothing)
{
    TempDir dir;
    // A missing source is reported in an error box and the call returns normally, unlike the
    // failures below that throw. Both cases share one folder, so the check after the loop shows
    // that neither of them made the destination.
    for (const fs::path& source : {fs::path(), dir / "missing"}) {
        RecordingBoxes boxes;
        split_images_to_folders(source, dir / "out", 50, boxes);
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", "Folder '" + text_of(source) + "' ไม่พบ"}}));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// With two photos the only group is A2, and that name is already taken. A link to a real folder is
// refused just like a file: following it would put the photos in "elsewhere", outside the
// destination.
TEST(Split, AGroupNameTakenByAFileOrALinkStopsTheRun)
{
    for (const bool link : {false, true}) {
        TempDir dir;
        make_photos(dir / "photos", 2);
        fs::create_directory(dir / "elsewhere");
        fs::create_directory(dir / "out");
        std::string why;
        if (!link)
            make_file(dir / "out" / "A2", "a file");
        else if (!make_link(dir / "elsewhere", dir / "out" / "A2", why))
            continue;
        RecordingBoxes boxes;
        try {
            split_images_to_folders(dir / "photos", dir / "out", 50, boxes);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the checks on the source still run.
            ADD_FAILURE() << "A2 is not a folder of the destination";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.path(), dir / "out" / "A2");
            EXPECT_EQ(error.reason(), std::errc::not_a_directory);
        }
        EXPECT_EQ(names_in(dir / "photos").size(), 2u);
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST(Split, AGroupSizeBelowOneTouchesNothing)
{
    TempDir dir;
    make_photos(dir / "photos", 2);
    RecordingBoxes boxes;
    // The size is checked before anything is made or moved, so neither a destination nor a box may
    // appear.
    EXPECT_THROW(split_images_to_folders(dir / "photos", dir / "out", 0, boxes), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(names_in(dir / "photos").size(), 2u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(Split, AnUnlistableSourceEndsTheRunAndLosesNothing)
{
    std::string why;
    // Permission bits do not hold back a superuser, so the run has to take place as an ordinary
    // user or the refusal would not happen.
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    TempDir dir;
    const fs::path src = dir / "photos";
    make_photos(src, 3);
    // Only reading is withheld. Files could still be reached and moved out by name, so the refusal
    // can come from the listing alone.
    fs::permissions(src,
                    fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec | fs::perms::others_write);
    fs::create_directory(dir / "out");
    give_to_ordinary_user(dir / "out");
    RecordingBoxes boxes;
    const auto failure = failure_as_ordinary_user([&] { split_images_to_folders(src, dir / "out", 50, boxes); });
    // Restored before the assertion, which may leave the test early, and before the source is
    // listed again below.
    fs::permissions(src, fs::perms::owner_all);
    ASSERT_TRUE(failure) << "listing the source should have been refused";
    EXPECT_EQ(failure->reason(), std::errc::permission_denied);
    EXPECT_EQ(failure->path(), src);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(names_in(src).size(), 3u);
    // The source is listed before any group folder is made, so a refusal there leaves the
    // destination empty.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(Split, AReadOnlyDestinationEndsTheRunAndLosesNothing)
{
    std::string why;
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    TempDir dir;
    const fs::path src = dir / "photos";
    make_photos(src, 3);
    // The source is fully open to the user, which leaves the destination as the only thing that
    // can refuse.
    give_to_ordinary_user(src);
    fs::create_directory(dir / "out");
    // Reading and entering stay allowed and writing does not, so the run gets as far as making its
    // first group. Three files by 2 would give A2 and B1, and the error names A2, the folder that
    // could not be made, rather than "out".
    fs::permissions(dir / "out", fs::perms(0555));
    RecordingBoxes boxes;
    const auto failure = failure_as_ordinary_user([&] { split_images_to_folders(src, dir / "out", 2, boxes); });
    fs::permissions(dir / "out", fs::perms::owner_all);
    ASSERT_TRUE(failure) << "making a group folder should have been refused";
    EXPECT_EQ(failure->reason(), std::errc::permission_denied);
    EXPECT_EQ(failure->path(), dir / "out" / "A2");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(names_in(src).size(), 3u);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A group folder split back into its parent: the group whose folder is the source itself
// keeps its files where and as they are; the other groups move on as usual.
TEST(Split, AGroupFolderSplitIntoItsParentKeepsItsOwnGroupInPlace)
{
    // In the second case the source is A3 with five files: three stay as group A, and two go to B2
    // beside it. The group kept in place still counts in the success box, so that one reports 2.
    const struct {
        int files;
        std::uint64_t size;
        std::vector<std::string> parent; // what the parent holds afterwards
        std::size_t kept; // files left in A<n>
    } cases[] = {
        {3, 50, {"A3"}, 3},
        {5, 3, {"A3", "B2"}, 3},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The source must bear the very name the first group will get: the smaller of size and
        // file count, so A3 for 3 files by 50. The type is spelled out because the two arguments
        // differ in type.
        const fs::path group = dir / ("A" + std::to_string(std::min<std::uint64_t>(c.size, c.files)));
        fs::create_directory(group);
        make_photos(group, c.files);
        RecordingBoxes boxes;
        split_images_to_folders(group, dir.path(), c.size, boxes);
        SCOPED_TRACE(std::to_string(c.files) + " files in groups of " + std::to_string(c.size));
        EXPECT_EQ(boxes.shown.at(0).text, success(static_cast<int>(c.parent.size())));
        EXPECT_EQ(names_in(dir.path()), c.parent);
        const std::vector<std::string> kept = names_in(group);
        EXPECT_EQ(kept.size(), c.kept);
        // A file moved into the folder it already lies in would meet its own name there and get a
        // number. No " (" in the names shows that these were left alone.
        for (const std::string& name : kept)
            EXPECT_EQ(name.find(" ("), std::string::npos) << name;
        std::vector<std::string> all = files_below(dir.path());
        EXPECT_EQ(all.size(), static_cast<std::size_t>(c.files));
    }
}

} // namespace
