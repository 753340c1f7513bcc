// Nothing is lost, duplicated or replaced: injected refusals at every step of a run, random
// trees, and a real full disk.
#include "mix.h"
#include "split.h"
#include "test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

using namespace std::chrono;
using platform::Call;

// The date is fixed at 2 January 2024 to agree with the 020124 in ALL_020124_A1, a folder name
// RandomTree may draw, so a mix can meet a folder already bearing a name of its own form.
const LocalDateSource a_day = [] { return year_month_day{year{2024}, January, day{2}}; };

// photos/ with duplicate names at three depths, a hidden file, links of each kind, a FIFO and
// an empty folder; elsewhere/ is what the links lead to.
void make_fault_fixture(const fs::path& root)
{
    const fs::path src = root / "photos";
    make_file(src / "IMG_0001.JPG", "top");
    make_file(src / ".hidden", "hidden");
    make_file(src / "b.jpg", "b");
    make_file(src / "cam" / "IMG_0001.JPG", "cam");
    make_file(src / "cam" / "c.jpg", "c");
    make_file(src / "cam" / "day" / "IMG_0001.JPG", "day");
    fs::create_directories(src / "empty");
    make_file(root / "elsewhere" / "target.jpg", "target");
    // Links and a FIFO where the system makes them.
    std::string why;
    // Targets are relative to the link's own folder: one step up from photos/, two from
    // photos/cam/, both reach the root. The result in `why` is not looked at, because the tests
    // take their inventory after this setup and so expect just what could be made.
    make_link("../elsewhere/target.jpg", src / "link.jpg", why);
    make_link("../../elsewhere", src / "cam" / "folder-link", why);
    make_link("nowhere", src / "cam" / "broken", why);
    make_fifo(src / "cam" / "pipe", 0644, why);
}

// One way for a run to go wrong. With `cross` set, the hook answers renames before it counts
// anything, so a cross scenario whose kind is rename would never fire.
struct Scenario {
    const char* name;
    Call kind; // the kind whose Nth call fails
    int error;
    bool cross; // every rename refused as if the target were on another volume
};

struct Operation {
    const char* name;
    std::function<void(const fs::path& root, MessageBoxes&)> run;
};

