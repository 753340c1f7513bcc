// Taking a run back: after Split or Mix and then undo, the tree is what it was before the
// run, nothing else left; after a stop or a failure part way the same; and what changed in
// between is never replaced or lost.
#include "first_steps.h"
#include "mix.h"
#include "size_text.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono;
using platform::Call;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// Every entry below `root` by its place: its kind, permission bits, and for a file its bytes
// and modification time, for a link its text.
std::map<std::string, std::string> tree_state(const fs::path& root)
{
    std::map<std::string, std::string> state;
    if (!fs::exists(root))
        return state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        std::ostringstream text;
        if (fs::is_symlink(status)) {
            text << "link " << fs::read_symlink(entry.path()).string();
        } else {
            text << (fs::is_directory(status)          ? "folder "
                         : fs::is_regular_file(status) ? "file "
                                                       : "other ")
                 << std::oct << static_cast<unsigned>(status.permissions()) << std::dec;
            if (fs::is_regular_file(status))
                text << " " << facts_of(entry.path()).modified_ns << " " << read_file(entry.path());
        }
        state[entry.path().lexically_relative(root).generic_string()] = text.str();
    }
    return state;
}

// Files with times and permission bits of their own, so that a copy that lost them shows.
void make_photo(const fs::path& path, const std::string& bytes, std::int64_t modified_s,
                fs::perms perms = fs::perms(0640))
{
    make_file(path, bytes);
    set_times(path, modified_s * 1'000'000'000LL, modified_s * 1'000'000'000LL);
    fs::permissions(path, perms);
}

