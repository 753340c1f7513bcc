// Moves to and from a home NAS, as people mount one: an SFTP server mounted with sshfs
// -o reconnect, and an SMB server mounted with smbnetfs. Both servers run on this machine's
// 127.0.0.1, or behind a link of their own (a network namespace joined to the client's by a
// shaped veth pair), started and stopped by the tests (tests/shares/serve.sh).
#include "mix.h"
#include "move_entry.h"
#include "message_boxes.h"
#include "platform.h"
#include "split.h"
#include "test_support.h"
#include "names_made_meanwhile.h"
#include "undo.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string success(int folder_count)
{
    return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์";
}
const std::string nothing_moved = "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม";

// Runs the serving script; its first line of output, or nothing (with the reason in `why`).
std::optional<std::string> serve(const std::string& arguments, std::string& why, bool& skipped)
{
    const std::string command = std::string(VLIRN_SHARE_SCRIPT) + " " + arguments + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) {
        why = "cannot run " + command;
        return std::nullopt;
    }
    std::string text;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), out))
        text += buffer.data();
    const int status = pclose(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = text.empty() ? command + " failed" : text;
        return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

// A share served from `exported` (a folder that the server's user, `nobody`, is given), and
// mounted; stopped and unmounted with the handle.
class Share {
public:
    // With `rate` (tc's form: "100mbit"), the server is behind a link shaped at that rate each way.
    static std::unique_ptr<Share> start(const std::string& kind, const fs::path& exported, std::string& why,
                                        bool& skipped, const std::string& rate = "")
    {
        auto share = std::unique_ptr<Share>(new Share());
        const auto path =
            serve("start " + kind + " '" + share->work_.path().string() + "' '" + exported.string() + "' " + rate, why,
                  skipped);
        if (!path)
            return nullptr;
        share->path_ = *path;
        share->started_ = true;
        return share;
    }
    ~Share()
    {
        if (started_) {
            std::string why;
            bool skipped;
            serve("stop '" + work_.path().string() + "'", why, skipped);
        }
    }
    const fs::path& path() const { return path_; }
    // The server stops, and starts again `seconds` later.
    bool outage(double seconds, std::string& why)
    {
        bool skipped;
        return serve("outage '" + work_.path().string() + "' " + std::to_string(seconds), why, skipped).has_value();
    }

private:
    Share() = default;
    TempDir work_;
    fs::path path_;
    bool started_ = false;
};

// `count` files of `size` bytes, each of its own bytes, named IMG_<1000 + i>.JPG.
std::size_t temporaries_in(const fs::path& folder)
{
    std::size_t count = 0;
    for (const std::string& name : files_below(folder))
        count += name.find(".vlirn-") != std::string::npos;
    return count;
}

bool holds_a_temporary(const fs::path& folder)
{
    return temporaries_in(folder) > 0;
}

// Nothing lost: each photo whole in the source or below `moved_to` (a run killed after a
// copy took its name and before its original went leaves both), and no file below
// `moved_to` under a real name that is not one of them whole.
void expect_nothing_lost(const std::map<std::string, std::string>& photos, const fs::path& source,
                         const fs::path& moved_to)
{
    std::map<std::string, int> found;
    std::map<std::string, std::string> by_content;
    for (const auto& [name, bytes] : photos)
        by_content[bytes] = name;
    const auto count = [&](const fs::path& folder) {
        for (const std::string& relative : files_below(folder)) {
            if (fs::path(relative).filename().string().starts_with(".vlirn-"))
                continue;
            const auto photo = by_content.find(read_file(folder / relative));
            if (photo == by_content.end())
                ADD_FAILURE() << (folder / relative) << " is not any photo whole";
            else
                ++found[photo->second];
        }
    };
    if (fs::exists(source))
        count(source);
    if (fs::exists(moved_to))
        count(moved_to);
    for (const auto& [name, bytes] : photos)
        EXPECT_GE(found[name], 1) << name << " is lost";
}

class Shares : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "export");
        std::string why;
        bool skipped = false;
        share = Share::start(GetParam(), dir / "export", why, skipped);
        if (!share && skipped)
            GTEST_SKIP() << why;
        ASSERT_TRUE(share) << why;
    }
    TempDir dir;
    std::unique_ptr<Share> share;
};

