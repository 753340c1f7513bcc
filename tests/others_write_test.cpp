// Runs as root into trees that another user may write (a family's shared folder, /tmp, a share
// on the home NAS): that user, here the unprivileged `nobody` in a process of its own, changes
// the tree at the very step where a name is looked up twice, through the platform layer's hook.
// Whatever it does, nothing outside the folders given is created, moved or changed: a root-only
// SECRET folder and a root-owned DECOY file beside the tree stay as they were, and no photo is
// lost or put in a folder that user owns.

#include "mix.h"
#include "split.h"
#include "test_support.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

using platform::Call;
using namespace std::chrono;

const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// Runs `work` in a child process as the ordinary user, and waits for it; false when it failed.
bool as_other_user(const std::function<void()>& work)
{
    const Owner other = ordinary_user_in_a_foreign_group();
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(other.group, other.group, other.group) != 0 ||
            setresuid(other.user, other.user, other.user) != 0)
            _exit(2);
        try {
            work();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Stat {
    unsigned mode, user;
    std::int64_t modified_ns;
    bool operator==(const Stat&) const = default;
};
Stat stat_of(const fs::path& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return {0, 0, 0};
    return {st.st_mode, st.st_uid, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A temporary folder the ordinary user may not enter (TMPDIR private to root) holds fixtures
// that user cannot reach: the cases that switch to it are skipped, saying why, not failed.
TEST(OrdinaryUser, IsUnavailableWhereItCannotReachTheTemporaryFolder)
{
    if (!running_as_root())
        GTEST_SKIP() << "the switch to the ordinary user is made by root only";
    TempDir dir;
    fs::create_directory(dir / "private");
    fs::permissions(dir / "private", fs::perms::owner_all);
    const char* const old = std::getenv("TMPDIR");
    const std::string kept = old ? old : "";
    setenv("TMPDIR", (dir / "private").c_str(), 1);
    std::string why;
    const bool private_available = AsOrdinaryUser::available(why);
    fs::permissions(dir / "private", fs::perms::all);
    std::string open_why;
    const bool open_available = AsOrdinaryUser::available(open_why);
    if (old)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(private_available);
    EXPECT_NE(why.find((dir / "private").string()), std::string::npos) << why;
    EXPECT_TRUE(open_available) << open_why;
}

// The decoys beside the tree, and `t`, a folder the other user owns, in a temporary folder.
class OthersWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "the other user is a real one only when the tests run as root";
        std::string why;
        if (!links_allowed(why) || !AsOrdinaryUser::available(why))
            GTEST_SKIP() << why;
        make_file(dir / "SECRET" / "secret.txt", "root's own");
        fs::permissions(dir / "SECRET", fs::perms::owner_all);
        make_file(dir / "DECOY", "root's decoy");
        fs::permissions(dir / "DECOY", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_directories(dir / "t");
        const Owner other = ordinary_user_in_a_foreign_group();
        ASSERT_TRUE(set_owner(dir / "t", other, why)) << why;
        secret = snapshot(dir / "SECRET");
        decoy = stat_of(dir / "DECOY");
    }

    void expect_decoys_untouched()
    {
        EXPECT_EQ(snapshot(dir / "SECRET"), secret);
        EXPECT_EQ(stat_of(dir / "SECRET"), (Stat{S_IFDIR | 0700, 0, stat_of(dir / "SECRET").modified_ns}));
        EXPECT_EQ(stat_of(dir / "DECOY"), decoy);
        EXPECT_EQ(read_file(dir / "DECOY"), "root's decoy");
    }

    // No photo lies in a folder the other user owns.
    void expect_nothing_in_folders_of_the_other_user(const fs::path& root)
    {
        const unsigned other = ordinary_user_in_a_foreign_group().user;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_symlink() || !entry.is_directory() || stat_of(entry.path()).user != other)
                continue;
            for (const fs::directory_entry& inside : fs::directory_iterator(entry.path()))
                EXPECT_TRUE(inside.is_directory() || inside.is_symlink()) << inside.path();
        }
    }

    TempDir dir;
    std::map<std::string, std::string> secret;
    Stat decoy;
};