// photos/ with nested albums, names met twice (numbered on the way), an empty folder, links
// where the system makes them, and folders of their own permission bits; a folder outside
// that the links lead to.
void make_albums(const fs::path& root)
{
    const fs::path src = root / "photos";
    make_photo(src / "IMG_0001.JPG", "top", 1'600'000'000);
    make_photo(src / ".hidden", "hidden", 1'600'000'001, fs::perms(0600));
    make_photo(src / "trip" / "IMG_0001.JPG", "trip", 1'600'000'002);
    make_photo(src / "trip" / "IMG_0002.JPG", "trip2", 1'600'000'003, fs::perms(0604));
    make_photo(src / "trip" / "day 2" / "IMG_0001.JPG", "day2", 1'600'000'004);
    make_photo(src / "trip" / "day 2" / "IMG_0001 (2).JPG", "day2b", 1'600'000'005);
    make_photo(src / "cam" / "c.jpg", "c", 1'600'000'006);
    fs::create_directories(src / "empty" / "inner");
    fs::permissions(src / "trip" / "day 2", fs::perms(0750));
    fs::permissions(src / "empty", fs::perms(0700));
    make_file(root / "elsewhere" / "target.jpg", "target");
    std::string why;
    make_link("../elsewhere/target.jpg", src / "link.jpg", why);
    make_link("nowhere", src / "cam" / "broken", why);
}

// Ten photos side by side, for Split.
void make_flat(const fs::path& root)
{
    for (int i = 0; i < 10; ++i)
        make_photo(root / "photos" / ("IMG_" + std::to_string(100 + i) + ".jpg"), "p" + std::to_string(i),
                   1'600'000'000 + i, i % 3 ? fs::perms(0640) : fs::perms(0604));
    // Where links cannot be made (Wine makes none), a plain file keeps the count at eleven.
    std::string why;
    if (!links_allowed(why) || !make_link("IMG_100.jpg", root / "photos" / "link.jpg", why))
        make_file(root / "photos" / "link.jpg", "in place of a link");
}

struct RoundTrip {
    const char* name;
    std::function<void(const fs::path& root)> make;
    // Runs the operation from root/photos into `out` (empty: the source).
    std::function<void(const fs::path& root, const fs::path& out, MessageBoxes&, Progress&, RunRecord*)> run;
    const char* out; // under root, or on the second volume when `far`
    bool far;
};

const auto split_by_3 = [](const fs::path& root, const fs::path& out, MessageBoxes& boxes, Progress& progress,
                           RunRecord* record) {
    split_images_to_folders(root / "photos", out, 3, boxes, progress, record);
};
const auto split_by_50 = [](const fs::path& root, const fs::path& out, MessageBoxes& boxes, Progress& progress,
                            RunRecord* record) {
    split_images_to_folders(root / "photos", out, 50, boxes, progress, record);
};
// The group A11 is there already, holding a photo of one of the names: the Split numbers its
// own, and the undo leaves the group that was there before.
const auto make_flat_and_a_group = [](const fs::path& root) {
    make_flat(root);
    make_file(root / "out" / "A11" / "IMG_105.jpg", "already there");
};
const auto mix = [](const fs::path& root, const fs::path& out, MessageBoxes& boxes, Progress& progress,
                    RunRecord* record) {
    combine_images_to_single_folder(root / "photos", out, boxes, a_day, progress, record);
};

const RoundTrip round_trips[] = {
    {"split into the source", make_flat, split_by_3, "", false},
    {"split into new folders", make_flat, split_by_3, "new/groups", false},
    {"split into a group there already", make_flat_and_a_group, split_by_50, "out", false},
    {"mix into the source", make_albums, mix, "", false},
    {"mix elsewhere", make_albums, mix, "out", false},
    {"split onto another volume", make_flat, split_by_3, "groups", true},
    {"mix onto another volume", make_albums, mix, "out", true},
};

struct Renames : Progress {
    std::vector<std::pair<std::string, std::string>> renamed_entries;
    void renamed(const fs::path& from, const fs::path& to) override
    {
        renamed_entries.emplace_back(from.filename().string(), to.filename().string());
    }
};

// Where a run put the file of this name, below `out`.
fs::path placed(const fs::path& out, const std::string& name)
{
    for (const std::string& file : files_below(out)) {
        if (fs::path(file).filename() == name)
            return out / file;
    }
    return {};
}

std::string moved_back(std::size_t n)
{
    return "ย้ายกลับที่เดิมแล้ว " + grouped_count(n) + " ไฟล์";
}

// A name taken at the old place while undo's copy waits for it, across drives: the photo comes
// back under the first free numbered name of the name it goes back to, as on one drive.
TEST(UndoAcrossDrives, ANameTakenWhileTheCopyWaitsIsNumberedFromTheNameItGoesBackTo)
{
    std::string why;
    const auto volume = second_volume(why);
    if (!volume)
        GTEST_SKIP() << why;
    TempDir dir, far(*volume);
    make_file(dir / "photos" / "IMG.jpg", "photo");
    make_file(far / "out" / "A1" / "IMG.jpg", "there before");
    UndoRecord record;
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", far / "out", 50, boxes, no_progress(), &record);
    ASSERT_EQ(names_in(far / "out" / "A1"), (std::vector<std::string>{"IMG (2).jpg", "IMG.jpg"}));
    bool taken = false;
    HookGuard hook([&](Call call) {
        if (call == Call::name && !taken) {
            taken = true;
            make_file(dir / "photos" / "IMG.jpg", "saved meanwhile");
        }
        return 0;
    });
    Renames renames;
    undo_run(record, boxes, renames);
    EXPECT_TRUE(taken);
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"IMG (2).jpg", "IMG.jpg"}));
    EXPECT_EQ(read_file(dir / "photos" / "IMG (2).jpg"), "photo");
    EXPECT_EQ(read_file(dir / "photos" / "IMG.jpg"), "saved meanwhile");
    EXPECT_EQ(renames.renamed_entries,
              (std::vector<std::pair<std::string, std::string>>{{"IMG (2).jpg", "IMG (2).jpg"}}));
    EXPECT_EQ(names_in(far / "out" / "A1"), std::vector<std::string>{"IMG.jpg"});
}

TEST(Undo, TakesBackARunSoThatTheTreeIsAsBefore)
{
    std::string why;
    const auto second = second_volume(why);
    for (const RoundTrip& trip : round_trips) {
        SCOPED_TRACE(trip.name);
        if (trip.far && !second) {
            std::cout << "skipped " << trip.name << ": " << why << '\n';
            continue;
        }
        TempDir dir, far(trip.far ? *second : fs::temp_directory_path());
        trip.make(dir.path());
        const fs::path out =
            std::string(trip.out).empty() ? fs::path() : (trip.far ? far.path() : dir.path()) / trip.out;
        const auto before = tree_state(dir.path());
        const auto far_before = tree_state(far.path());
        RecordingBoxes boxes;
        UndoRecord record;
        trip.run(dir.path(), out, boxes, no_progress(), &record);
        ASSERT_EQ(boxes.shown.size(), 1u);
        ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        ASSERT_NE(tree_state(dir.path()), before);
        ASSERT_TRUE(record.changed());

        Renames renames;
        undo_run(record, boxes, renames);
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[1], (Box{"info", "Success", moved_back(record.moved_count())}));
        EXPECT_EQ(tree_state(dir.path()), before);
        EXPECT_EQ(tree_state(far.path()), far_before);
        EXPECT_TRUE(renames.renamed_entries.empty());
    }
}

// A tree deeper than the files a process may hold open is taken back whole, as the Mix
// gathered it: undo holds no more folders open than the run did.
TEST(Undo, ATreeDeeperThanTheOpenFileLimitComesBackWhole)
{
    std::string why;
    const auto far_volume = second_volume(why);
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "from another drive" : "within one drive");
        if (across && !far_volume) {
            std::cout << "not tried from another drive: " << why << "\n";
            continue;
        }
        TempDir dir;
        std::optional<TempDir> far;
        if (across)
            far.emplace(*far_volume);
        // Where no limit can be set (Windows), nothing here is tried: a path this deep is past
        // what a plain path there takes.
        if (!run_with_open_file_limit(
                100, [] { return 0; }, why))
            GTEST_SKIP() << why;
        const fs::path src = dir / "deep";
        fs::create_directory(src);
        ASSERT_TRUE(make_deep_tree(src, 300, "d", why)) << why;
        const auto before = files_below(src);
        const std::optional<int> status = run_with_open_file_limit(
            100,
            [&] {
                UndoRecord record;
                RecordingBoxes boxes;
                combine_images_to_single_folder(src, across ? far->path() : fs::path(), boxes, a_day, no_progress(),
                                                &record);
                undo_run(record, boxes);
                if (boxes.shown.size() != 2 || boxes.shown[1] != Box{"info", "Success", moved_back(300)}) {
                    std::cerr << ::testing::PrintToString(boxes.shown) << "\n";
                    return 1;
                }
                return 0;
            },
            why);
        if (!status)
            GTEST_SKIP() << why;
        EXPECT_EQ(*status, 0);
        const auto after = files_below(src);
        EXPECT_TRUE(after == before) << after.size() << " files where there were " << before.size();
        if (across) {
            EXPECT_TRUE(fs::is_empty(far->path()));
        }
    }
}

// A deep tree costs each of its folders a few opens by name, in the Mix and in its undo, not
// a walk down from the top for every few levels the walk climbs: the clean-up climbs the whole
// chain, and the undo goes down it again and back up.
TEST(Undo, ADeepChainIsOpenedAFewTimesAFolderAndComesBackWhole)
{
    TempDir dir;
    const int depth = 400;
    std::string why;
    // As above: where no limit can be set (Windows), a path this deep is past what a plain
    // path there takes.
    if (!run_with_open_file_limit(
            100, [] { return 0; }, why))
        GTEST_SKIP() << why;
    const fs::path src = dir / "deep";
    fs::create_directory(src);
    ASSERT_TRUE(make_deep_tree(src, depth, "d", why)) << why;
    const auto before = files_below(src);
    UndoRecord record;
    RecordingBoxes boxes;
    int opens = 0;
    {
        HookGuard hook([&](platform::Call call) {
            opens += call == platform::Call::open;
            return 0;
        });
        combine_images_to_single_folder(src, "", boxes, a_day, no_progress(), &record);
    }
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(names_in(src), std::vector<std::string>{"ALL_020124_A400"});
    EXPECT_EQ(names_in(src / "ALL_020124_A400").size(), std::size_t(depth));
    EXPECT_EQ(read_file(src / "ALL_020124_A400" / "f400.txt"), "400");
    // The walk, the moves and the clean-up: each level once.
    EXPECT_LE(opens, 3 * depth + 10);

    opens = 0;
    {
        HookGuard hook([&](platform::Call call) {
            opens += call == platform::Call::open;
            return 0;
        });
        undo_run(record, boxes);
    }
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1], (Box{"info", "Success", moved_back(depth)}));
    EXPECT_EQ(files_below(src), before);
    fs::path deepest = src;
    for (int level = 1; level < depth; ++level)
        deepest /= "d";
    EXPECT_EQ(read_file(deepest / "f400.txt"), "400");
    EXPECT_LE(opens, 4 * depth + 10);
}

