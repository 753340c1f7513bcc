// The world goes on while a run moves files: sources changed, replaced or deleted while their
// copies wait for the disk, and a source folder swapped for a link part way.
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono;
using platform::Call;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// Each file directly in `folder` as "name=content".
std::vector<std::string> files_with_contents(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const std::string& name : names_in(folder))
        out.push_back(name + "=" + read_file(folder / name));
    return out;
}

class ToAnotherDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        const auto volume = second_volume(why);
        if (!volume)
            GTEST_SKIP() << why;
        far.emplace(*volume);
        make_file(src / "f1.txt", "one");
        make_file(src / "f2.txt", "two");
        make_file(src / "f3.txt", "three");
    }
    TempDir dir;
    const fs::path src = dir / "s";
    std::optional<TempDir> far;
};

// A copy's name shows only content that is on the disk, and originals go after that: copies
// flushed together take their names between the batch's two flushes; where each copy is
// flushed on its own before its name (Windows), each flush sees only the copies before it.
TEST_F(ToAnotherDrive, ACopyTakesItsNameOnlyOnceItsContentIsOnTheDisk)
{
    std::vector<std::string> seen;
    bool one_by_one = false;
    HookGuard hook([&](Call call) {
        if (call == Call::flush) {
            std::string names;
            for (const std::string& name : names_in(far->path() / "A3")) {
                if (name.starts_with(".vlirn-"))
                    one_by_one = true;
                else
                    names += name + " ";
            }
            seen.push_back("flush: " + names);
        } else if (call == Call::unlink) {
            seen.push_back("delete");
        }
        return 0;
    });
    RecordingBoxes boxes;
    split_images_to_folders(src, far->path(), 10, boxes);
    if (one_by_one) {
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"flush: ", "flush: f1.txt ", "flush: f1.txt f2.txt ", "delete", "delete",
                                            "delete"}));
    } else {
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"flush: ", "flush: f1.txt f2.txt f3.txt ", "delete", "delete", "delete"}));
    }
    EXPECT_EQ(files_with_contents(far->path() / "A3"),
              (std::vector<std::string>{"f1.txt=one", "f2.txt=two", "f3.txt=three"}));
    EXPECT_TRUE(fs::is_empty(src));
}

