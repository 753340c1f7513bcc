// Undo run by root in trees that another user may write: that user (the unprivileged
// `nobody`, in a process of its own) puts links where the run's folders were, before the undo
// or while it runs, and nothing outside the folders given is moved, made, changed or removed.
// The decoys are root's: SECRET a 0700 folder, DECOY a 0640 file, both in the test's folder.
#include "mix.h"
#include "split.h"
#include "test_support.h"
#include "undo.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::Call;

const LocalDateSource a_day = [] {
    return std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::January, std::chrono::day{2}};
};
constexpr uid_t nobody = 65534;

// Does `work` as nobody, in a child process; true when all of it was done.
bool as_nobody(const std::function<void()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(2);
        int code = 0;
        try {
            work();
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Decoys {
    fs::path secret, decoy;
    explicit Decoys(const fs::path& dir) : secret(dir / "SECRET"), decoy(dir / "DECOY")
    {
        fs::create_directory(secret);
        fs::permissions(secret, fs::perms(0700));
        make_file(decoy, "root's own");
        fs::permissions(decoy, fs::perms(0640));
        set_times(decoy, 1'500'000'000'000'000'000LL, 1'500'000'000'000'000'000LL);
    }
    // Everything about them: their entries, modes, owners and times.
    std::string state() const
    {
        std::string text;
        const auto add = [&text](const fs::path& path) {
            struct stat st { };
            if (lstat(path.c_str(), &st) != 0)
                throw std::runtime_error("cannot look at " + path.string());
            text += path.string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        };
        add(decoy);
        add(secret);
        for (const auto& entry : fs::recursive_directory_iterator(secret))
            add(entry.path());
        return text;
    }
};

// t/ belongs to nobody; t/src is root's, with evil.sh, IMG_*.jpg and sub/ (mode 6777) holding
// evil2.sh.
fs::path make_shared_tree(const fs::path& dir, int photos)
{
    const fs::path t = dir / "t", src = t / "src";
    fs::create_directories(src);
    give_to_ordinary_user(t);
    make_file(src / "evil.sh", "#!/bin/sh\n");
    for (int i = 0; i < photos; ++i)
        make_file(src / ("IMG_" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
    make_file(src / "sub" / "evil2.sh", "#!/bin/sh\n");
    fs::permissions(src / "sub", fs::perms(06777));
    return src;
}

// True when `path` is a line of the box's details.
bool listed(const Box& box, const fs::path& path)
{
    const std::string details = "\n" + box.details + "\n";
    return details.find("\n" + text_of(path) + "\n") != std::string::npos;
}

std::size_t files_in(const fs::path& root)
{
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        count += fs::is_regular_file(entry.symlink_status()) ? 1 : 0;
    return count;
}

TEST(UndoInSharedTrees, FollowsNoLinkPutInPlaceOfTheRunsFolders)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to be root's undo beside the unprivileged user nobody";
    if (std::string why; !AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        bool split;
        // Done by nobody between the run and its undo.
        std::function<void(const fs::path& t, const Decoys&)> between;
        const char* listed; // the folder the undo lists as not the run's, below t
    } cases[] = {
        {"mix: the removed source made a link", false,
         [](const fs::path& t, const Decoys& d) { fs::create_directory_symlink(d.secret, t / "src"); }, "src"},
        {"split: the source moved away and made a link", true,
         [](const fs::path& t, const Decoys& d) {
             fs::rename(t / "src", t / "old");
             fs::create_directory_symlink(d.secret, t / "src");
         },
         "src"},
        {"split: the destination moved away and made a link to a folder with groups of the run's names", true,
         [](const fs::path& t, const Decoys& d) {
             fs::rename(t / "dest", t / "dest.x");
             fs::create_directory_symlink(d.secret, t / "dest");
         },
         "dest/A5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Decoys decoys(dir.path());
        fs::create_directory(decoys.secret / "A5");
        fs::create_directory(decoys.secret / "B5");
        const fs::path src = make_shared_tree(dir.path(), 9);
        const fs::path t = dir / "t", dest = c.split ? t / "dest" : dir / "rdest";
        if (c.split)
            fs::create_directory(dest); // root's, there before the run
        RecordingBoxes boxes;
        UndoRecord record;
        if (c.split)
            split_images_to_folders(src, dest, 5, boxes, no_progress(), &record);
        else
            combine_images_to_single_folder(src, dest, boxes, a_day, no_progress(), &record);
        ASSERT_EQ(boxes.shown.size(), 1u);
        ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0];
        const std::string decoys_before = decoys.state();
        ASSERT_TRUE(as_nobody([&] { c.between(t, decoys); }));

        undo_run(record, boxes);
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
        EXPECT_TRUE(listed(boxes.shown[1], t / c.listed)) << boxes.shown[1];
        EXPECT_EQ(decoys.state(), decoys_before);
        // What the run moved stays where it put it.
        EXPECT_EQ(files_in(fs::is_symlink(dest) ? t / "dest.x" : dest), c.split ? 10u : 11u);
    }
}

// The folders undo makes again are made beneath their parents' handles and given their mode
// and time through their own: nobody, who made the removed source again, swaps a folder the
// undo has just made for a link to DECOY, once just after it was made and once before its
// mode and time are set. DECOY keeps its mode and time, and the folder is listed.
TEST(UndoInSharedTrees, SetsModesAndTimesOfFoldersItMakesThroughTheirHandles)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to be root's undo beside the unprivileged user nobody";
    if (std::string why; !AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    for (const Call swap_at : {Call::open, Call::rmdir}) {
        SCOPED_TRACE(swap_at == Call::open ? "swapped once made" : "swapped before its mode is set");
        TempDir dir;
        const Decoys decoys(dir.path());
        const fs::path src = make_shared_tree(dir.path(), 5);
        const fs::path shadow = src / "shadow";
        fs::create_directory(shadow);
        fs::permissions(shadow, fs::perms(07777));
        set_times(shadow, 1'000'000'000'000'000'000LL, 1'000'000'000'000'000'000LL);
        RecordingBoxes boxes;
        UndoRecord record;
        combine_images_to_single_folder(src, dir / "rdest", boxes, a_day, no_progress(), &record);
        ASSERT_FALSE(fs::exists(src));
        ASSERT_TRUE(as_nobody([&] { fs::create_directory(src); }));
        const std::string decoys_before = decoys.state();

        // The swap comes at the undo's first call of its kind once it has made src/shadow.
        bool swapped = false, swap_done = false;
        {
            HookGuard hook([&](Call call) {
                if (call == swap_at && !swapped && fs::is_directory(fs::symlink_status(shadow))) {
                    swapped = true;
                    swap_done = as_nobody([&] {
                        fs::rename(shadow, src / "shadow.x");
                        fs::create_symlink(decoys.decoy, shadow);
                    });
                }
                return 0;
            });
            undo_run(record, boxes);
        }
        ASSERT_TRUE(swapped);
        ASSERT_TRUE(swap_done);
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[1].title, "Success") << boxes.shown[1];
        EXPECT_TRUE(listed(boxes.shown[1], shadow)) << boxes.shown[1];
        EXPECT_EQ(decoys.state(), decoys_before);
        EXPECT_TRUE(fs::is_symlink(shadow));
        EXPECT_EQ(files_in(src), 7u);
    }
}

} // namespace