TEST(Undo, FoldersAMixRemovedComeBackWithTheirTime)
{
    TempDir dir;
    make_albums(dir.path());
    const fs::path day = dir / "photos" / "trip" / "day 2";
    const std::int64_t old_time = 1'500'000'000'123'456'700;
    set_times(day, old_time, old_time);
    set_times(dir / "photos" / "empty" / "inner", old_time, old_time);
    const fs::perms day_perms = fs::status(day).permissions();
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, no_progress(), &record);
    ASSERT_FALSE(fs::exists(day));
    undo_run(record, boxes);
    EXPECT_EQ(facts_of(day).modified_ns, old_time);
    EXPECT_EQ(facts_of(dir / "photos" / "empty" / "inner").modified_ns, old_time);
    EXPECT_EQ(fs::status(day).permissions(), day_perms);
}

// Many folders of one name below folders of their own, and more long names than one block of
// the record's holds (each renamed, so kept twice): every folder is told from the others of its
// name by the folder above it, every name comes back whole, and the folders with their times.
TEST(Undo, ManyFoldersOfOneNameAndManyLongNamesComeBackWhole)
{
    TempDir dir;
    const fs::path src = dir / "photos";
    const std::string stem(150, 'n');
    constexpr int folders = 60, files = 60;
    // Whole seconds, which every system's folder times hold.
    const auto time_of = [](int f) { return (std::int64_t{1'500'000'000} + f) * 1'000'000'000; };
    for (int f = 0; f < folders; ++f) {
        const fs::path same = src / ("f" + std::to_string(f)) / "same";
        for (int i = 0; i < files; ++i)
            make_file(same / (stem + std::to_string(i) + ".jpg"), std::to_string(f) + "/" + std::to_string(i));
        set_times(same, time_of(f), time_of(f));
    }
    const auto before = tree_state(src);
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(src, "", boxes, a_day, no_progress(), &record);
    ASSERT_EQ(boxes.shown.size(), 1u);
    ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
    ASSERT_FALSE(fs::exists(src / "f0"));
    ASSERT_EQ(record.moved_count(), std::size_t{folders * files});
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1], (Box{"info", "Success", moved_back(folders * files)}));
    EXPECT_EQ(tree_state(src), before);
    EXPECT_EQ(facts_of(src / "f59" / "same").modified_ns, time_of(59));
}

