// The steps Split, Mix and undo share, on real folders: the first steps, sizes and counts as
// texts, numbered names, stale temporaries, and the move rule on one volume and across.
#include "destination_check.h"
#include "first_steps.h"
#include "move_entry.h"
#include "size_text.h"
#include "mix.h"
#include "printed_boxes.h"
#include "split.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

#define SKIP_UNLESS(probe)                                                                                             \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!(probe))                                                                                                  \
            GTEST_SKIP() << why;                                                                                       \
    } while (false)

TEST(CheckSource, MissingSourceShowsTheNotFoundBoxWithTheTextAsTyped)
{
    TempDir dir;
    make_file(dir / "photo.jpg");
    std::string why;
    make_link(dir / "nowhere", dir / "broken", why);
    const struct {
        fs::path source;
        bool found;
    } cases[] = {
        {"", false},
        {dir / utf8("ไม่มี folder "), false},
        {dir / "broken", false}, // a broken link where the system makes links, else nothing
        {dir.path(), true},
        {dir / "photo.jpg", true},
    };
    for (const auto& c : cases) {
        RecordingBoxes boxes;
        EXPECT_EQ(check_source(c.source, boxes), c.found) << c.source;
        if (c.found)
            EXPECT_TRUE(boxes.shown.empty());
        else
            EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", "Folder '" + text_of(c.source) + "' ไม่พบ"}}));
    }
    RecordingBoxes boxes;
    check_source("", boxes);
    EXPECT_EQ(boxes.shown.at(0).text, "Folder '' ไม่พบ");
}

TEST(ResolveDestination, OnlyTheEmptyTextMeansTheSource)
{
    EXPECT_EQ(resolve_destination("src", ""), fs::path("src"));
    EXPECT_EQ(resolve_destination("src", "  "), fs::path("  "));
    EXPECT_EQ(resolve_destination("src", "out"), fs::path("out"));
}

TEST(EnsureFolder, MakesParentsReusesFoldersAndRefusesFiles)
{
    TempDir dir;
    ensure_folder(dir / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    make_file(dir / "a" / "kept.txt", "kept");
    ensure_folder(dir / "a");
    EXPECT_EQ(read_file(dir / "a" / "kept.txt"), "kept");

    make_file(dir / "file");
    try {
        ensure_folder(dir / "file");
        FAIL() << "a file cannot be used as a folder";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.path(), dir / "file");
        EXPECT_NE(std::string(error.what()).find((dir / "file").string()), std::string::npos);
    }
    EXPECT_EQ(read_file(dir / "file"), "x");
}

std::string numbered(const std::string& name, unsigned long long n)
{
    return fs::path(numbered_name(utf8(name).native(), n, 255)).string();
}