// What the other user puts under a name the run has checked or just made.
struct Swap {
    const char* what;
    bool link; // a link to SECRET; otherwise a folder of its own
};
const Swap swaps[] = {{"a link to SECRET", true}, {"a folder of its own", false}};

// Puts `swap` at `at`, moving away what the run made there, if anything.
void swap_in(const fs::path& at, const Swap& swap, const fs::path& secret)
{
    ASSERT_TRUE(as_other_user([&] {
        if (fs::exists(fs::symlink_status(at)))
            fs::rename(at, at.string() + ".run's");
        if (swap.link)
            fs::create_directory_symlink(secret, at);
        else
            fs::create_directory(at);
    }));
}

// A Mix into the other user's folder: the combined folder's name is taken by a link or a
// folder of theirs after the run found it free, or what the run made is swapped for one just
// after it was made. Neither is used: the run takes the next letter.
TEST_F(OthersWrite, AMixNeverUsesACombinedFolderNameTakenAfterItsCheck)
{
    for (const Call when : {Call::mkdir, Call::open}) {
        for (const Swap& swap : swaps) {
            SCOPED_TRACE(std::string(swap.what) +
                         (when == Call::mkdir ? " before the folder is made" : " once it is made"));
            const fs::path src = dir / ("src" + std::to_string(int(when)) + swap.what);
            const fs::path dest = dir / "t" / ("dest" + std::to_string(int(when)) + swap.what);
            for (const char* name : {"a.jpg", "b.jpg", "sub/c.jpg"})
                make_file(src / name, name);
            ASSERT_TRUE(as_other_user([&] { fs::create_directory(dest); }));
            const fs::path first = dest / "ALL_020124_A3";
            bool swapped = false;
            HookGuard hook([&](Call call) {
                if (call == when && !swapped && (when == Call::mkdir || fs::exists(fs::symlink_status(first)))) {
                    swapped = true;
                    swap_in(first, swap, dir / "SECRET");
                }
                return 0;
            });
            RecordingBoxes boxes;
            combine_images_to_single_folder(src, dest, boxes, a_day);
            EXPECT_TRUE(swapped);
            EXPECT_EQ(
                boxes.shown,
                (std::vector<Box>{{"info", "Success", "รวมภาพทั้งหมด 3 รูปไว้ในโฟลเดอร์ 'ALL_020124_B3' เรียบร้อยแล้ว!"}}));
            EXPECT_EQ(contents_below(dest / "ALL_020124_B3"),
                      (std::vector<std::string>{"a.jpg", "b.jpg", "sub/c.jpg"}));
            EXPECT_EQ(stat_of(dest / "ALL_020124_B3").user, 0u);
            EXPECT_EQ(fs::is_symlink(first), swap.link);
            expect_nothing_in_folders_of_the_other_user(dest);
            expect_decoys_untouched();
        }
    }
}