// A Mix of a tree whose folders hold the same names goes onto the share, and a Split brings
// the files back: every one whole, once, under the names asked; no temporary left anywhere.
TEST_P(Shares, FilesGoThereAndBackWhole)
{
    for (int folder = 0; folder < 3; ++folder)
        make_random_photos(dir / "tree" / ("cam" + std::to_string(folder)), 4, 200'000 + folder, folder);
    make_file(dir / "tree" / "film.mp4", std::string(6 << 20, 'f'));
    const std::multiset<std::string> before = inventory(dir / "tree");
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "tree", share->path(), boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    EXPECT_FALSE(fs::exists(dir / "tree"));
    const std::vector<std::string> made = names_in(dir / "export");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(inventory(dir / "export"), before);
    const std::vector<std::string> names = names_in(dir / "export" / made[0]);
    for (const char* name : {"IMG_1000.JPG", "IMG_1000 (2).JPG", "IMG_1000 (3).JPG", "film.mp4"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_FALSE(holds_a_temporary(dir / "export"));

    boxes.shown.clear();
    split_images_to_folders(share->path() / made[0], dir / "back", 5, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(3)}}));
    EXPECT_EQ(inventory(dir / "back"), before);
    EXPECT_TRUE(fs::is_empty(dir / "export" / made[0]));
    EXPECT_FALSE(holds_a_temporary(dir / "back"));
}

// A Mix onto the share is taken back whole: the share lists its files under numbers that are
// not those it gives when they are looked at, so a file at the run's place and name there is
// the one the run put there.
TEST_P(Shares, AMixOntoTheShareIsTakenBack)
{
    for (int folder = 0; folder < 2; ++folder)
        make_random_photos(dir / "tree" / ("cam" + std::to_string(folder)), 3, 100'000 + folder, folder);
    const auto before = contents_below(dir / "tree");
    RecordingBoxes boxes;
    UndoRecord record;
    combine_images_to_single_folder(dir / "tree", share->path(), boxes, platform::local_today, no_progress(), &record);
    ASSERT_EQ(boxes.shown.size(), 1u);
    ASSERT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    undo_run(record, boxes);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 6 ไฟล์"}));
    EXPECT_EQ(contents_below(dir / "tree"), before);
    EXPECT_TRUE(fs::is_empty(dir / "export"));
}

// Another computer empties the share; the same files moved there again at once take their
// names, though the mount's own cache (sshfs keeps what it saw for 20 s) still shows them.
TEST_P(Shares, NamesRemovedOnTheServerMeanwhileAreFreeAgain)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "again");
        for (int folder = 0; folder < 2; ++folder)
            make_random_photos(dir / "tree" / ("cam" + std::to_string(folder)), 3, 1000 + folder, folder);
        const std::multiset<std::string> before = inventory(dir / "tree");
        RecordingBoxes boxes;
        combine_images_to_single_folder(dir / "tree", share->path(), boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
        EXPECT_FALSE(fs::exists(dir / "tree"));
        EXPECT_EQ(inventory(dir / "export"), before);
        for (const auto& entry : fs::directory_iterator(dir / "export"))
            fs::remove_all(entry.path()); // on the server, past the mount
    }
}