TEST(FaultInjection, EveryRefusalAtEveryStepLosesNothing)
{
    // The rows without `cross` break the path that renames; those with it force copying and break
    // a step of that instead. This is why mkdir stands in both. EINVAL is what Linux gives for a
    // no-replace rename on a file system that lacks it.
    const Scenario scenarios[] = {
        {"open", Call::open, EACCES, false},
        {"list", Call::list, EIO, false},
        {"mkdir", Call::mkdir, ENOSPC, false},
        {"rename", Call::rename, EIO, false},
        {"rmdir", Call::rmdir, EIO, false},
        {"no-replace rename", Call::rename, EINVAL, false},
        {"copy", Call::copy, EIO, true},
        {"write", Call::write, ENOSPC, true},
        {"unlink", Call::unlink, EACCES, true},
        {"copy, mkdir", Call::mkdir, EACCES, true},
        {"flush", Call::flush, EIO, true},
        {"naming a copy", Call::name, EIO, true},
        {"attributes", Call::attributes, EIO, true},
        {"reading a copy back", Call::verify, EIO, true},
    };
    // An empty destination means the source folder itself. The small group sizes, 2 and 3, make a
    // split of this fixture need more than one folder, so refusals also fall between groups.
    const Operation operations[] = {
        {"split into the source",
         [](const fs::path& root, MessageBoxes& boxes) { split_images_to_folders(root / "photos", "", 2, boxes); }},
        {"split elsewhere",
         [](const fs::path& root, MessageBoxes& boxes) {
             split_images_to_folders(root / "photos", root / "out", 3, boxes);
         }},
        {"mix into the source",
         [](const fs::path& root, MessageBoxes& boxes) {
             combine_images_to_single_folder(root / "photos", "", boxes, a_day);
         }},
        {"mix elsewhere",
         [](const fs::path& root, MessageBoxes& boxes) {
             combine_images_to_single_folder(root / "photos", root / "out", boxes, a_day);
         }},
    };
    int injected_runs = 0, abandoned_runs = 0;
    for (const Scenario& scenario : scenarios) {
        int fired_in_scenario = 0;
        for (const Operation& operation : operations) {
            // There is no upper bound because the number of calls is not known beforehand. If an
            // operation makes five calls of the kind, n = 1 to 5 each refuse one, and n = 6 runs
            // through without the injected error and ends the loop.
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(scenario.name) + ", call " + std::to_string(n) + ", " + operation.name);
                TempDir dir;
                make_fault_fixture(dir.path());
                const auto before = inventory(dir.path());
                const auto links_lead_to = snapshot(dir / "elsewhere");
                int seen = 0;
                bool fired = false;
                RecordingBoxes boxes;
                std::optional<FolderOperationError> failure;
                {
                    // The guard lives only inside this block, so the inventories below are taken
                    // once it is gone. Returning 0 injects nothing; another value is the error the
                    // call is to meet.
                    HookGuard hook([&](Call call) {
                        if (scenario.cross && call == Call::rename)
                            return EXDEV;
                        // The order of the two tests matters: `seen` grows only on calls of the
                        // chosen kind. Comparing for equality refuses exactly one call, so a retry
                        // or a clean-up step after it gets through.
                        if (call == scenario.kind && ++seen == n) {
                            fired = true;
                            return scenario.error;
                        }
                        return 0;
                    });
                    try {
                        operation.run(dir.path(), boxes);
                    } catch (const FolderOperationError& error) {
                        failure = error;
                    }
                }
                // Checked for finished and abandoned runs alike. The inventory covers the whole
                // temporary root, so a file may have changed folder, but one missing, doubled or
                // left half-written must show as a difference.
                EXPECT_EQ(inventory(dir.path()), before);
                EXPECT_EQ(snapshot(dir / "elsewhere"), links_lead_to);
                // A refusal may either abandon the run or be worked around. An abandoned run must
                // throw with a path under the root in its message and show no box; one that got
                // round the refusal must report plain success.
                if (failure) {
                    EXPECT_TRUE(fired) << failure->what();
                    EXPECT_TRUE(boxes.shown.empty());
                    EXPECT_NE(std::string(failure->what()).find(dir.path().string()), std::string::npos)
                        << failure->what();
                } else {
                    ASSERT_EQ(boxes.shown.size(), 1u);
                    EXPECT_EQ(boxes.shown[0].title, "Success");
                }
                injected_runs += fired;
                abandoned_runs += failure.has_value();
                fired_in_scenario += fired;
                if (!fired)
                    break; // the run had fewer than n such calls: every step has been tried
            }
        }
        // Without this, a scenario whose call is never made would pass having tested nothing. The
        // sum is over all four operations, since a single one may have no need of that call.
        EXPECT_GT(fired_in_scenario, 0) << scenario.name << " never reached its kind of call";
    }
    std::cout << "[ FAULTS   ] " << injected_runs << " runs with an injected refusal, " << abandoned_runs
              << " of them abandoned\n";
}

// ---- random trees -------------------------------------------------------------------------

struct RandomTree {
    // Every choice for a seed comes from this one generator, in order. Adding, removing or moving
    // a draw therefore changes the tree that a given seed stands for.
    std::mt19937 random;
    fs::path root;
    // Numbers the targets of broken links (missing-0, missing-1 and so on), so that each differs
    // from the others and a swapped link can be told apart.
    int made = 0;

    // Gives 0 to n - 1; n must be above zero. A plain remainder is used because the standard fixes
    // the output of mt19937 but not that of its distributions, so a seed means the same tree with
    // any standard library.
    int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string file_name()
    {
        // So short a list makes equal names in different folders common. 251 + 4 gives a name of
        // 255 bytes, the usual limit, where a suffix fits only if something is cut. "A3" is a file
        // with the name of a split group of three.
        static const std::vector<std::string> names = [] {
            std::string long_thai;
            // Three bytes each in UTF-8: 240 bytes, and room for " (2)" even where the disk
            // counts bytes under a UTF-16 system (Wine on Linux).
            for (int i = 0; i < 80; ++i)
                long_thai += "ภ";
            return std::vector<std::string>{"IMG_0001.JPG",
                                            "IMG_0002.JPG",
                                            "a.jpg",
                                            ".hidden",
                                            "ภาพถ่าย.jpg",
                                            "archive.tar.gz",
                                            "A3",
                                            "\xff\xfe-bytes.bin",
                                            std::string(251, 'n') + ".jpg",
                                            long_thai + ".jpg"};
        }();
        const std::string& name = names[below(static_cast<int>(names.size()))];
        std::string why;
        return name.starts_with("\xff") && !byte_names_allowed(why) ? "bytes.bin" : name;
    }