// Copies bound for many folders of one drive wait in one batch: they take their names between
// its two flushes, whatever folder each goes to, and the originals go after both. A copy that
// cannot be read back keeps every original of that batch, in whichever folder its copy was.
TEST_F(ToAnotherDrive, CopiesIntoManyFoldersTakeTheirNamesBetweenOneBatchsTwoFlushes)
{
    struct Shape {
        const char* name;
        // Makes what the run starts from, in `dir` and `far`; the folders the copies go to.
        std::function<std::vector<fs::path>(const fs::path& dir, const fs::path& far)> make;
        // The run that copies into those folders, and the names it should leave in each.
        std::function<void(const fs::path& dir, const fs::path& far, RecordingBoxes& boxes)> run;
        std::vector<std::vector<std::string>> placed;
        std::function<void(const fs::path& dir, const fs::path& far)> check_sources;
    };
    // The undo starts from a Mix of one-file folders onto the far drive, made without the hook.
    UndoRecord record;
    const Shape shapes[] = {
        {"a Split in groups of 1",
         [&](const fs::path&, const fs::path& far) {
             return std::vector<fs::path>{far / "out" / "A1", far / "out" / "B1", far / "out" / "C1"};
         },
         [&](const fs::path&, const fs::path& far, RecordingBoxes& boxes) {
             split_images_to_folders(src, far / "out", 1, boxes);
         },
         {{"f1.txt=one"}, {"f2.txt=two"}, {"f3.txt=three"}},
         [&](const fs::path&, const fs::path&) { EXPECT_TRUE(fs::is_empty(src)); }},
        {"the undo of a Mix of one-file folders",
         [&](const fs::path& dir, const fs::path& far) {
             make_file(dir / "m" / "d1" / "a.jpg", "a");
             make_file(dir / "m" / "d2" / "b.jpg", "b");
             make_file(dir / "m" / "d3" / "c.jpg", "c");
             RecordingBoxes boxes;
             combine_images_to_single_folder(dir / "m", far / "mixed", boxes, a_day, no_progress(), &record);
             EXPECT_FALSE(fs::exists(dir / "m"));
             return std::vector<fs::path>{dir / "m" / "d1", dir / "m" / "d2", dir / "m" / "d3"};
         },
         [&](const fs::path&, const fs::path&, RecordingBoxes& boxes) { undo_run(record, boxes); },
         {{"a.jpg=a"}, {"b.jpg=b"}, {"c.jpg=c"}},
         [&](const fs::path&, const fs::path& far) { EXPECT_FALSE(fs::exists(far / "mixed")); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempDir here, there(far->path());
        const std::vector<fs::path> folders = shape.make(here.path(), there.path());
        std::vector<std::string> seen;
        bool one_by_one = false;
        HookGuard hook([&](Call call) {
            if (call == Call::flush && (seen.empty() || seen.back() != "delete")) {
                std::string names;
                for (const fs::path& folder : folders) {
                    for (const std::string& name : fs::exists(folder) ? names_in(folder) : std::vector<std::string>{}) {
                        if (name.starts_with(".vlirn-"))
                            one_by_one = true;
                        else
                            names += folder.filename().string() + "/" + name + " ";
                    }
                }
                seen.push_back("flush: " + names);
            } else if (call == Call::unlink && (seen.empty() || seen.back() != "delete")) {
                seen.push_back("delete");
            }
            return 0;
        });
        RecordingBoxes boxes;
        shape.run(here.path(), there.path(), boxes);
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().title, "Success") << boxes.shown.back();
        // Up to the first deletion: where each copy is flushed on its own (Windows) a flush a copy.
        std::string all;
        for (std::size_t at = 0; at < folders.size(); ++at)
            for (const std::string& line : shape.placed[at])
                all += folders[at].filename().string() + "/" + line.substr(0, line.find('=')) + " ";
        if (!one_by_one)
            EXPECT_EQ(seen, (std::vector<std::string>{"flush: ", "flush: " + all, "delete"}));
        else
            EXPECT_EQ(seen.size(), folders.size() + 1);
        EXPECT_EQ(seen.back(), "delete");
        for (std::size_t at = 0; at < folders.size(); ++at)
            EXPECT_EQ(files_with_contents(folders[at]), shape.placed[at]) << folders[at];
        shape.check_sources(here.path(), there.path());
    }
}

TEST_F(ToAnotherDrive, ACopyThatCannotBeReadBackKeepsTheOriginalsOfEveryFolderOfItsBatch)
{
    int read_backs = 0;
    HookGuard hook([&](Call call) { return call == Call::verify && ++read_backs == 3 ? EIO : 0; });
    RecordingBoxes boxes;
    try {
        split_images_to_folders(src, far->path(), 1, boxes);
        ADD_FAILURE() << "a copy that could not be read back went unnoticed";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.path(), src / "f3.txt");
        EXPECT_EQ(error.reason(), std::error_code(EIO, std::generic_category())) << error.what();
    }
    EXPECT_EQ(files_with_contents(src), (std::vector<std::string>{"f1.txt=one", "f2.txt=two", "f3.txt=three"}));
    for (const char* group : {"A1", "B1", "C1"})
        EXPECT_TRUE(!fs::exists(far->path() / group) || fs::is_empty(far->path() / group)) << group;
}

struct Change {
    const char* name;
    Call when; // the change comes before the first call of this kind: the first read-back, or the first deletion
    std::function<void(const fs::path& src)> make;
    std::vector<std::string> left_in_source;
    std::vector<std::string> moved;
    const char* changed; // the file the run's error names, if any
};

TEST_F(ToAnotherDrive, ASourceChangedReplacedOrDeletedWhileItsCopyWaitsLosesNothing)
{
    const auto append = [](const fs::path& src) { std::ofstream(src / "f2.txt", std::ios::app) << " more"; };
    const auto remove = [](const fs::path& src) { fs::remove(src / "f2.txt"); };
    const Change changes[] = {
        {"appended to", Call::unlink, append, {"f2.txt=two more"}, {"f1.txt=one", "f3.txt=three"}, "f2.txt"},
        {"saved anew (a new file renamed over it)",
         Call::unlink,
         [](const fs::path& src) {
             make_file(src / ".f3.txt.new", "three, edited");
             fs::rename(src / ".f3.txt.new", src / "f3.txt");
         },
         {"f3.txt=three, edited"},
         {"f1.txt=one", "f2.txt=two"},
         "f3.txt"},
        {"deleted", Call::unlink, remove, {}, {"f1.txt=one", "f2.txt=two", "f3.txt=three"}, nullptr},
        // Before the read-back: no fault of the drive's (a second run of the same folder deletes
        // the originals it moved).
        {"appended to before the read-back",
         Call::verify,
         append,
         {"f2.txt=two more"},
         {"f1.txt=one", "f3.txt=three"},
         "f2.txt"},
        {"deleted before the read-back",
         Call::verify,
         remove,
         {},
         {"f1.txt=one", "f2.txt=two", "f3.txt=three"},
         nullptr},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const fs::path out = far->path() / change.name;
        bool changed = false;
        HookGuard hook([&](Call call) {
            // Every copy is made, the originals wait.
            if (call == change.when && !changed) {
                changed = true;
                change.make(src);
            }
            return 0;
        });
        RecordingBoxes boxes;
        try {
            split_images_to_folders(src, out, 10, boxes);
            EXPECT_EQ(change.changed, nullptr) << "the change went unnoticed";
        } catch (const FolderOperationError& error) {
            ASSERT_NE(change.changed, nullptr) << error.what();
            EXPECT_EQ(error.path(), src / change.changed);
            EXPECT_EQ(error.reason(), source_changed());
            EXPECT_NE(std::string(error.what()).find("changed while it was being moved; left where it was"),
                      std::string::npos);
        }
        EXPECT_EQ(files_with_contents(src), change.left_in_source);
        EXPECT_EQ(files_with_contents(out / "A3"), change.moved);
        for (const std::string& name : names_in(src))
            fs::remove(src / name);
        make_file(src / "f1.txt", "one");
        make_file(src / "f2.txt", "two");
        make_file(src / "f3.txt", "three");
    }
}