// What changed at the run's new places since the run: taken names at the old places are not
// replaced, a file gone or replaced is left and listed, a file edited goes back with its edit.
TEST(Undo, WhatChangedSinceIsNeitherReplacedNorLost)
{
    TempDir probe_dir;
    make_file(probe_dir / "probe");
    const platform::Folder probe = open_folder_or_throw(probe_dir.path());
    const bool identities = platform::file_number_of(probe, fs::path("probe").native()) != 0;

    TempDir dir;
    make_flat(dir.path());
    const fs::path src = dir / "photos", out = dir / "out";
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(src, out, 4, boxes, no_progress(), &record);
    ASSERT_EQ(names_in(out), (std::vector<std::string>{"A4", "B4", "C3"}));
    // In between: a new file takes an old name, one photo is deleted, one replaced by another
    // file of its name, one edited in place.
    make_file(src / "IMG_100.jpg", "new at the old place");
    const fs::path gone = placed(out, "IMG_101.jpg"), replaced = placed(out, "IMG_102.jpg");
    // Saved anew as an editor does: the new file is made before the old one goes, so that it
    // cannot be given the old one's inode number again.
    make_file(out / "saving.tmp", "another file");
    fs::rename(out / "saving.tmp", replaced);
    ASSERT_TRUE(fs::remove(gone));
    {
        std::ofstream edit(placed(out, "IMG_104.jpg"), std::ios::app);
        edit << " edited";
    }
    const std::string replaced_name = "IMG_102.jpg";

    Renames renames;
    undo_run(record, boxes, renames);
    const std::size_t left = identities ? 2 : 1;
    ASSERT_EQ(boxes.shown.size(), 2u);
    std::string details = "ไฟล์ที่ถูกย้ายหรือลบไปแล้ว จึงไม่ได้ย้ายกลับ:\n" + gone.string();
    if (identities)
        details += "\n\nไฟล์ที่ถูกแทนที่ด้วยไฟล์อื่น จึงไม่ได้ย้ายกลับ:\n" + replaced.string();
    EXPECT_EQ(boxes.shown[1],
              (Box{"info", "Success",
                   moved_back(11 - left) + "\nไม่ได้ย้ายกลับ " + std::to_string(left) +
                       " ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)",
                   details}));
    EXPECT_EQ(read_file(src / "IMG_100.jpg"), "new at the old place");
    EXPECT_EQ(read_file(src / "IMG_100 (2).jpg"), "p0");
    EXPECT_EQ(renames.renamed_entries,
              (std::vector<std::pair<std::string, std::string>>{{"IMG_100.jpg", "IMG_100 (2).jpg"}}));
    EXPECT_FALSE(fs::exists(src / "IMG_101.jpg"));
    EXPECT_EQ(read_file(src / "IMG_104.jpg"), "p4 edited");
    if (identities) {
        EXPECT_EQ(read_file(replaced), "another file");
        EXPECT_FALSE(fs::exists(src / replaced_name));
        EXPECT_EQ(files_below(out), std::vector<std::string>{replaced.lexically_relative(out).string()});
    } else {
        EXPECT_EQ(read_file(src / replaced_name), "another file");
        EXPECT_FALSE(fs::exists(out));
    }
}