// On the share, whose client may have no rename that refuses a taken name, names another
// program makes through the mount meanwhile are never replaced, by a Split within the share
// (renames) as by one onto it (copies).
TEST_P(Shares, NamesAnotherProgramMakesDuringASplitAreNeverReplaced)
{
    const struct {
        const char* name;
        bool copies, at_start;
    } cases[] = {
        {"renames, once the names were read", false, true},
        {"renames, the names never read before", false, false},
        {"copies, once the names were read", true, true},
        {"copies, the names never read before", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(share->path() / "out");
        split_while_another_program_names((c.copies ? dir.path() : share->path()) / "photos", share->path() / "out",
                                          c.copies, c.at_start, false);
    }
}

// The copy keeps its source's times: they are set after the read-back, which over SFTP reads
// the file on the server and would otherwise leave the time of the check as its access time.
// So do its permission bits, those the process's umask would take from a new file too: the
// copy is made with them, and is given them when it was made otherwise.
TEST_P(Shares, ACopyKeepsItsTimesAfterBeingReadBack)
{
    if (GetParam() == "smb")
        GTEST_SKIP() << "smbnetfs keeps no times";
    const std::int64_t second = 1'000'000'000, accessed = 1'577'836'800 * second, modified = 1'577'836'900 * second;
    const std::pair<const char*, unsigned> files[] = {{"a.jpg", 0644}, {"private.jpg", 0600}, {"shared.jpg", 0666}};
    for (const auto& [name, mode] : files) {
        make_file(dir / "photos" / name, std::string(300'000, 'a'));
        fs::permissions(dir / "photos" / name, fs::perms(mode));
        set_times(dir / "photos" / name, accessed, modified);
    }
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", share->path(), 50, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    for (const auto& [name, mode] : files) {
        SCOPED_TRACE(name);
        const FileFacts facts = facts_of(dir / "export" / "A3" / name);
        EXPECT_EQ(facts.accessed_ns / second, accessed / second);
        EXPECT_EQ(facts.modified_ns / second, modified / second);
        EXPECT_EQ(facts.mode, mode);
    }
}

// A name given is a name kept. Over SFTP every name arrives as it was. smbnetfs refuses what
// Windows refuses, and reads "%41" in a name as "A" without a word: the check before moving
// finds both. A move that is not checked first meets the changed name in the listing after
// naming: refused, its file where it was, and no file under a changed name.
TEST_P(Shares, ANameArrivesAsItWasOrIsRefused)
{
    const std::vector<std::string> windows_refuses = {"x?.png", "a:b.jpg", "IMG?1.jpg", "IMG?2.jpg", "star*.jpg"};
    const std::vector<std::string> changed_by_smbnetfs = {"pct%41.jpg", "Photo%201.jpg"};
    for (const std::string& name : windows_refuses)
        make_file(dir / "odd" / name, name);
    for (const std::string& name : changed_by_smbnetfs)
        make_file(dir / "percent" / name, name);
    make_file(dir / "percent" / "plain.jpg", "plain");
    RecordingBoxes boxes;
    if (GetParam() == "sftp") {
        split_images_to_folders(dir / "odd", share->path() / "odd", 50, boxes);
        split_images_to_folders(dir / "percent", share->path() / "percent", 50, boxes);
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}, {"info", "Success", success(1)}}));
        std::vector<std::string> expected = windows_refuses;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir / "export" / "odd" / "A5"), expected);
        EXPECT_EQ(names_in(dir / "export" / "percent" / "A3"),
                  (std::vector<std::string>{"Photo%201.jpg", "pct%41.jpg", "plain.jpg"}));
        return;
    }
    split_images_to_folders(dir / "odd", share->path() / "odd", 50, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.starts_with("ไดรฟ์ปลายทางไม่รับชื่อไฟล์ที่มีอักขระ ")) << boxes.shown[0].text;
    EXPECT_NE(boxes.shown[0].text.find(": มี 5 ไฟล์\n"), std::string::npos) << boxes.shown[0].text;
    EXPECT_TRUE(boxes.shown[0].text.ends_with(nothing_moved));
    EXPECT_EQ(names_in(dir / "odd").size(), windows_refuses.size());
    EXPECT_TRUE(fs::is_empty(dir / "export" / "odd"));

    // The probe with "%41" shows the share reading escapes: those names are refused before
    // anything moves, and named.
    boxes.shown.clear();
    split_images_to_folders(dir / "percent", share->path() / "percent", 50, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("(เช่น %41 กลายเป็น A): มี 2 ไฟล์\n"), std::string::npos) << boxes.shown[0].text;
    EXPECT_TRUE(boxes.shown[0].text.ends_with(nothing_moved));
    for (const std::string& name : changed_by_smbnetfs)
        EXPECT_NE(boxes.shown[0].details.find(name), std::string::npos) << boxes.shown[0].details;
    EXPECT_EQ(boxes.shown[0].details.find("plain.jpg"), std::string::npos) << boxes.shown[0].details;
    EXPECT_EQ(names_in(dir / "percent").size(), 3u);
    EXPECT_TRUE(files_below(dir / "export").empty()) << testing::PrintToString(files_below(dir / "export"));

    // A single file's move asks no check before it; the changed name is met after naming all
    // the same: refused, the file where it was, nothing under a changed name.
    fs::create_directories(share->path() / "percent");
    for (const std::string& name : changed_by_smbnetfs) {
        try {
            move_file(dir / "percent" / name, share->path() / "percent" / name);
            ADD_FAILURE() << name << ": a name changed by the share went unnoticed";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.reason(), std::make_error_code(std::errc::illegal_byte_sequence)) << error.what();
        }
        EXPECT_EQ(read_file(dir / "percent" / name), name);
    }
    EXPECT_TRUE(files_below(dir / "export").empty()) << testing::PrintToString(files_below(dir / "export"));
}