// Sizes as the refusal box says them: what is needed rounded up, what is free rounded down, so
// that rounding never makes a shortfall look like enough.
TEST(SizeText, RoundsAsAskedInUnitsOf1024)
{
    const struct {
        std::uint64_t bytes;
        Rounding rounding;
        const char* text;
    } cases[] = {
        {512, Rounding::nearest, "512 bytes"},
        {1536, Rounding::nearest, "1.5 KB"},
        {800u << 20, Rounding::down, "800 MB"},
        {(800u << 20) + 1, Rounding::up, "801 MB"},
        {(800u << 20) - 1, Rounding::down, "799 MB"},
        {std::uint64_t{1288} << 20, Rounding::up, "1.3 GB"},
        {std::uint64_t{1288} << 20, Rounding::down, "1.2 GB"},
        {(std::uint64_t{1} << 32) - 1, Rounding::nearest, "4 GB"},
        {std::uint64_t{9} << 29, Rounding::nearest, "4.5 GB"},
        {std::uint64_t{2} << 40, Rounding::nearest, "2 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_text(c.bytes, c.rounding), c.text) << c.bytes;
}

TEST(GroupedCount, PutsACommaBetweenThousands)
{
    const struct {
        std::uint64_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1099, "1,099"},
        {150000, "150,000"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grouped_count(c.count), c.text) << c.count;
}

// Every count in the check's box carries thousands separators, the number of files past the
// details' first 1,000 lines too.
TEST(CheckBeforeMoving, CountsInItsBoxAreGrouped)
{
    const platform::Folder nowhere;
    DestinationCheck check(nowhere);
    for (int i = 0; i < 1200; ++i)
        check.add_unreadable(fs::path("/photos") / ("p" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 1001; ++i)
        check.add_held_folder(fs::path("/albums") / std::to_string(i));
    RecordingBoxes boxes;
    EXPECT_FALSE(check.passed(boxes));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "อ่านไฟล์ต้นทางไม่ได้ (ไม่มีสิทธิ์อ่าน): มี 1,200 ไฟล์\n"
              "ย้ายไฟล์ออกจากโฟลเดอร์ต้นทางไม่ได้ (ไม่มีสิทธิ์เขียน หรือไดรฟ์อ่านได้อย่างเดียว): มี 1,001 โฟลเดอร์\n"
              "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    EXPECT_TRUE(boxes.shown[0].details.ends_with("… และอีก 1,201 ไฟล์"))
        << boxes.shown[0].details.substr(boxes.shown[0].details.size() - 200);
}

TEST(NumberedName, PutsTheNumberBeforeTheLastExtension)
{
    const struct {
        std::string name;
        unsigned long long n;
        std::string expected;
    } cases[] = {
        {"IMG_0001.JPG", 2, "IMG_0001 (2).JPG"},
        {"a.tar.gz", 2, "a.tar (2).gz"},
        {".hidden", 3, ".hidden (3)"},
        {".hidden.jpg", 2, ".hidden (2).jpg"},
        {"README", 12, "README (12)"},
        {std::string(251, 'a') + ".jpg", 2, std::string(247, 'a') + " (2).jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered(c.name, c.n), c.expected) << c.name;
}

TEST(NumberedName, ShortensLongNamesAtACharacterBoundary)
{
    // A Thai letter is three bytes in UTF-8; the clef is four, and a surrogate pair in UTF-16.
    for (const std::string letter : {"ภ", "𝄞"}) {
        std::string stem;
        for (int i = 0; i < 300; ++i) // past 255 units in UTF-8 and in UTF-16 alike
            stem += letter;
        const std::string result = numbered(stem + ".jpg", 2);
        ASSERT_TRUE(result.ends_with(" (2).jpg")) << result;
        const std::string kept = result.substr(0, result.size() - 8);
        EXPECT_LE(utf8(result).native().size(), 255u);
        EXPECT_LT(kept.size(), stem.size());
        EXPECT_EQ(kept.size() % letter.size(), 0u);
        EXPECT_TRUE(stem.starts_with(kept));
    }
}

TEST(NumberedName, ANameThatIsNotTextLosesOneByteAtATime)
{
    SKIP_UNLESS(byte_names_allowed(why));
    const std::pair<std::string, std::string> cases[] = {
        // Bytes that merely look like the tail of a character.
        {"photo" + std::string(246, '\xB0') + ".jpg", "photo" + std::string(242, '\xB0') + " (2).jpg"},
        // A character cut short: its two bytes go one by one, then whole letters.
        {"photo" + std::string(244, 'a') + "\xE0\xB8" + ".jpg", "photo" + std::string(242, 'a') + " (2).jpg"},
        // A whole Thai letter at the end still goes whole.
        {std::string(245, '\xB0') + "\xE0\xB8\xA0" + ".jpg", std::string(245, '\xB0') + " (2).jpg"},
    };
    for (const auto& [name, expected] : cases) {
        const std::string result = fs::path(numbered_name(fs::path(name).native(), 2, 255)).string();
        EXPECT_EQ(result, expected);
    }
}

// The program's own temporaries, left by a cut, a kill or a card pulled out, in the folders a
// run reads and writes: a stale one (its process has ended; one from before the process was
// named in them) goes before anything is written, one of a running run stays; neither is
// moved as a photo, nor is a probe name a killed run left. Files of the user's that only look alike move as any other.
TEST(StaleTemporaries, ARunRemovesThoseOfNoRunningRunAndMovesNoneAsAPhoto)
{
    const std::chrono::year_month_day day{std::chrono::year{2009}, std::chrono::March, std::chrono::day{5}};
    const std::string stale = own_temporary_name(ended_process(), "a1b2c3"), older = ".vlirn-x7y8z9.part";
    const std::optional<unsigned long> other = running_process();
    const std::string running = other ? own_temporary_name(*other, "d4e5f6") : std::string();
    for (const bool mix : {false, true}) {
        SCOPED_TRACE(mix ? "Mix" : "Split");
        TempDir dir;
        const fs::path photos = dir / "photos", out = dir / "out";
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg", ".vlirn-notes.txt", "VL~1.PARK", ".vlirn-2024-trip"})
            make_file(photos / name, name);
        make_file(photos / stale, "half a copy");
        make_file(photos / older, "half a copy");
        // What a cut and a repair on FAT can leave of a temporary: the first pieces of its
        // long name alone. (Its 8.3 alias alone is the program's on FAT only: see below.)
        make_file(photos / ".vlirn-110-50", "half a copy");
        make_file(photos / ".vlirn-110-4698b2fe-ve26kc", "half a copy");
        make_file(photos / ".vlirn-110-4698b2fe-ve26kc.pa", "half a copy");
        // What a run killed while it asked the drive what it takes left of its probe names.
        make_file(photos / own_temporary_name(ended_process(), "probe-link"), "");
        make_file(out / own_temporary_name(ended_process(), "probe"), "");
        if (other)
            make_file(photos / running, "a copy under way");
        // Mix reads every folder of the tree; Split writes into the destination's groups; an
        // earlier run cut short left its temporaries in its own group or combined folder.
        make_file((mix ? photos / "cam" : out / "A3") / stale, "half a copy");
        make_file((mix ? out / "ALL_040309_A2" : out / "Z9") / older, "half a copy");
        make_file(out / older, "half a copy");
        RecordingBoxes boxes;
        if (mix)
            combine_images_to_single_folder(photos, out, boxes, [&] { return day; });
        else
            split_images_to_folders(photos, out, 3, boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
        EXPECT_EQ(boxes.shown[0].text,
                  mix ? "รวมภาพทั้งหมด 6 รูปไว้ในโฟลเดอร์ 'ALL_050309_A6' เรียบร้อยแล้ว!" : "เสร็จสิ้น! แยกภาพเป็น 2 โฟลเดอร์");
        const std::vector<std::string> moved = {".vlirn-2024-trip", ".vlirn-notes.txt", "VL~1.PARK",
                                                "p1.jpg",           "p2.jpg",           "p3.jpg"};
        std::vector<std::string> arrived;
        for (const std::string& file : files_below(out))
            arrived.push_back(fs::path(file).filename().string());
        std::sort(arrived.begin(), arrived.end());
        EXPECT_EQ(arrived, moved);
        // The source keeps only the running run's temporary; without one, Mix removes it.
        if (other)
            EXPECT_EQ(files_below(photos), std::vector<std::string>{running});
        else
            EXPECT_TRUE(!fs::exists(photos) || files_below(photos).empty());
    }
}

// Names shaped like the 8.3 alias that a cut on FAT may leave of a temporary are files of the
// user's on any other drive: a Split moves them as any other, each to the group its place in
// the listing gives it, with its content. (On FAT they are the program's: see volumes_test.)
TEST(StaleTemporaries, NamesShapedLikeAnAliasAreTheUsersOffFat)
{
    TempDir dir;
    const fs::path photos = dir / "photos", out = dir / "out";
    for (const char* name : {"VLOG~1.PAR", "vlc~12.par", "VLIRN-~1.PAR", "p1.jpg", "p2.jpg"})
        make_file(photos / name, std::string("the user's ") + name);
    std::vector<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(photos))
        listed.push_back(entry.path().filename().string());
    ASSERT_EQ(listed.size(), 5u);
    RecordingBoxes boxes;
    split_images_to_folders(photos, out, 2, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 3 โฟลเดอร์"}}));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string group = i < 2 ? "A2" : i < 4 ? "B2" : "C1";
        expected.push_back((fs::path(group) / listed[i]).string());
        EXPECT_EQ(read_file(out / group / listed[i]), "the user's " + listed[i]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(out), expected);
    EXPECT_TRUE(files_below(photos).empty());
}

// A stale temporary that cannot be removed (a failing card, one turned read-only), or that
// holds the very bytes of a file beside it (a cut mid-rename on FAT may have left both names
// on one chain of clusters, which removing it would free), stops the run before anything is
// made or moved: the drive wants checking and repair first.
TEST(StaleTemporaries, ARemovalThatFailsStopsTheRunBeforeAnythingMoves)
{
    const std::string stale = own_temporary_name(ended_process(), "a1b2c3");
    for (const bool mix : {false, true}) {
        for (const int error : {EIO, EROFS, 0}) {
            SCOPED_TRACE(std::string(mix ? "Mix" : "Split") + " " + (error ? std::strerror(error) : "a twin"));
            TempDir dir;
            const fs::path photos = dir / "photos", out = dir / "out";
            make_file(photos / "p1.jpg", "p1");
            make_file((mix ? photos / "cam" : photos) / stale, "a whole photo");
            if (!error)
                make_file((mix ? photos / "cam" : photos) / "p2.jpg", "a whole photo");
            const auto before = snapshot(dir.path());
            HookGuard refuse([error](platform::Call call) { return call == platform::Call::unlink ? error : 0; });
            RecordingBoxes boxes;
            try {
                if (mix)
                    combine_images_to_single_folder(photos, out, boxes);
                else
                    split_images_to_folders(photos, out, 3, boxes);
                ADD_FAILURE() << "the run went on";
            } catch (const FolderOperationError& failure) {
                EXPECT_EQ(failure.action(), "cannot remove a temporary left by an earlier run");
                EXPECT_EQ(failure.reason(),
                          error ? std::error_code(error, std::generic_category()) : shared_clusters());
                EXPECT_EQ(failure.path(), (mix ? photos / "cam" : photos) / stale);
            }
            EXPECT_TRUE(boxes.shown.empty());
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

class MoveFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path from = dir / "from";
    fs::path to = dir / "to";
    void SetUp() override
    {
        fs::create_directory(from);
        fs::create_directory(to);
    }
};

TEST_F(MoveFile, OnOneVolumeIsARenameOfTheSameFile)
{
    make_file(from / "photo.jpg", "photo");
    const std::uint64_t identity = facts_of(from / "photo.jpg").identity;
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
    EXPECT_EQ(facts_of(to / "photo.jpg").identity, identity);
    EXPECT_EQ(read_file(to / "photo.jpg"), "photo");
}

TEST_F(MoveFile, ATakenNameIsNeverReplaced)
{
    make_file(to / "photo.jpg", "first");
    make_file(to / "photo (2).jpg", "second");
    make_file(from / "photo.jpg", "third");
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_EQ(read_file(to / "photo.jpg"), "first");
    EXPECT_EQ(read_file(to / "photo (2).jpg"), "second");
    EXPECT_EQ(read_file(to / "photo (3).jpg"), "third");
    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
}

// Where the disk ignores case (NTFS, FAT) "PHOTO.JPG" takes the name of "photo.jpg"; both stay.
void expect_case_twins_kept(const fs::path& from, const fs::path& to)
{
    make_file(to / "photo.jpg", "lower");
    make_file(from / "PHOTO.JPG", "upper");
    move_file(from / "PHOTO.JPG", to / "PHOTO.JPG");
    EXPECT_EQ(contents_below(to), (std::vector<std::string>{"lower", "upper"}));
    EXPECT_TRUE(fs::is_empty(from));
}

TEST_F(MoveFile, NamesThatDifferOnlyInCaseKeepBothFiles)
{
    expect_case_twins_kept(from, to);
}

TEST_F(MoveFile, ALongCollidingNameKeepsItsFile)
{
    const std::string name = std::string(251, 'n') + ".jpg";
    make_file(to / name, "old");
    make_file(from / name, "new");
    move_file(from / name, to / name);
    EXPECT_EQ(read_file(to / name), "old");
    EXPECT_EQ(read_file(to / (std::string(247, 'n') + " (2).jpg")), "new");
}

TEST_F(MoveFile, AFolderAtTheTargetReceivesTheEntry)
{
    fs::create_directory(to / "photo.jpg");
    make_file(from / "photo.jpg", "photo");
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_EQ(read_file(to / "photo.jpg" / "photo.jpg"), "photo");

    // The name is taken inside that folder as well: refused, nothing replaced.
    make_file(from / "photo.jpg", "again");
    EXPECT_THROW(move_file(from / "photo.jpg", to / "photo.jpg"), FolderOperationError);
    EXPECT_EQ(read_file(from / "photo.jpg"), "again");
    EXPECT_EQ(read_file(to / "photo.jpg" / "photo.jpg"), "photo");
}

TEST_F(MoveFile, ALinkToAFolderAtTheTargetIsOnlyATakenName)
{
    fs::create_directory(dir / "elsewhere");
    SKIP_UNLESS(make_link(dir / "elsewhere", to / "photo.jpg", why));
    make_file(from / "photo.jpg", "photo");
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_EQ(read_file(to / "photo (2).jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(MoveFile, LinksMoveAsLinks)
{
    SKIP_UNLESS(make_link("../elsewhere/target.jpg", from / "link.jpg", why));
    move_file(from / "link.jpg", to / "link.jpg");
    ASSERT_TRUE(fs::is_symlink(to / "link.jpg"));
    EXPECT_EQ(fs::read_symlink(to / "link.jpg"), "../elsewhere/target.jpg");
}

TEST_F(MoveFile, RefusedByTheTargetFolderKeepsTheSource)
{
    SKIP_UNLESS(AsOrdinaryUser::available(why));
    give_to_ordinary_user(from);
    make_file(from / "photo.jpg", "photo");
    give_to_ordinary_user(from / "photo.jpg");
    make_read_only_for_ordinary_user(to);
    const auto failure = failure_as_ordinary_user([&] { move_file(from / "photo.jpg", to / "photo.jpg"); });
    ASSERT_TRUE(failure) << "the target folder should refuse the ordinary user";
    EXPECT_EQ(failure->reason(), std::errc::permission_denied);
    EXPECT_EQ(failure->other_path(), to / "photo.jpg");
    EXPECT_EQ(read_file(from / "photo.jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(to));
}

class MoveAcrossVolumes : public MoveFile {
protected:
    std::optional<TempDir> far;
    void SetUp() override
    {
        MoveFile::SetUp();
        std::string why;
        const auto volume = second_volume(why);
        if (!volume)
            GTEST_SKIP() << why;
        far.emplace(*volume);
        to = far->path();
    }
};

TEST_F(MoveAcrossVolumes, CopiesContentModeAndTimesThenRemovesTheSource)
{
    const std::string content(3 * 1024 * 1024 + 17, 'p');
    make_file(from / "photo.jpg", content);
    fs::permissions(from / "photo.jpg", fs::perms(0750));
    set_times(from / "photo.jpg", 1'000'000'000'123'456'789, 1'100'000'000'987'654'321);
    const FileFacts before = facts_of(from / "photo.jpg");
    ASSERT_NE(before.modified_ns % 1'000'000'000, 0) << "the fixture needs times with a fraction of a second";

    move_file(from / "photo.jpg", to / "photo.jpg");

    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
    const FileFacts after = facts_of(to / "photo.jpg");
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.accessed_ns, before.accessed_ns);
    EXPECT_EQ(after.modified_ns, before.modified_ns);
    EXPECT_TRUE(read_file(to / "photo.jpg") == content);
}

TEST_F(MoveAcrossVolumes, LinksKeepTheirText)
{
    SKIP_UNLESS(make_link("target.jpg", from / "link.jpg", why));
    move_file(from / "link.jpg", to / "link.jpg");
    EXPECT_TRUE(fs::is_symlink(to / "link.jpg"));
    EXPECT_EQ(fs::read_symlink(to / "link.jpg"), "target.jpg");
    EXPECT_TRUE(fs::is_empty(from));
}

TEST_F(MoveAcrossVolumes, AFifoArrivesAsAFifoWithoutBeingRead)
{
    SKIP_UNLESS(make_fifo(from / "pipe", 0640, why));
    move_file(from / "pipe", to / "pipe");
    EXPECT_TRUE(is_a_fifo(to / "pipe"));
    EXPECT_EQ(facts_of(to / "pipe").mode, 0640u);
    EXPECT_TRUE(fs::is_empty(from));
}

TEST_F(MoveAcrossVolumes, ATakenNameIsNeverReplaced)
{
    make_file(to / "photo.jpg", "there");
    make_file(from / "photo.jpg", "here");
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_EQ(read_file(to / "photo.jpg"), "there");
    EXPECT_EQ(read_file(to / "photo (2).jpg"), "here");
    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
}

TEST_F(MoveAcrossVolumes, NamesThatDifferOnlyInCaseKeepBothFiles)
{
    expect_case_twins_kept(from, to);
}

TEST_F(MoveAcrossVolumes, AReadOnlyFileMovesAndStaysReadOnly)
{
    make_file(from / "photo.jpg", "photo");
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(from / "photo.jpg", write, fs::perm_options::remove);
    const unsigned mode = facts_of(from / "photo.jpg").mode;
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
    EXPECT_EQ(facts_of(to / "photo.jpg").mode, mode);
    EXPECT_EQ(read_file(to / "photo.jpg"), "photo");
    fs::permissions(to / "photo.jpg", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(MoveAcrossVolumes, ACopyThatFailsPartWayLeavesOnlyTheSource)
{
    const std::string content(3 * 1024 * 1024, 'q');
    make_file(from / "big.jpg", content);
    std::optional<FolderOperationError> failure;
    {
        // The kernel refuses to write past this size: the copy stops part-way for real.
        std::string why;
        const auto limit = FileSizeLimit::set(1024 * 1024, why);
        if (!limit)
            GTEST_SKIP() << why;
        try {
            move_file(from / "big.jpg", to / "big.jpg");
        } catch (const FolderOperationError& error) {
            failure = error;
        }
    }

    ASSERT_TRUE(failure) << "the size limit should have stopped the copy";
    EXPECT_EQ(failure->reason(), std::errc::file_too_large);
    EXPECT_EQ(failure->path(), from / "big.jpg");
    EXPECT_EQ(failure->other_path(), to / "big.jpg");
    EXPECT_FALSE(fs::exists(to / "big.jpg"));
    EXPECT_TRUE(read_file(from / "big.jpg") == content);
}

// A volume that calls every name taken (smbnetfs cut "IMG?2.jpg" and each of its numbered
// names to one "IMG" that was there) ends the move after a bounded count of numbers with
// "exists", and loses nothing: a rename within one volume, and a copy taking its name.
TEST_F(MoveAcrossVolumes, NumberingEndsInAnErrorWhenEveryNameIsTaken)
{
    fs::create_directory(dir / "near");
    for (const auto& [call, target] :
         {std::pair{platform::Call::rename, dir / "near"}, std::pair{platform::Call::name, to}}) {
        make_file(from / "IMG.jpg", "img");
        HookGuard taken([call = call](platform::Call asked) { return asked == call ? EEXIST : 0; });
        try {
            move_file(from / "IMG.jpg", target / "IMG.jpg");
            ADD_FAILURE() << "every name was taken";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.reason(), std::errc::file_exists) << error.what();
        }
        EXPECT_EQ(read_file(from / "IMG.jpg"), "img");
        EXPECT_TRUE(fs::is_empty(target)) << testing::PrintToString(names_in(target));
    }
}

TEST_F(MoveAcrossVolumes, ASourceThatCannotBeDeletedIsKeptAndTheCopyRemoved)
{
    // The ordinary user can read the file but not delete it from its folder.
    SKIP_UNLESS(AsOrdinaryUser::available(why));
    make_file(from / "photo.jpg", "photo");
    give_to_ordinary_user(to);
    make_read_only_for_ordinary_user(from);
    const auto failure = failure_as_ordinary_user([&] { move_file(from / "photo.jpg", to / "photo.jpg"); });
    fs::permissions(from, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(failure) << "deleting the source should have been refused";
    EXPECT_EQ(failure->reason(), std::errc::permission_denied);
    EXPECT_EQ(failure->path(), from / "photo.jpg");
    EXPECT_EQ(read_file(from / "photo.jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(to));
}

// As root a copy keeps its owner; where the owner or group cannot be kept, a setuid or
// setgid program loses those bits rather than running as whoever moved it.
TEST_F(MoveAcrossVolumes, ACopyKeepsItsOwnerOrLosesItsSetuidAndSetgidBits)
{
    if (!running_as_root())
        GTEST_SKIP() << "owners are given away by root only";
    std::string why;
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    const Owner nobody = ordinary_user_in_a_foreign_group();
    struct Row {
        const char* name;
        Owner owner;
        unsigned mode;
        bool as_ordinary_user;
        unsigned mode_after;
    };
    const Row rows[] = {
        {"moved by root", {nobody.user, nobody.user}, 04755, false, 04755},
        {"moved by its owner, who is not in its group", nobody, 06755, true, 0755},
    };
    give_to_ordinary_user(from);
    give_to_ordinary_user(to);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_file(from / "tool", "#!/bin/sh\n");
        ASSERT_TRUE(set_owner(from / "tool", row.owner, why)) << why;
        fs::permissions(from / "tool", fs::perms(row.mode));
        if (row.as_ordinary_user) {
            const auto failure = failure_as_ordinary_user([&] { move_file(from / "tool", to / "tool"); });
            ASSERT_FALSE(failure) << failure->what();
        } else {
            move_file(from / "tool", to / "tool");
        }
        EXPECT_FALSE(fs::exists(from / "tool"));
        EXPECT_EQ(facts_of(to / "tool").mode & 07777, row.mode_after);
        if (!row.as_ordinary_user) {
            EXPECT_EQ(owner_of(to / "tool"), row.owner);
        }
        fs::remove(to / "tool");
    }
}

// "Date created" in Explorer: a photo moved to a stick keeps the day it was taken.
TEST_F(MoveAcrossVolumes, ACopyKeepsItsCreationTime)
{
    std::string why;
    make_file(from / "photo.jpg", "photo");
    const std::int64_t created = 1'000'000'000'000'000'000;
    if (!set_creation_time(from / "photo.jpg", created, why))
        GTEST_SKIP() << why;
    move_file(from / "photo.jpg", to / "photo.jpg");
    EXPECT_FALSE(fs::exists(from / "photo.jpg"));
    EXPECT_EQ(creation_time(to / "photo.jpg"), created);
}

TEST_F(MoveAcrossVolumes, AFileWithHolesKeepsThem)
{
    std::string why;
    const std::uint64_t size = 64 << 20;
    const std::string data(4096, 'd');
    if (!make_sparse_file(from / "disk.img", size, 1 << 20, data, why))
        GTEST_SKIP() << why;
    move_file(from / "disk.img", to / "disk.img");
    EXPECT_FALSE(fs::exists(from / "disk.img"));
    const std::string copied = read_file(to / "disk.img");
    ASSERT_EQ(copied.size(), size);
    EXPECT_EQ(copied.substr(1 << 20, data.size()), data);
    EXPECT_EQ(copied.find_first_not_of('\0'), std::size_t{1} << 20);
    EXPECT_EQ(copied.find_last_not_of('\0'), (std::size_t{1} << 20) + data.size() - 1);
    EXPECT_LT(allocated_bytes(to / "disk.img"), std::uint64_t{1} << 20);
}

// The headless driver prints each box, and under it what the window shows under the box's
// details button: the files a check refused, the renamed files.
TEST(PrintedBoxes, TheDetailsFollowTheTextOneLineEach)
{
    struct Case {
        const char* name;
        std::function<void(MessageBoxes&)> show;
        std::string printed;
    };
    const Case cases[] = {
        {"plain error", [](MessageBoxes& boxes) { boxes.error_box("Error", "ไม่พบ"); }, "Error: ไม่พบ\n"},
        {"error with details",
         [](MessageBoxes& boxes) { boxes.error_box("Error", "ไม่รับชื่อไฟล์: มี 2 ไฟล์", "/s/a:b.jpg\n/s/c?.jpg"); },
         "Error: ไม่รับชื่อไฟล์: มี 2 ไฟล์\n/s/a:b.jpg\n/s/c?.jpg\n"},
        {"success with details",
         [](MessageBoxes& boxes) { boxes.info_box("Success", "เสร็จสิ้น!", "/s/a.jpg → A1/a (2).jpg\n"); },
         "Success: เสร็จสิ้น!\n/s/a.jpg → A1/a (2).jpg\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        PrintedBoxes boxes(out);
        c.show(boxes);
        EXPECT_EQ(out.str(), c.printed);
    }
}

} // namespace