// A run stopped or failed part way is taken back all the same: the tree is as before.
TEST(Undo, TakesBackARunStoppedOrFailedPartWay)
{
    struct StopAfter : Progress {
        std::uint64_t done = 0, after;
        explicit StopAfter(std::uint64_t n) : after(n) { }
        void moved(std::uint64_t count) override { done += count; }
        bool stop_asked() override { return done >= after; }
    };
    const struct {
        const char* name;
        Call kind; // the kind whose Nth call fails, when no stop is asked
        int error;
        bool cross; // every rename refused, as if across volumes
        bool split;
    } cases[] = {
        {"stop", Call::open, 0, false, true},         {"stop", Call::open, 0, false, false},
        {"rename", Call::rename, EIO, false, true},   {"rename", Call::rename, EIO, false, false},
        {"mkdir", Call::mkdir, ENOSPC, false, true},  {"rmdir", Call::rmdir, EIO, false, false},
        {"unlink", Call::unlink, EACCES, true, true}, {"flush", Call::flush, EIO, true, false},
    };
    int taken_back = 0;
    for (const auto& c : cases) {
        for (int n = 1; n < 12; ++n) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(n) + (c.split ? ", split" : ", mix"));
            TempDir dir;
            c.split ? make_flat(dir.path()) : make_albums(dir.path());
            const auto before = tree_state(dir.path());
            RecordingBoxes boxes;
            UndoRecord record;
            StopAfter stop(c.error ? UINT64_MAX : static_cast<std::uint64_t>(n));
            int seen = 0;
            bool ended_early = false;
            {
                HookGuard hook([&](Call call) {
                    if (c.cross && call == Call::rename)
                        return EXDEV;
                    return c.error && call == c.kind && ++seen == n ? c.error : 0;
                });
                try {
                    c.split ? split_images_to_folders(dir / "photos", dir / "out", 3, boxes, stop, &record)
                            : combine_images_to_single_folder(dir / "photos", dir / "out", boxes, a_day, stop, &record);
                } catch (const FolderOperationError&) {
                    ended_early = true;
                } catch (const RunStopped&) {
                    ended_early = true;
                }
            }
            if (!ended_early)
                break; // fewer such steps than n
            undo_run(record, boxes);
            ASSERT_FALSE(boxes.shown.empty());
            EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", moved_back(record.moved_count())}));
            EXPECT_EQ(tree_state(dir.path()), before);
            ++taken_back;
        }
    }
    EXPECT_GT(taken_back, 30);
}

// An undo stopped half way says what is where, and loses nothing; a refusal during an undo
// likewise.
TEST(Undo, AnUndoStoppedOrFailedPartWayLosesNothing)
{
    struct StopAfter : Progress {
        std::uint64_t done = 0, after = 4;
        void moved(std::uint64_t count) override { done += count; }
        bool stop_asked() override { return done >= after; }
    };
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "stopped");
        TempDir dir;
        make_flat(dir.path());
        const auto before = inventory(dir.path());
        RecordingBoxes boxes;
        UndoRecord record;
        split_images_to_folders(dir / "photos", dir / "out", 3, boxes, no_progress(), &record);
        StopAfter stop;
        if (fail)
            stop.after = UINT64_MAX;
        // Every move back a copy, the fifth refused.
        int copies = 0;
        HookGuard hook([&](Call call) {
            if (fail && call == Call::rename)
                return EXDEV;
            return fail && call == Call::copy && ++copies == 5 ? EIO : 0;
        });
        if (fail) {
            // A file deleted since is listed with the failure.
            const fs::path gone = dir / "out" / files_below(dir / "out").front();
            const std::string bytes = read_file(gone);
            fs::remove(gone);
            try {
                undo_run(record, boxes, stop);
                ADD_FAILURE() << "the undo went through";
            } catch (const FolderOperationError& error) {
                EXPECT_EQ(error.details(), "ไฟล์ที่ถูกย้ายหรือลบไปแล้ว จึงไม่ได้ย้ายกลับ:\n" + gone.string());
            }
            EXPECT_EQ(boxes.shown.size(), 1u);
            make_file(gone, bytes); // for the count below
        } else {
            undo_run(record, boxes, stop);
            ASSERT_EQ(boxes.shown.size(), 2u);
            EXPECT_EQ(boxes.shown[1],
                      (Box{"info", "Stopped",
                           "หยุดแล้ว ย้ายกลับที่เดิมแล้ว 4 จาก 11 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป "
                           "และย้อนกลับต่อไม่ได้อีก"}));
        }
        EXPECT_EQ(inventory(dir.path()), before);
        EXPECT_EQ(files_below(dir / "photos").size(), 4u);
        EXPECT_EQ(files_below(dir / "out").size(), 7u);
    }
}