// A drive that fails a read-back keeps the batch's originals and drops their copies, but for
// the copy of an original another program deleted meanwhile: that copy is all there is of it.
TEST_F(ToAnotherDrive, ACopyThatCannotBeReadBackKeepsTheCopiesWhoseOriginalsAreGone)
{
    int read_backs = 0;
    HookGuard hook([&](Call call) {
        if (call != Call::verify)
            return 0;
        if (++read_backs == 1)
            fs::remove(src / "f1.txt");
        return read_backs == 3 ? EIO : 0;
    });
    RecordingBoxes boxes;
    try {
        split_images_to_folders(src, far->path(), 10, boxes);
        ADD_FAILURE() << "a copy that could not be read back went unnoticed";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.path(), src / "f3.txt");
        EXPECT_EQ(error.reason(), std::error_code(EIO, std::generic_category())) << error.what();
    }
    EXPECT_EQ(files_with_contents(src), (std::vector<std::string>{"f2.txt=two", "f3.txt=three"}));
    EXPECT_EQ(files_with_contents(far->path() / "A3"), (std::vector<std::string>{"f1.txt=one"}));
}

// The name of the entry under way, for a hook that acts at one entry's step.
class CurrentEntry : public Progress {
public:
    void entry(const fs::path::string_type& name) override { current = name; }
    fs::path current;
};

// Lets a reader blocked on the FIFO at `path` go once `seconds` have passed: opened for writing
// and closed again, the FIFO gives its reader an end of file. `released()` says it had to.
class FifoWatch {
public:
    FifoWatch(fs::path path, int seconds) : path_(std::move(path)), thread_([this, seconds] { watch(seconds); }) { }
    ~FifoWatch() { stop(); }
    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool released() const { return released_; }

private:
    void watch(int seconds)
    {
        const auto deadline = steady_clock::now() + std::chrono::seconds(seconds);
        while (!done_) {
            std::this_thread::sleep_for(milliseconds(20));
            if (steady_clock::now() < deadline)
                continue;
            if (release_fifo_reader(path_))
                released_ = true;
        }
    }
    fs::path path_;
    std::atomic<bool> done_{false}, released_{false};
    std::thread thread_;
};

// A photo replaced by a FIFO after it was listed: no open of it waits for a writer. Replaced
// just before its copy is opened, it is moved as the FIFO it now is; replaced before the
// read-back, it stays where it is and its copy goes.
TEST_F(ToAnotherDrive, APhotoReplacedByAFifoIsNeverWaitedFor)
{
    std::string why;
    if (!make_fifo(dir / "probe", 0644, why))
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        Call when;
        std::vector<std::string> left_in_source, moved;
        bool fails;
    } cases[] = {
        {"before its copy", Call::copy, {}, {"f1.txt=one", "f2.txt", "f3.txt=three"}, false},
        {"before the read-back", Call::verify, {"f2.txt"}, {"f1.txt=one", "f3.txt=three"}, true},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        const fs::path out = far->path() / step.name;
        CurrentEntry progress;
        bool replaced = false;
        HookGuard hook([&](Call call) {
            if (call == step.when && !replaced && (call != Call::copy || progress.current == "f2.txt")) {
                replaced = true;
                fs::remove(src / "f2.txt");
                make_fifo(src / "f2.txt", 0644, why);
            }
            return 0;
        });
        // A run that waits for ever is let go after a while, and fails here.
        FifoWatch watch(src / "f2.txt", 20);
        RecordingBoxes boxes;
        try {
            split_images_to_folders(src, out, 10, boxes, progress);
            EXPECT_FALSE(step.fails) << "the FIFO in the photo's place went unnoticed";
        } catch (const FolderOperationError& error) {
            EXPECT_TRUE(step.fails) << error.what();
            EXPECT_EQ(error.path(), src / "f2.txt");
            EXPECT_EQ(error.reason(), source_changed()) << error.what();
        }
        watch.stop();
        EXPECT_TRUE(replaced);
        EXPECT_FALSE(watch.released()) << "an open of the original waited for a writer";
        const auto kinds = [](const fs::path& folder) {
            std::vector<std::string> out;
            for (const std::string& name : names_in(folder))
                out.push_back(is_a_fifo(folder / name) ? name : name + "=" + read_file(folder / name));
            return out;
        };
        EXPECT_EQ(kinds(src), step.left_in_source);
        EXPECT_EQ(kinds(out / "A3"), step.moved);
        for (const std::string& name : names_in(src))
            fs::remove(src / name);
        make_file(src / "f1.txt", "one");
        make_file(src / "f2.txt", "two");
        make_file(src / "f3.txt", "three");
    }
}