// A Split killed part way, and one that meets the server gone for two seconds, lose nothing;
// the next run moves the rest.
TEST_P(Shares, AKillAndAnOutageLoseNothingAndTheNextRunFinishes)
{
    const auto photos = make_random_photos(dir / "photos", 24, 1 << 20);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        RecordingBoxes boxes;
        try {
            split_images_to_folders(dir / "photos", share->path() / "out", 10, boxes);
        } catch (...) { }
        _exit(0);
    }
    // Killed once a few files are on the share, and one is being copied.
    for (int waited = 0; waited < 2000; ++waited) {
        if (files_below(dir / "export").size() >= 4 && holds_a_temporary(dir / "export"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    expect_nothing_lost(photos, dir / "photos", dir / "export" / "out");
    std::cout << "[ LEFT     ] " << temporaries_in(dir / "export") << " temporaries after the kill\n";

    std::string why;
    std::thread outage([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(share->outage(2, why)) << why;
    });
    RecordingBoxes boxes;
    try {
        split_images_to_folders(dir / "photos", share->path() / "out", 10, boxes);
    } catch (const FolderOperationError& error) {
        std::cout << "[ OUTAGE   ] " << error.what() << '\n';
    }
    outage.join();
    expect_nothing_lost(photos, dir / "photos", dir / "export" / "out");

    std::cout << "[ LEFT     ] " << temporaries_in(dir / "export") << " temporaries after the outage\n";

    // The share is back: what is left goes.
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && !fs::exists(share->path() / "out", ec); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    boxes.shown.clear();
    split_images_to_folders(dir / "photos", share->path() / "out", 10, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    EXPECT_TRUE(fs::is_empty(dir / "photos"));
    expect_nothing_lost(photos, dir / "photos", dir / "export" / "out");
    // The temporaries the kill and the outage left were the program's own, of no running run:
    // the run that wrote into their folders removed them.
    EXPECT_FALSE(holds_a_temporary(dir / "export")) << testing::PrintToString(files_below(dir / "export"));
}

INSTANTIATE_TEST_SUITE_P(SftpAndSmb, Shares, ::testing::Values("sftp", "smb"));

// Each photo's count in `source` and below `moved_to`, by its bytes.
std::map<std::string, int> places_of(const std::map<std::string, std::string>& photos, const fs::path& source,
                                     const fs::path& moved_to)
{
    std::map<std::string, std::string> by_content;
    for (const auto& [name, bytes] : photos)
        by_content[bytes] = name;
    std::map<std::string, int> found;
    for (const fs::path& folder : {source, moved_to}) {
        if (!fs::exists(folder))
            continue;
        for (const std::string& relative : files_below(folder)) {
            const auto photo = by_content.find(read_file(folder / relative));
            if (photo != by_content.end())
                ++found[photo->second];
        }
    }
    return found;
}

// The same shares behind a link as a home NAS has one: the server in a network namespace of
// its own, joined to the client's by a veth pair shaped to 100 Mbit/s each way (tbf), so that
// writing and reading back each have a direction of the wire.
class SharesBehindALink : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "export");
        std::string why;
        bool skipped = false;
        share = Share::start(GetParam(), dir / "export", why, skipped, "100mbit");
        if (!share && skipped)
            GTEST_SKIP() << why;
        ASSERT_TRUE(share) << why;
    }
    TempDir dir;
    std::unique_ptr<Share> share;
};