// Undo's boxes give counts of a thousand and more with separators, stopped or not.
// A run cut short (a card pulled out part way) leaves the program's temporaries in its
// folders: undo removes them, in the folders it moved files from and in a folder the run made
// that they alone keep, and says so; one it cannot remove stays, listed, with its folder.
TEST(Undo, TemporariesARunCutShortLeftGoWithItAndOneThatCannotGoIsListed)
{
    TempDir dir;
    for (int i = 1; i <= 4; ++i)
        make_file(dir / "photos" / ("p" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
    const auto before = tree_state(dir / "photos");
    UndoRecord record;
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", dir / "out", 2, boxes, no_progress(), &record);
    ASSERT_EQ(names_in(dir / "out"), (std::vector<std::string>{"A2", "B2"}));
    const std::string temporary = own_temporary_name(ended_process(), "a1b2c3");
    for (const fs::path& folder : {dir / "out" / "A2", dir / "out" / "B2", dir / "out"})
        make_file(folder / temporary, "half a photo");
    // The group folders' temporaries go; the one in the destination, which the run made, is
    // refused (the third removal).
    int removals = 0;
    HookGuard hook([&](Call call) { return call == Call::unlink && ++removals >= 3 ? EIO : 0; });
    boxes.shown.clear();
    undo_run(record, boxes);
    EXPECT_EQ(boxes.shown,
              (std::vector<Box>{{"info", "Success",
                                 "ย้ายกลับที่เดิมแล้ว 4 ไฟล์\nลบไฟล์ชั่วคราว 2 ไฟล์ที่งานก่อนหน้าทิ้งไว้แล้ว\n"
                                 "ไฟล์ชั่วคราว 1 ไฟล์ที่งานก่อนหน้าทิ้งไว้ยังลบไม่ได้ (ดูรายละเอียด)",
                                 "ไฟล์ชั่วคราวที่ยังลบไม่ได้:\n" + (dir / "out" / temporary).string()}}));
    EXPECT_EQ(tree_state(dir / "photos"), before);
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{temporary});
}

TEST(Undo, CountsAreGroupedInItsBoxes)
{
    struct StopAfter : Progress {
        std::uint64_t done = 0, after = UINT64_MAX;
        void moved(std::uint64_t count) override { done += count; }
        bool stop_asked() override { return done >= after; }
    };
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "to its end");
        TempDir dir;
        for (int i = 0; i < 1200; ++i)
            make_file(dir / "photos" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), "");
        RecordingBoxes boxes;
        UndoRecord record;
        split_images_to_folders(dir / "photos", dir / "out", 500, boxes, no_progress(), &record);
        ASSERT_EQ(files_below(dir / "out").size(), 1200u);
        StopAfter stop;
        if (stopped)
            stop.after = 1099;
        undo_run(record, boxes, stop);
        ASSERT_EQ(boxes.shown.size(), 2u);
        if (stopped) {
            EXPECT_EQ(boxes.shown[1],
                      (Box{"info", "Stopped",
                           "หยุดแล้ว ย้ายกลับที่เดิมแล้ว 1,099 จาก 1,200 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป "
                           "และย้อนกลับต่อไม่ได้อีก"}));
        } else {
            EXPECT_EQ(boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 1,200 ไฟล์"}));
        }
        EXPECT_EQ(files_below(dir / "photos").size(), stopped ? 1099u : 1200u);
        // The folders the run made go once empty.
        EXPECT_EQ(fs::exists(dir / "out") ? files_below(dir / "out").size() : 0u, stopped ? 101u : 0u);
        EXPECT_EQ(fs::exists(dir / "out"), stopped);
    }
}

