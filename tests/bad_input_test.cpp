// Folder texts a user may type: files instead of folders, trailing separators, relative
// paths, blanks, and destinations inside the source.
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

namespace {

using namespace std::chrono;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// Runs with `folder` as the working folder, as a relative text is read against it.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(BadInput, ASourceThatIsAFile)
{
    TempDir dir;
    make_file(dir / "photo.jpg", "photo");
    RecordingBoxes boxes;

    // Split and Mix into the source: making a folder over the file is refused.
    EXPECT_THROW(split_images_to_folders(dir / "photo.jpg", "", 50, boxes), FolderOperationError);
    try {
        combine_images_to_single_folder(dir / "photo.jpg", "", boxes, a_day);
        ADD_FAILURE() << "a folder cannot be made inside a file";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.reason(), std::errc::not_a_directory);
    }
    EXPECT_EQ(read_file(dir / "photo.jpg"), "photo");
    EXPECT_TRUE(boxes.shown.empty());

    // Mix elsewhere: nothing to gather, an empty A0 folder, success with 0.
    combine_images_to_single_folder(dir / "photo.jpg", dir / "out", boxes, a_day);
    EXPECT_EQ(boxes.shown.back().text, "รวมภาพทั้งหมด 0 รูปไว้ในโฟลเดอร์ 'ALL_020124_A0' เรียบร้อยแล้ว!");
    EXPECT_TRUE(fs::is_empty(dir / "out" / "ALL_020124_A0"));
    EXPECT_EQ(read_file(dir / "photo.jpg"), "photo");
}

TEST(BadInput, TrailingSeparatorsAndRelativePaths)
{
    TempDir dir;
    InFolder here(dir.path());
    make_file("photos/a.jpg");
    make_file("photos/b.jpg");
    RecordingBoxes boxes;
    split_images_to_folders("photos/", "", 1, boxes);
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A1", "B1"}));

    combine_images_to_single_folder("photos/", "out/", boxes, a_day);
    EXPECT_FALSE(fs::exists(dir / "photos"));
    EXPECT_EQ(names_in(dir / "out" / "ALL_020124_A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(boxes.shown.size(), 2u);
}

// A Mix of the working folder typed as "." (or "./") is taken back whole: its subfolders are
// its own, made again below it, not folders someone else put there.
TEST(BadInput, AMixOfTheWorkingFolderIsTakenBackWhole)
{
    for (const char* source : {".", "./"}) {
        SCOPED_TRACE(source);
        TempDir dir;
        make_file(dir / "photos" / "a.jpg", "a");
        make_file(dir / "photos" / "sub" / "b.jpg", "b");
        make_file(dir / "photos" / "sub" / "deeper" / "c.jpg", "c");
        const auto before = snapshot(dir / "photos");
        InFolder here(dir / "photos");
        UndoRecord record;
        RecordingBoxes boxes;
        combine_images_to_single_folder(source, dir / "out", boxes, a_day, no_progress(), &record);
        ASSERT_EQ(names_in(dir / "out" / "ALL_020124_A3"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        undo_run(record, boxes);
        EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 3 ไฟล์"}));
        EXPECT_EQ(snapshot(dir / "photos"), before);
        EXPECT_FALSE(fs::exists(dir / "out" / "ALL_020124_A3"));
    }
}

TEST(BadInput, ADestinationOfBlanksIsAFolderName)
{
    std::string why;
    if (!blank_names_allowed(why))
        GTEST_SKIP() << why;
    TempDir dir;
    InFolder here(dir.path());
    make_file("photos/a.jpg");
    RecordingBoxes boxes;
    split_images_to_folders("photos", "  ", 50, boxes);
    EXPECT_EQ(names_in(dir / "  "), std::vector<std::string>{"A1"});
    EXPECT_TRUE(fs::is_empty(dir / "photos"));
}

TEST(BadInput, DestinationEqualToOrInsideTheSource)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    make_file(src / "a.jpg");
    make_file(src / "b.jpg");
    RecordingBoxes boxes;
    split_images_to_folders(src, src, 1, boxes);
    EXPECT_EQ(names_in(src), (std::vector<std::string>{"A1", "B1"}));

    make_file(src / "c.jpg");
    split_images_to_folders(src, src / "out", 5, boxes);
    EXPECT_EQ(names_in(src / "out"), std::vector<std::string>{"A1"});

    // Mix into a subfolder of the tree: its own files are gathered too, it stays, the rest goes.
    make_file(src / "keep" / "d.jpg");
    combine_images_to_single_folder(src, src / "keep", boxes, a_day);
    EXPECT_EQ(names_in(src), std::vector<std::string>{"keep"});
    EXPECT_EQ(names_in(src / "keep"), std::vector<std::string>{"ALL_020124_A4"});
    EXPECT_EQ(names_in(src / "keep" / "ALL_020124_A4"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

// Texts that name the source folder in other ways: a link typed with a trailing separator is
// the link (kept), and a last part "." or ".." is the folder it stands for (removed when
// empty). Each run does all its work and ends with its Success box.
TEST(BadInput, OtherWaysOfTypingTheSourceEndInSuccess)
{
    std::string why;
    TempDir dir;
    const fs::path out = dir / "out";
    const struct {
        std::string text; // typed in `dir`
        std::string removed; // the folder the run must have removed, or ""
        bool link;
    } cases[] = {
        {"L/", "", true},
        {"S/.", "S", false},
        {"S/sub/..", "S", false},
        {"S/sub/../", "S", false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(dir / "S");
        fs::remove_all(dir / "L");
        make_file(dir / "S" / "a.jpg", "a" + std::to_string(run));
        make_file(dir / "S" / "sub" / "b.jpg", "b" + std::to_string(run));
        if (c.link && !make_link("S", dir / "L", why))
            continue;
        InFolder here(dir.path());
        RecordingBoxes boxes;
        combine_images_to_single_folder(c.text, out / std::to_string(run), boxes, a_day);
        EXPECT_EQ(boxes.shown,
                  (std::vector<Box>{{"info", "Success", "รวมภาพทั้งหมด 2 รูปไว้ในโฟลเดอร์ 'ALL_020124_A2' เรียบร้อยแล้ว!"}}));
        EXPECT_EQ(names_in(out / std::to_string(run) / "ALL_020124_A2"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(dir / "L"));
            EXPECT_TRUE(fs::is_empty(dir / "S")); // the folder behind the link is the link's business
        } else {
            EXPECT_FALSE(fs::exists(dir / c.removed));
        }
        ++run;
    }

    // "." is the working folder itself: removed once emptied, after which it names nothing.
    if (!working_folder_removable(why))
        return;
    const fs::path work = dir / "W";
    make_file(work / "c.jpg", "c");
    {
        InFolder here(work);
        RecordingBoxes boxes;
        combine_images_to_single_folder(".", out / "dot", boxes, a_day);
        EXPECT_EQ(boxes.shown.at(0).kind, "info");
        EXPECT_FALSE(fs::exists(work));
        combine_images_to_single_folder(".", out / "dot", boxes, a_day);
        EXPECT_EQ(boxes.shown.at(1), (Box{"error", "Error", "Folder '.' ไม่พบ"}));
    }
    EXPECT_EQ(read_file(out / "dot" / "ALL_020124_A1" / "c.jpg"), "c");
}

} // namespace
