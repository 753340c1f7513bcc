// Folder texts a user may type: files instead of folders, trailing separators, relative
// paths, blanks, and destinations inside the source.
#include "mix.h"
#include "split.h"
#include "test_support.h"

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

} // namespace