// Undo that copies back to another volume checks it first: too little room there stops it
// before anything moves, and once there is room it can be tried again.
TEST(Undo, ChecksTheRoomBeforeCopyingBack)
{
    TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card);
    std::string why;
    const auto disk = TinyDisk::mount(card, 1 << 20, why);
    if (!disk)
        GTEST_SKIP() << why;
    for (int i = 0; i < 4; ++i)
        make_file(card / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::string(100'000, char('a' + i)));
    const auto before = tree_state(card);
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(card / "photos", dir / "out", 50, boxes, no_progress(), &record);
    ASSERT_EQ(files_below(dir / "out").size(), 4u);
    // The card filled since, but for 150 kB.
    const platform::Folder folder = open_folder_or_throw(card);
    std::error_code ec;
    const std::uint64_t free_bytes = platform::volume_rules(folder, ec).free_bytes;
    ASSERT_FALSE(ec);
    make_file(card / "filler", std::string(free_bytes - 150'000, 'f'));
    const auto filled = tree_state(dir.path());

    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, "error");
    EXPECT_EQ(boxes.shown[1].text.rfind("พื้นที่ว่างในไดรฟ์ปลายทาง", 0), 0u) << boxes.shown[1];
    EXPECT_EQ(tree_state(dir.path()), filled);

    fs::remove(card / "filler");
    undo_run(record, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", moved_back(4)}));
    EXPECT_EQ(tree_state(card), before);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// What a link, a file or another folder put in place of one of the run's folders sends the
// undo to: nothing. The folder is not entered, its entries stay where the run put them, and
// both are listed; what the link leads to is as it was.
TEST(Undo, NeverEntersALinkOrAnotherFolderPutInPlaceOfTheRunsFolder)
{
    std::string why;
    if (!links_allowed(why))
        GTEST_SKIP() << why;
    const std::string folder_left = "\nไม่ได้เข้าไปใน 1 โฟลเดอร์ เพราะไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว (ดูรายละเอียด)";
    const struct {
        const char* name;
        bool split;
        const char* swapped; // the run's folder, below the test's folder, that is swapped
        bool for_a_link; // for a link to `decoy`, else for a new empty folder
    } cases[] = {
        {"split, its source swapped for a link", true, "t/src", true},
        {"split, its destination swapped for a link", true, "t/dest", true},
        {"split, a group swapped for a link", true, "t/dest/A5", true},
        {"split, a group swapped for another folder", true, "t/dest/A5", false},
        {"mix, its removed source now a link", false, "t/src", true},
        {"mix, its combined folder swapped for a link", false, "t/dest/ALL_020124_A10", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path src = dir / "t" / "src", dest = dir / "t" / "dest", decoy = dir / "decoy";
        for (int i = 0; i < 8; ++i)
            make_file(src / ("IMG_" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
        make_file(src / "sub" / "IMG_8.jpg", "photo 8");
        make_file(src / "sub" / "IMG_9.jpg", "photo 9");
        // What the links lead to: empty folders of the run's names, and a file.
        fs::create_directories(decoy / "A5");
        fs::create_directories(decoy / "B5");
        fs::create_directories(decoy / "sub");
        make_file(decoy / "kept.txt", "decoy");
        RecordingBoxes boxes;
        UndoRecord record;
        if (c.split) {
            // Ten side by side.
            fs::rename(src / "sub" / "IMG_8.jpg", src / "IMG_8.jpg");
            fs::rename(src / "sub" / "IMG_9.jpg", src / "IMG_9.jpg");
            fs::remove(src / "sub");
            split_images_to_folders(src, dest, 5, boxes, no_progress(), &record);
        } else {
            combine_images_to_single_folder(src, dest, boxes, a_day, no_progress(), &record);
        }
        ASSERT_EQ(boxes.shown.size(), 1u);
        ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        const fs::path swapped = dir / c.swapped;
        if (fs::exists(swapped))
            fs::rename(swapped, dir / "t" / "moved away");
        if (c.for_a_link)
            ASSERT_TRUE(make_link(decoy, swapped, why)) << why;
        else
            fs::create_directory(swapped);
        const auto decoy_before = tree_state(decoy);
        const auto moved_away_before = tree_state(dir / "t" / "moved away");

        undo_run(record, boxes);
        ASSERT_EQ(boxes.shown.size(), 2u);
        const Box& last = boxes.shown[1];
        EXPECT_EQ(last.kind, "info");
        EXPECT_EQ(last.title, "Success");
        EXPECT_NE(last.text.find(folder_left), std::string::npos) << last;
        EXPECT_NE(last.details.find(text_of(swapped)), std::string::npos) << last;
        EXPECT_EQ(tree_state(decoy), decoy_before);
        EXPECT_TRUE(c.for_a_link ? fs::is_symlink(swapped) : fs::is_empty(swapped));
        EXPECT_EQ(tree_state(dir / "t" / "moved away"), moved_away_before);
        // Nothing of the run is lost: every photo is at its old place or at the run's.
        std::multiset<std::string> photos;
        for (const fs::path& root : {src, dest, dir / "t" / "moved away"}) {
            if (!fs::is_directory(fs::symlink_status(root)))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file())
                    photos.insert(read_file(entry.path()));
            }
        }
        EXPECT_EQ(photos.size(), 10u);
    }
}

// A source typed through a link and ".." is the folder the system found, and undo puts its
// files back there, not into the folder the text would name read as plain words.
TEST(Undo, ASourceTypedThroughALinkAndDotDotGoesBackWhereItsFilesCameFrom)
{
    std::string why;
    if (!links_allowed(why))
        GTEST_SKIP() << why;
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "mix");
        TempDir dir;
        make_file(dir / "other" / "dir" / "a.jpg", "a");
        make_file(dir / "other" / "dir" / "sub" / "b.jpg", "b");
        make_file(dir / "other" / "dir" / "sub2" / "c.jpg", "c");
        make_file(dir / "w" / "mine.txt", "w's own");
        ASSERT_TRUE(make_link("../other/dir/sub", dir / "w" / "link", why)) << why;
        const auto before = tree_state(dir.path());
        RecordingBoxes boxes;
        UndoRecord record;
        const fs::path typed = dir / "w" / "link" / "..";
        if (split)
            split_images_to_folders(typed, dir / "out", 5, boxes, no_progress(), &record);
        else
            combine_images_to_single_folder(typed, dir / "out", boxes, a_day, no_progress(), &record);
        ASSERT_EQ(boxes.shown.size(), 1u);
        ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        ASSERT_FALSE(fs::exists(dir / "other" / "dir" / "a.jpg"));

        undo_run(record, boxes);
        EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", moved_back(split ? 1 : 3)}));
        EXPECT_EQ(tree_state(dir.path()), before);
    }
}

// A group's name taken by a file since: the undo moves back all it can, lists the files and
// the folder it left, and ends in its own box.
TEST(Undo, AGroupNameNowAFileIsListedAndTheUndoEndsInItsOwnBox)
{
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        make_file(dir / "src" / ("IMG_" + std::to_string(i) + ".jpg"), "p" + std::to_string(i));
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(dir / "src", dir / "dest", 2, boxes, no_progress(), &record);
    ASSERT_EQ(names_in(dir / "dest"), (std::vector<std::string>{"A2", "B2", "C2"}));
    const std::vector<std::string> kept = names_in(dir / "dest" / "A2");
    fs::rename(dir / "dest" / "A2", dir / "kept");
    make_file(dir / "dest" / "A2", "notes");

    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    const fs::path a2 = dir / "dest" / "A2";
    EXPECT_EQ(boxes.shown[1],
              (Box{"info", "Success",
                   moved_back(4) +
                       "\nไม่ได้ย้ายกลับ 2 ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)"
                       "\nไม่ได้เข้าไปใน 1 โฟลเดอร์ เพราะไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว (ดูรายละเอียด)",
                   "ไฟล์ที่โฟลเดอร์ไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว จึงไม่ได้ย้ายกลับ:\n" + (a2 / kept[0]).string() + "\n" +
                       (a2 / kept[1]).string() +
                       "\n\nโฟลเดอร์ที่ไม่ใช่โฟลเดอร์เดิมที่งานก่อนหน้าทิ้งไว้แล้ว (ถูกแทนที่ด้วยโฟลเดอร์อื่น ลิงก์ หรือไฟล์) "
                       "จึงไม่ได้เข้าไป:\n" +
                       a2.string()}))
        << boxes.shown[1];
    EXPECT_EQ(names_in(dir / "src").size(), 4u);
    EXPECT_EQ(names_in(dir / "kept"), kept);
    EXPECT_EQ(names_in(dir / "dest"), std::vector<std::string>{"A2"});
    EXPECT_EQ(read_file(a2), "notes");
}

// A photo deleted at its new place and a new file made there that the volume gives the same
// inode number: the new file is not the photo, and stays where it is.
TEST(Undo, ANewFileOnTheInodeNumberOfAMovedOneIsLeftAlone)
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        make_file(dir / "src" / ("IMG_" + std::to_string(i) + ".jpg"), "p" + std::to_string(i));
    RecordingBoxes boxes;
    UndoRecord record;
    split_images_to_folders(dir / "src", dir / "g", 3, boxes, no_progress(), &record);
    const fs::path photo = dir / "g" / "A3" / "IMG_1.jpg";
    const std::uint64_t inode = facts_of(photo).identity;
    // Past the clock's tick of the run's last move, so that a file made now is born later.
    const auto now = [] { return platform::birth_clock(); };
    const std::int64_t ran_until = now();
    if (ran_until == 0)
        GTEST_SKIP() << "this system gives no birth times";
    while (now() <= ran_until + 20'000'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::remove(photo);
    make_file(photo, "NEW");
    if (facts_of(photo).identity != inode)
        GTEST_SKIP() << "the volume gave the new file another inode number";
    const platform::Folder group = open_folder_or_throw(dir / "g" / "A3");
    if (platform::born_of(group, fs::path("IMG_1.jpg").native()) == 0)
        GTEST_SKIP() << "the volume of the temporary folder gives no birth times by this machine's clock";

    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1],
              (Box{"info", "Success",
                   moved_back(2) + "\nไม่ได้ย้ายกลับ 1 ไฟล์ เพราะไม่อยู่ที่ที่งานก่อนหน้าย้ายไปแล้ว หรือถูกแทนที่ด้วยไฟล์อื่น (ดูรายละเอียด)",
                   "ไฟล์ที่ถูกแทนที่ด้วยไฟล์อื่น จึงไม่ได้ย้ายกลับ:\n" + photo.string()}));
    EXPECT_EQ(read_file(photo), "NEW");
    EXPECT_EQ(names_in(dir / "src"), (std::vector<std::string>{"IMG_0.jpg", "IMG_2.jpg"}));
}

} // namespace