    // Depth runs from 0 to 3, so folders nest at most three below the top. Each holds up to four
    // entries and gets up to three subfolders.
    void fill(const fs::path& folder, int depth)
    {
        fs::create_directories(folder);
        const int entries = below(5);
        for (int i = 0; i < entries; ++i) {
            const fs::path path = folder / utf8(file_name());
            // symlink_status looks at the link itself. Following it would report a broken link as
            // absent, and the name would then be used twice.
            if (fs::exists(fs::symlink_status(path)))
                continue;
            std::string why;
            switch (below(8)) {
            case 0:
                make_link(root / "elsewhere" / "target.jpg", path, why);
                break;
            case 1:
                make_link("missing-" + std::to_string(made), path, why);
                break;
            case 2:
                make_link(root / "elsewhere", path, why);
                break;
            default:
                make_file(path, "c" + std::to_string(below(4)));
                break; // contents repeat on purpose
            }
            ++made;
        }
        if (depth >= 3)
            return;
        const int subfolders = below(4);
        static const std::vector<std::string> names = {"d1", "d2", "ภาพ", "A3", "empty", "ALL_020124_A1"};
        for (int i = 0; i < subfolders; ++i) {
            const fs::path path = folder / utf8(names[below(static_cast<int>(names.size()))]);
            // A drawn name may already belong to a file or link, as "A3" can, or to a sibling
            // folder; it is then passed over, which leaves fewer subfolders than drawn.
            if (!fs::exists(fs::symlink_status(path)))
                fill(path, depth + 1);
        }
    }
};

int seeds()
{
    // The value is the last seed, not the only one: 57 runs seeds 1 to 57.
    const char* chosen = std::getenv("VLIRN_SEEDS");
    return chosen ? std::atoi(chosen) : 300;
}

// Folders directly in `folder` that are not in `before`.
std::vector<fs::path> new_folders(const fs::path& folder, const std::set<fs::path>& before)
{
    std::vector<fs::path> made;
    // A destination may not exist yet, and iterating over a missing folder would throw; it counts
    // as holding none.
    if (!fs::is_directory(folder))
        return made;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // is_directory follows links, so a link to a folder has to be excluded by itself. `before`
        // is matched by whole path, so both listings must start from the same spelling of
        // `folder`.
        if (entry.is_directory() && !entry.is_symlink() && !before.contains(entry.path()))
            made.push_back(entry.path());
    }
    return made;
}

std::set<fs::path> folders_in(const fs::path& folder)
{
    const auto made = new_folders(folder, {});
    return {made.begin(), made.end()};
}

TEST(RandomTrees, SplitAndMixKeepEveryFileOnce)
{
    std::string why;
    const auto far_volume = second_volume(why);
    int stopped_runs = 0;
    for (int seed = 1; seed <= seeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (VLIRN_SEEDS=" + std::to_string(seed) + " repeats it)");
        for (const bool mixing : {false, true}) {
            TempDir dir;
            std::optional<TempDir> far;
            // Split and mix each start from a new generator with the same seed, so both get the
            // same tree and the same kind of destination.
            RandomTree tree{std::mt19937(static_cast<unsigned>(seed)), dir.path()};
            make_file(dir / "elsewhere" / "target.jpg", "target");
            const fs::path src = dir / "photos";
            tree.fill(src, 0);
            const int where = tree.below(4);
            fs::path destination;
            switch (where) {
            case 0:
                break; // the source itself
            case 1:
                // "d1" may already be a folder of the tree, while "new" never is. Neither is among
                // the file names, so the destination cannot turn out to be a file or link.
                destination = src / (tree.below(2) ? "d1" : "new");
                break; // inside the tree
            case 2:
                destination = dir / "out";
                break; // beside it
            case 3:
                if (far_volume) {
                    // Held outside the switch so that the folder on the other volume lasts until
                    // the checks are done. Without a second volume the case becomes the same as
                    // the one before it.
                    far.emplace(*far_volume);
                    destination = far->path() / "out";
                } else {
                    destination = dir / "out";
                }
                break;
            }
            const auto before = inventory(dir.path()),
                       far_before = far ? inventory(far->path()) : std::multiset<std::string>{};
            const auto elsewhere = snapshot(dir / "elsewhere");
            const fs::path groups_in = destination.empty() ? src : destination;
            const auto folders_before = folders_in(groups_in);
            RecordingBoxes boxes;
            const std::uint64_t size = 1 + tree.below(4);
            std::optional<FolderOperationError> failure;
            try {
                if (mixing)
                    combine_images_to_single_folder(src, destination, boxes, a_day);
                else
                    split_images_to_folders(src, destination, size, boxes);
            } catch (const FolderOperationError& error) {
                failure = error;
            }

            SCOPED_TRACE(std::string(mixing ? "mix" : "split") + " into " +
                         (destination.empty() ? "the source" : destination.string()));
            if (failure) {
                // The one refusal a random tree can meet: a group's name already taken by a
                // file or a link. The run stops there; the rest must still hold.
                EXPECT_FALSE(mixing) << failure->what();
                // A file called "A3" in the way of a group of three gives this. No file or link is
                // ever given a name of the ALL_ form, so a mix has no such excuse.
                EXPECT_EQ(failure->reason(), std::errc::not_a_directory) << failure->what();
                ++stopped_runs;
            } else {
                ASSERT_EQ(boxes.shown.size(), 1u);
                ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
            }
            // Files may have crossed to the other volume, so both sides are joined before
            // comparing; either alone would look like a loss or a gain.
            auto after = inventory(dir.path());
            if (far) {
                const auto moved = inventory(far->path());
                after.insert(moved.begin(), moved.end());
            }
            auto expected = before;
            expected.insert(far_before.begin(), far_before.end());
            EXPECT_EQ(after, expected);
            EXPECT_EQ(snapshot(dir / "elsewhere"), elsewhere);

            // Each folder the run made carries in its name the count it received.
            for (const fs::path& made : failure ? std::vector<fs::path>{} : new_folders(groups_in, folders_before)) {
                // In ALL_020124_A12 the last underscore plus two skips "_A" and leaves "12"; in
                // B50 the first digit starts "50". Folders that were there before the run are left
                // out, as their names promise nothing.
                const std::string name = made.filename().string();
                const std::string count =
                    mixing ? name.substr(name.rfind('_') + 2) : name.substr(name.find_first_of("0123456789"));
                std::size_t held = 0;
                for ([[maybe_unused]] const auto& entry : fs::directory_iterator(made))
                    ++held;
                EXPECT_EQ(count, std::to_string(held)) << name;
            }
            // Mix leaves no empty folder in what is left of the tree.
            if (mixing && fs::exists(src)) {
                for (const auto& entry : fs::recursive_directory_iterator(src)) {
                    // Links to folders are skipped because is_empty would follow them and judge
                    // elsewhere/ instead.
                    if (entry.is_directory() && !entry.is_symlink()) {
                        EXPECT_FALSE(fs::is_empty(entry.path())) << entry.path();
                    }
                }
            }
        }
    }
    std::cout << "[ SEEDS    ] " << seeds() << " seeds, each a Split and a Mix; " << stopped_runs
              << " runs stopped at a group name taken by a file or link\n";
}