// A file with several names (hard links) moves whole: deleting one name changes the file's
// change time, which the run must not take for another program's change.
TEST_F(ToAnotherDrive, HardLinksMoveByEveryName)
{
    std::error_code ec;
    fs::create_hard_link(src / "f3.txt", src / "f3 again.txt", ec);
    if (ec)
        GTEST_SKIP() << "cannot make a hard link here: " << ec.message();
    fs::create_hard_link(src / "f3.txt", src / "f3 once more.txt");
    RecordingBoxes boxes;
    split_images_to_folders(src, far->path(), 10, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 1 โฟลเดอร์"}}));
    EXPECT_EQ(files_with_contents(far->path() / "A5"),
              (std::vector<std::string>{"f1.txt=one", "f2.txt=two", "f3 again.txt=three", "f3 once more.txt=three",
                                        "f3.txt=three"}));
    EXPECT_TRUE(fs::is_empty(src));

    // Another program's change that shows only in the change time (new permission bits)
    // still keeps every name of the file where it was.
    std::string why;
    if (!AsOrdinaryUser::available(why))
        return;
    fs::remove_all(far->path() / "A5");
    make_file(src / "p.txt", "p");
    fs::create_hard_link(src / "p.txt", src / "q.txt");
    bool changed = false;
    HookGuard hook([&](Call call) {
        if (call == Call::verify && !changed) {
            changed = true;
            fs::permissions(src / "q.txt", fs::perms(0600));
        }
        return 0;
    });
    EXPECT_THROW(split_images_to_folders(src, far->path(), 10, boxes), FolderOperationError);
    EXPECT_EQ(files_with_contents(src), (std::vector<std::string>{"p.txt=p", "q.txt=p"}));
    EXPECT_EQ(files_with_contents(far->path() / "A2"), std::vector<std::string>{});
}

// The source folder is renamed away and a link to another folder put in its place: the run
// goes on with the folder it opened, and the other folder is neither emptied nor pruned.
TEST(SourceSwapped, AMixTakesNothingFromWhereALinkPutInItsPlaceLeads)
{
    std::string why;
    if (!links_allowed(why))
        GTEST_SKIP() << why;
    for (const Call when : {Call::list, Call::rename}) {
        SCOPED_TRACE(when == Call::list ? "swapped while gathering" : "swapped while moving");
        TempDir dir;
        make_file(dir / "SRC" / "a.jpg", "a");
        make_file(dir / "SRC" / "sub" / "b.jpg", "b");
        make_file(dir / "OUT" / "mail" / "cur" / "1", "mail");
        fs::create_directories(dir / "OUT" / "mail" / "new");
        fs::create_directories(dir / "OUT" / "mail" / "tmp");
        const auto outside = snapshot(dir / "OUT");
        bool swapped = false;
        HookGuard hook([&](Call call) {
            if (call == when && !swapped) {
                swapped = true;
                fs::rename(dir / "SRC", dir / "SRC.real");
                fs::create_directory_symlink("OUT", dir / "SRC");
            }
            return 0;
        });
        RecordingBoxes boxes;
        combine_images_to_single_folder(dir / "SRC", dir / "DEST", boxes, a_day);
        EXPECT_TRUE(swapped);
        EXPECT_EQ(boxes.shown.back().title, "Success");
        EXPECT_EQ(snapshot(dir / "OUT"), outside);
        EXPECT_EQ(contents_below(dir / "DEST"), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(fs::is_symlink(dir / "SRC"));
        // Emptied, but kept: its path no longer names it.
        EXPECT_EQ(names_in(dir / "SRC.real"), std::vector<std::string>{});
    }
}

} // namespace
