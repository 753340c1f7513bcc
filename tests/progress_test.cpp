// Progress reported by the runs, and a stop asked part way: what was moved stays moved, the
// rest stays untouched where it was, nothing half-copied is left and nothing later runs.
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

namespace {

using namespace std::chrono;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// Counts what a run reports; asks for a stop once `stop_after` entries are moved, or at the
// first chunk of a copy when `stop_in_copy` is set.
struct CountingProgress : Progress {
    std::uint64_t total = 0, total_bytes = 0, done = 0, bytes = 0, found_last = 0, begun = 0;
    std::uint64_t stop_after = UINT64_MAX;
    bool stop_in_copy = false;
    void found(std::uint64_t count) override { found_last = count; }
    void begin(std::uint64_t entries, std::uint64_t b) override
    {
        total = entries;
        total_bytes = b;
        ++begun;
    }
    void moved(std::uint64_t count) override { done += count; }
    void copied(std::uint64_t b) override { bytes += b; }
    bool stop_asked() override { return done >= stop_after || (stop_in_copy && bytes > 0); }
};

std::size_t files_in(const fs::path& folder)
{
    return fs::exists(folder) ? files_below(folder).size() : 0;
}

TEST(Progress, AStopBetweenEntriesKeepsTheFirstKMovedAndTheRestInPlace)
{
    const struct {
        const char* operation;
        std::uint64_t stop_after;
    } cases[] = {{"split", 0}, {"split", 4}, {"split", 5}, {"mix", 0}, {"mix", 3}, {"mix", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", stop after " + std::to_string(c.stop_after));
        TempDir dir;
        const fs::path src = dir / "photos";
        for (int i = 0; i < 6; ++i)
            make_file(src / ("a" + std::to_string(i) + ".jpg"), "a" + std::to_string(i));
        for (int i = 0; i < 4; ++i)
            make_file(src / "sub" / ("b" + std::to_string(i) + ".jpg"), "b" + std::to_string(i));
        fs::create_directories(src / "empty");
        const auto before = inventory(dir.path());
        CountingProgress progress;
        progress.stop_after = c.stop_after;
        RecordingBoxes boxes;
        const bool split = std::string(c.operation) == "split";
        EXPECT_THROW(split ? split_images_to_folders(src, dir / "out", 4, boxes, progress)
                           : combine_images_to_single_folder(src, dir / "out", boxes, a_day, progress),
                     RunStopped);
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(inventory(dir.path()), before);
        EXPECT_EQ(progress.done, c.stop_after);
        EXPECT_EQ(files_in(dir / "out"), c.stop_after);
        if (!split && c.stop_after == 0) // stopped while gathering: nothing made at all
            EXPECT_FALSE(fs::exists(dir / "out"));
        else
            EXPECT_EQ(progress.total, split ? 6u : 10u);
        // No group after the one under way; no clean-up.
        if (split)
            EXPECT_EQ(names_in(dir / "out").size(), (c.stop_after + 3) / 4);
        else
            EXPECT_TRUE(fs::is_directory(src / "empty"));
    }
}

TEST(Progress, AStopInsideACopyLeavesNoPartAndKeepsTheSource)
{
    std::string why;
    const auto far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    TempDir dir, out(*far);
    const std::string content(40 << 20, 'v'); // several chunks
    make_file(dir / "videos" / "clip.mp4", content);
    make_file(dir / "videos" / "small.jpg", "s");
    CountingProgress progress;
    progress.stop_in_copy = true;
    RecordingBoxes boxes;
    bool stopped = false;
    try {
        split_images_to_folders(dir / "videos", out.path(), 50, boxes, progress);
    } catch (const RunStopped&) {
        stopped = true;
    }
    if (!stopped && progress.bytes == 0)
        GTEST_SKIP()
            << "this system reports no chunks inside a copy (Wine's CopyFileExW never calls its progress routine)";
    EXPECT_TRUE(stopped);
    EXPECT_EQ(read_file(dir / "videos" / "clip.mp4").size(), content.size());
    EXPECT_EQ(files_below(dir / "videos").size() + files_in(out.path()), 2u); // each file in one place
    for (const std::string& name : files_below(out.path()))
        EXPECT_EQ(name.find(".vlirn-"), std::string::npos) << name;
    EXPECT_EQ(progress.total_bytes, content.size() + 1);
}

TEST(Progress, TheCountsAddUpToTheTotals)
{
    std::string why;
    const auto far = second_volume(why);
    TempDir dir;
    const fs::path src = dir / "photos";
    for (int i = 0; i < 5; ++i)
        make_file(src / "d" / ("p" + std::to_string(i)), std::string(1000 * (i + 1), 'x'));
    CountingProgress same, across;
    RecordingBoxes boxes;
    combine_images_to_single_folder(src, dir / "out", boxes, a_day, same);
    EXPECT_EQ(same.begun, 1u);
    EXPECT_EQ(same.found_last, 5u);
    EXPECT_EQ(same.done, 5u);
    EXPECT_EQ(same.total, 5u);
    EXPECT_EQ(same.total_bytes, 0u); // renames copy nothing
    if (!far)
        GTEST_SKIP() << why;
    TempDir out(*far);
    split_images_to_folders(dir / "out" / "ALL_020124_A5", out.path(), 2, boxes, across);
    EXPECT_EQ(across.done, 5u);
    EXPECT_EQ(across.total_bytes, 15000u);
    // Each finished copy counts whole, whether or not the system reported its chunks (Wine's
    // CopyFileExW never calls its progress routine).
    EXPECT_EQ(across.bytes, 15000u);
}

// The kinds of report a run made, each once.
struct KindsReported : Progress {
    std::set<std::string> kinds;
    void found(std::uint64_t) override { kinds.insert("found"); }
    void begin(std::uint64_t, std::uint64_t) override { kinds.insert("begin"); }
    void entry(const std::filesystem::path::string_type&) override { kinds.insert("entry"); }
    void moved(std::uint64_t) override { kinds.insert("moved"); }
    void copied(std::uint64_t) override { kinds.insert("copied"); }
    void flushing(bool) override { kinds.insert("flushing"); }
    void checking(bool) override { kinds.insert("checking"); }
    void checked(std::uint64_t) override { kinds.insert("checked"); }
    void waiting(const fs::path&, bool) override { kinds.insert("waiting"); }
    bool stop_asked() override
    {
        kinds.insert("stop_asked");
        return false;
    }
    void renamed(const fs::path&, const fs::path&) override { kinds.insert("renamed"); }
    void copy_left(const fs::path&, const fs::path&) override { kinds.insert("copy_left"); }
};

// An undo across drives moves by the same staged batches as its run, and its window hears all
// that the run's did: the copies, the flushes, the read-back; and a name taken meanwhile.
TEST(Progress, AnUndoAcrossDrivesReportsAllThatItsRunDid)
{
    std::string why;
    const auto far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    TempDir dir, out(*far);
    const fs::path src = dir / "photos";
    for (int i = 0; i < 3; ++i)
        make_file(src / ("p" + std::to_string(i) + ".jpg"), std::string(1000 * (i + 1), 'x'));
    KindsReported run, undo;
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(src, out.path(), 50, boxes, run, &record);
    make_file(src / "p1.jpg", "saved meanwhile");
    undo_run(record, boxes, undo);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
    EXPECT_EQ(names_in(src), (std::vector<std::string>{"p0.jpg", "p1 (2).jpg", "p1.jpg", "p2.jpg"}));
    for (const char* kind : {"begin", "entry", "moved", "copied", "flushing", "checking", "checked", "renamed"})
        EXPECT_TRUE(undo.kinds.count(kind)) << kind;
    // The undo renamed what the run did not.
    std::set<std::string> expected = run.kinds;
    expected.insert("renamed");
    EXPECT_EQ(undo.kinds, expected);
}

// Where each renamed entry came from and went, relative to `base`.
struct RenameRecorder : Progress {
    fs::path base;
    std::vector<std::pair<std::string, std::string>> renamed_entries;
    void renamed(const fs::path& from, const fs::path& to) override
    {
        renamed_entries.emplace_back(from.lexically_relative(base).generic_string(),
                                     to.lexically_relative(base).generic_string());
    }
};

TEST(Progress, EntriesThatTookANewNameAreReportedOnceMoved)
{
    TempDir dir;
    const fs::path src = dir / "cams";
    make_file(src / "IMG_0001.JPG", "top");
    make_file(src / "a" / "IMG_0001.JPG", "a");
    make_file(src / "a" / "b" / "IMG_0001.JPG", "b");
    make_file(src / "a" / "b" / "other.jpg", "o");
    RenameRecorder mix;
    mix.base = dir.path();
    RecordingBoxes boxes;
    combine_images_to_single_folder(src, dir / "out", boxes, a_day, mix);
    EXPECT_EQ(mix.renamed_entries,
              (std::vector<std::pair<std::string, std::string>>{
                  {"cams/a/IMG_0001.JPG", "out/ALL_020124_A4/IMG_0001 (2).JPG"},
                  {"cams/a/b/IMG_0001.JPG", "out/ALL_020124_A4/IMG_0001 (3).JPG"}}));

    // A second Split into the same group meets the first one's file; a third finds a folder of
    // its file's name there and puts the file inside.
    RenameRecorder split;
    split.base = dir.path();
    make_file(dir / "photos" / "x.jpg", "x1");
    split_images_to_folders(dir / "photos", dir / "groups", 50, boxes, split);
    EXPECT_TRUE(split.renamed_entries.empty());
    make_file(dir / "photos" / "x.jpg", "x2");
    split_images_to_folders(dir / "photos", dir / "groups", 50, boxes, split);
    fs::create_directories(dir / "groups" / "A1" / "y.jpg");
    make_file(dir / "photos" / "y.jpg", "y");
    split_images_to_folders(dir / "photos", dir / "groups", 50, boxes, split);
    EXPECT_EQ(split.renamed_entries,
              (std::vector<std::pair<std::string, std::string>>{{"photos/x.jpg", "groups/A1/x (2).jpg"},
                                                                {"photos/y.jpg", "groups/A1/y.jpg/y.jpg"}}));
}

} // namespace