// ---- a real full disk ---------------------------------------------------------------------

// Another program fills the disk once the run has checked its free space.
struct FillsTheDiskAtTheStart : Progress {
    explicit FillsTheDiskAtTheStart(fs::path filler) : filler(std::move(filler)) { }
    // Takes 3 of the 4 MiB from inside the run. Done before the run, it would be seen by the
    // free-space check and no copy would be tried.
    void begin(std::uint64_t, std::uint64_t) override { make_file(filler, std::string(3 << 20, 'f')); }
    fs::path filler;
};

TEST(RealFaults, ACopyOntoAFullDiskLeavesNoPartAndKeepsTheSource)
{
    TempDir dir;
    const fs::path tiny = dir / "tiny";
    fs::create_directory(tiny);
    std::string why;
    // Declared after `dir`, so it is destroyed first, before the folder it is mounted on is
    // removed.
    const auto disk = TinyDisk::mount(tiny, 4 << 20, why);
    if (!disk)
        GTEST_SKIP() << why;

    const std::string big(2 * 1024 * 1024, 'b');
    make_file(dir / "photos" / "a.jpg", "small");
    make_file(dir / "photos" / "b.jpg", big);
    make_file(dir / "photos" / "c.jpg", "after");
    RecordingBoxes boxes;
    FillsTheDiskAtTheStart filler(tiny / "filler");
    std::optional<FolderOperationError> failure;
    try {
        split_images_to_folders(dir / "photos", tiny, 50, boxes, filler);
    } catch (const FolderOperationError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure) << "a 2 MiB file cannot fit in the 1 MiB left";
    EXPECT_EQ(failure->reason(), std::errc::no_space_on_device);
    EXPECT_EQ(failure->path(), dir / "photos" / "b.jpg");
    // Compared inside EXPECT_TRUE so that a failure does not print two files of 2 MiB.
    EXPECT_TRUE(read_file(dir / "photos" / "b.jpg") == big);
    EXPECT_FALSE(fs::exists(tiny / "A3" / "b.jpg"));
    const auto moved = names_in(tiny / "A3");
    // How many small files moved before the stop is left open: one in A3 and two in photos/ is as
    // good as none and three. A partial copy left in A3 would make a fourth name.
    EXPECT_EQ(moved.size() + names_in(dir / "photos").size(), 3u);
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