// A Mix onto the share and a Mix of what arrived back to this machine: every file whole, once,
// nothing left where it was, no temporary anywhere.
TEST_P(SharesBehindALink, AMixGoesThereAndBackWhole)
{
    for (int folder = 0; folder < 3; ++folder)
        make_random_photos(dir / "tree" / ("cam" + std::to_string(folder)), 5, 150'000 + folder, folder);
    make_file(dir / "tree" / "film.mp4", std::string(2 << 20, 'f'));
    const std::multiset<std::string> before = inventory(dir / "tree");
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "tree", share->path() / "there", boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(inventory(dir / "export"), before);
    EXPECT_EQ(files_below(dir / "export").size(), 16u);
    EXPECT_FALSE(holds_a_temporary(dir / "export"));

    boxes.shown.clear();
    combine_images_to_single_folder(share->path() / "there", dir / "back", boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    EXPECT_EQ(inventory(dir / "back"), before);
    EXPECT_TRUE(files_below(dir / "export").empty()) << testing::PrintToString(files_below(dir / "export"));
    EXPECT_FALSE(holds_a_temporary(dir / "back"));
}

// A stop asked while the first batch is read back (and, where reading back and writing overlap,
// the next one written): the run ends with every photo whole in exactly one place, and the
// next run moves the rest and leaves no temporary behind.
TEST_P(SharesBehindALink, AStopWhileABatchIsReadBackLosesNothing)
{
    // More files than a first batch takes (64), so that others are under way when it is read back.
    const auto photos = make_random_photos(dir / "photos", 100, 40'000);
    struct StopAtReadBack : Progress {
        bool asked = false;
        void checking(bool under_way) override { asked = asked || under_way; }
        bool stop_asked() override { return asked; }
    } progress;
    RecordingBoxes boxes;
    EXPECT_THROW(split_images_to_folders(dir / "photos", share->path() / "out", 1000, boxes, progress), RunStopped);
    EXPECT_TRUE(progress.asked);
    EXPECT_TRUE(boxes.shown.empty());
    const std::size_t left = names_in(dir / "photos").size();
    EXPECT_GT(left, 0u) << "the stop came after the last batch";
    EXPECT_LT(left, photos.size()) << "the first batch did not move";
    for (const auto& [name, count] : places_of(photos, dir / "photos", dir / "export"))
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(places_of(photos, dir / "photos", dir / "export").size(), photos.size());

    split_images_to_folders(dir / "photos", share->path() / "out", 1000, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    EXPECT_TRUE(fs::is_empty(dir / "photos"));
    for (const auto& [name, count] : places_of(photos, dir / "photos", dir / "export"))
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(files_below(dir / "export").size(), photos.size()) << testing::PrintToString(files_below(dir / "export"));
    EXPECT_FALSE(holds_a_temporary(dir / "export"));
}

// Names with "%41": kept over SFTP; over SMB through smbnetfs, which reads them as "A", refused
// before anything moves, whatever the link.
TEST_P(SharesBehindALink, AnEscapeInANameArrivesAsItWasOrIsRefusedFirst)
{
    make_file(dir / "percent" / "pct%41.jpg", "escaped");
    make_file(dir / "percent" / "plain.jpg", "plain");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "percent", share->path() / "percent", 50, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    if (GetParam() == "sftp") {
        EXPECT_EQ(boxes.shown[0], (Box{"info", "Success", success(1)}));
        EXPECT_EQ(names_in(dir / "export" / "percent" / "A2"), (std::vector<std::string>{"pct%41.jpg", "plain.jpg"}));
        EXPECT_EQ(read_file(dir / "export" / "percent" / "A2" / "pct%41.jpg"), "escaped");
        return;
    }
    EXPECT_NE(boxes.shown[0].text.find("(เช่น %41 กลายเป็น A): มี 1 ไฟล์\n"), std::string::npos) << boxes.shown[0].text;
    EXPECT_TRUE(boxes.shown[0].text.ends_with(nothing_moved));
    EXPECT_NE(boxes.shown[0].details.find("pct%41.jpg"), std::string::npos) << boxes.shown[0].details;
    EXPECT_EQ(names_in(dir / "percent"), (std::vector<std::string>{"pct%41.jpg", "plain.jpg"}));
    EXPECT_TRUE(files_below(dir / "export").empty()) << testing::PrintToString(files_below(dir / "export"));
}

INSTANTIATE_TEST_SUITE_P(SftpAndSmb, SharesBehindALink, ::testing::Values("sftp", "smb"));

// A NAS writes as its own user, who may not use the blocks its disk keeps back for root: the
// check before moving counts what that user has, not what root would.
TEST(ShareRoom, TheCheckCountsWhatTheServersUserMayWrite)
{
    TempDir dir, disk_folder;
    std::string why;
    const auto disk = Volume::mount("ext4", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    fs::create_directory(disk->path() / "export");
    bool skipped = false;
    const auto share = Share::start("sftp", disk->path() / "export", why, skipped);
    if (!share && skipped)
        GTEST_SKIP() << why;
    ASSERT_TRUE(share) << why;
    struct statvfs space;
    ASSERT_EQ(statvfs(share->path().c_str(), &space), 0);
    const std::uint64_t available = space.f_bavail * space.f_frsize, free = space.f_bfree * space.f_frsize;
    ASSERT_GT(free, available + (3 << 20)) << "the disk keeps too little back for root";
    // Files that fit in what root could write, not in what the server's user may.
    const std::uint64_t size = 1 << 20;
    const int count = static_cast<int>((available + (free - available) / 2) / size);
    make_random_photos(dir / "photos", count, size);
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", share->path() / "out", 1000, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.starts_with("พื้นที่ว่างในไดรฟ์ปลายทางไม่พอ: ")) << boxes.shown[0].text;
    EXPECT_TRUE(boxes.shown[0].text.ends_with(nothing_moved));
    EXPECT_EQ(names_in(dir / "photos").size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(files_below(disk->path() / "export").empty());
}

} // namespace