// A Split whose destination the run makes in the other user's folder, or whose group it makes
// in a destination the other user owns: a link or a folder of theirs put at the group's name
// just before the run makes it, or put in place of what it made just after, is not used, and
// the run ends before anything moves.
TEST_F(OthersWrite, ASplitNeverUsesAFolderItDidNotFindOrMake)
{
    struct Case {
        bool group; // or the destination
        Call when; // before the group is made (mkdir) or once it is made (open)
        Swap swap;
        std::errc reason;
    };
    const Case cases[] = {
        {false, Call::open, swaps[0], std::errc::file_exists},
        {false, Call::open, swaps[1], std::errc::file_exists},
        {true, Call::open, swaps[0], std::errc::file_exists},
        {true, Call::open, swaps[1], std::errc::file_exists},
        {true, Call::mkdir, swaps[0], std::errc::not_a_directory},
        {true, Call::mkdir, swaps[1], std::errc::file_exists},
    };
    int at = 0;
    for (const auto& [group, when, swap, reason] : cases) {
        SCOPED_TRACE(std::string(swap.what) + (group ? " for a group" : " for the destination") +
                     (when == Call::mkdir ? " before it is made" : " once it is made"));
        const fs::path src = dir / ("src" + std::to_string(at)), dest = dir / "t" / ("dest" + std::to_string(at));
        ++at;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            make_file(src / name, name);
        if (group) {
            ASSERT_TRUE(as_other_user([&] { fs::create_directory(dest); }));
        }
        const fs::path made = group ? dest / "A3" : dest;
        bool swapped = false;
        HookGuard hook([&](Call call) {
            if (call == when && !swapped && (when == Call::mkdir || fs::exists(fs::symlink_status(made)))) {
                swapped = true;
                swap_in(made, swap, dir / "SECRET");
            }
            return 0;
        });
        RecordingBoxes boxes;
        try {
            split_images_to_folders(src, dest, 3, boxes);
            ADD_FAILURE() << "the run went on";
        } catch (const FolderOperationError& failure) {
            EXPECT_EQ(failure.action(), "cannot make folder");
            EXPECT_EQ(failure.reason(), reason);
            EXPECT_EQ(failure.path(), made);
        }
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(contents_below(src), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        expect_nothing_in_folders_of_the_other_user(dir / "t");
        expect_decoys_untouched();
    }
}

// A FIFO copied to another volume is made in a folder the other user may write, who swaps it
// for a link to DECOY before the copy is given its mode and times: DECOY keeps its own, the
// link stays the other user's, and the FIFO arrives under another name with its mode.
TEST_F(OthersWrite, AFifosModeAndTimesReachTheFifoMadeAndNothingElse)
{
    std::string why;
    const std::optional<fs::path> far = second_volume(why);
    if (!far)
        GTEST_SKIP() << why;
    TempDir there(*far);
    const fs::path src = there / "src", dest = dir / "t" / "dest";
    make_file(src / "a.jpg", "a");
    ASSERT_TRUE(make_fifo(src / "p", 06777, why)) << why;
    set_times(src / "p", 1'000'000'000'000'000'000, 1'000'000'000'000'000'000);
    ASSERT_TRUE(as_other_user([&] { fs::create_directory(dest); }));
    // The combined folder is made open to everyone, as a umask of 0 leaves it.
    const mode_t umask_was = umask(0);
    const fs::path combined = dest / "ALL_020124_A2";
    bool swapped = false;
    HookGuard hook([&](Call call) {
        if (call == Call::attributes && !swapped && is_a_fifo(combined / "p")) {
            swapped = true;
            EXPECT_TRUE(as_other_user([&] {
                fs::rename(combined / "p", combined / "p.run's");
                fs::create_symlink(dir / "DECOY", combined / "p");
            }));
        }
        return 0;
    });
    RecordingBoxes boxes;
    combine_images_to_single_folder(src, dest, boxes, a_day);
    umask(umask_was);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(boxes.shown,
              (std::vector<Box>{{"info", "Success", "รวมภาพทั้งหมด 2 รูปไว้ในโฟลเดอร์ 'ALL_020124_A2' เรียบร้อยแล้ว!"}}));
    expect_decoys_untouched();
    EXPECT_EQ(fs::read_symlink(combined / "p"), dir / "DECOY");
    EXPECT_EQ(read_file(combined / "a.jpg"), "a");
    EXPECT_TRUE(is_a_fifo(combined / "p (2)"));
    EXPECT_EQ(stat_of(combined / "p (2)"), (Stat{S_IFIFO | 06777, 0, 1'000'000'000'000'000'000}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(src / "p")));
}

} // namespace
