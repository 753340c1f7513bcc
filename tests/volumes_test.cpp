// Moves to and from other file systems as people meet them: a second disk (ext4), and USB
// sticks and camera cards (exFAT and FAT32, through FUSE). Each volume is a real image,
// mounted by the test when it runs as root.
#include "platform.h"
#include "mix.h"
#include "move_entry.h"
#include "split.h"
#include "test_support.h"
#include "names_made_meanwhile.h"
#include "undo.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <chrono>
#include <iostream>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif

namespace {

std::string success(int folder_count)
{
    return "เสร็จสิ้น! แยกภาพเป็น " + std::to_string(folder_count) + " โฟลเดอร์";
}

bool holds_a_temporary(const fs::path& folder)
{
    for (const std::string& name : files_below(folder))
        if (name.find(".vlirn-") != std::string::npos)
            return true;
    return false;
}

TEST(Volumes, AttributesAndTheAclTravelToADiskAndAreLeftQuietlyByACard)
{
    TempDir dir;
    std::string why;
    make_file(dir / "photos" / "a.jpg", "a");
    if (!set_attribute(dir / "photos" / "a.jpg", "user.xdg.tags", "holiday", why) ||
        !set_attribute(dir / "photos" / "a.jpg", "system.posix_acl_access", access_acl(4), why))
        GTEST_SKIP() << why;
    const std::string acl = attribute(dir / "photos" / "a.jpg", "system.posix_acl_access").value();
    TempDir disk_folder, card_folder;
    const auto disk = Volume::mount("ext4", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", disk->path() / "out", 50, boxes);
    const fs::path moved = disk->path() / "out" / "A1" / "a.jpg";
    EXPECT_EQ(read_file(moved), "a");
    EXPECT_EQ(attribute(moved, "user.xdg.tags"), "holiday");
    EXPECT_EQ(attribute(moved, "system.posix_acl_access"), acl);
    EXPECT_TRUE(fs::is_empty(dir / "photos"));

    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    make_file(dir / "photos" / "b.jpg", "b");
    ASSERT_TRUE(set_attribute(dir / "photos" / "b.jpg", "user.xdg.tags", "holiday", why)) << why;
    split_images_to_folders(dir / "photos", card->path(), 50, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
    EXPECT_EQ(read_file(card->path() / "A1" / "b.jpg"), "b");
    EXPECT_FALSE(fs::exists(dir / "photos" / "b.jpg"));
}

// A drive that counts a name in UTF-16 units holds a name of 100 Thai letters (304 bytes,
// 104 units): numbered there, it keeps every letter, as the drive takes it whole, and is
// shortened only past the drive's own 255 units.
TEST(Volumes, ANumberedNameOnACardIsShortenedOnlyPastTheCardsOwnLimit)
{
    TempDir card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    std::string thai;
    for (int i = 0; i < 100; ++i)
        thai += "\u0e01"; // ก
    const struct {
        std::string stem;
        std::string numbered; // in A1 after the second Split
    } cases[] = {
        {thai, thai + " (2).jpg"},
        // 250 letters: with " (2).jpg" past 255 units, its stem gives up three letters.
        {std::string(250, 'x'), std::string(247, 'x') + " (2).jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbered.substr(0, 12));
        const fs::path photos = card->path() / "photos", out = card->path() / "out";
        RecordingBoxes boxes;
        for (const char* content : {"first", "second"}) {
            make_file(photos / (c.stem + ".jpg"), content);
            split_images_to_folders(photos, out, 50, boxes);
            EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
        }
        EXPECT_EQ(names_in(out / "A1"), (std::vector<std::string>{c.numbered, c.stem + ".jpg"})); // " (" before "."
        EXPECT_EQ(read_file(out / "A1" / (c.stem + ".jpg")), "first");
        EXPECT_EQ(read_file(out / "A1" / c.numbered), "second");
        fs::remove_all(out);
        fs::remove_all(photos);
    }
}

class Card : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::string why;
        card = Volume::mount(GetParam(), card_folder.path(), why);
        if (!card)
            GTEST_SKIP() << why;
    }
    TempDir dir, card_folder;
    std::unique_ptr<Volume> card;
};

TEST_P(Card, TakesCopiesWholeWithTheirTimesAndRenamesWithinItself)
{
    const std::int64_t second = 1'000'000'000, written = 1'577'836'802 * second; // an even second: FAT keeps two
    for (int i = 0; i < 5; ++i) {
        make_file(dir / "photos" / ("p" + std::to_string(i) + ".jpg"), std::string(100'000 + i, char('a' + i)));
        set_times(dir / "photos" / ("p" + std::to_string(i) + ".jpg"), written, written);
    }
    const auto before = contents_below(dir / "photos");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", card->path() / "out", 2, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(3)}}));
    std::string why;
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_EQ(names_in(card->path() / "out"), (std::vector<std::string>{"A2", "B2", "C1"}));
    EXPECT_EQ(contents_below(card->path() / "out"), before);
    // fusefat keeps no times at all (every file shows the time it is looked at); exFAT does.
    for (const std::string& name : files_below(card->path() / "out")) {
        if (GetParam() == "exfat") {
            EXPECT_EQ(facts_of(card->path() / "out" / name).modified_ns, written) << name;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "photos"));
    EXPECT_FALSE(holds_a_temporary(card->path()));

    // Within the card every move is a rename: a copy would be refused here.
    HookGuard no_copies([](platform::Call call) { return call == platform::Call::copy ? EIO : 0; });
    split_images_to_folders(card->path() / "out" / "A2", card->path() / "again", 1, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(2)}));
    EXPECT_EQ(names_in(card->path() / "again"), (std::vector<std::string>{"A1", "B1"}));
    EXPECT_EQ(contents_below(card->path() / "again").size(), 2u);
}

TEST_P(Card, ANameTheCardRefusesAndAFileTooLargeEndTheRunAndLoseNothing)
{
    // A colon is known before the run and stops it there; fusefat also refuses DEL, which
    // nothing says in advance, and the copy's refusal ends the run.
    make_file(dir / "named" / "a:b.jpg", "colon");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "named", card->path(), 50, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].details, (dir / "named" / "a:b.jpg").string());
    EXPECT_EQ(read_file(dir / "named" / "a:b.jpg"), "colon");
    boxes.shown.clear();
    if (GetParam() == "fat32") {
        make_file(dir / "deleted" /
                      "a\x7f"
                      "b.jpg",
                  "del");
        try {
            split_images_to_folders(dir / "deleted", card->path(), 50, boxes);
            ADD_FAILURE() << "fusefat took a name with DEL";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.path(),
                      dir / "deleted" /
                          "a\x7f"
                          "b.jpg")
                << error.what();
        }
        EXPECT_EQ(read_file(dir / "deleted" /
                            "a\x7f"
                            "b.jpg"),
                  "del");
        EXPECT_TRUE(fs::is_empty(card->path() / "A1"));
    }

    // FAT32 holds no file of 4 GiB; a limit on this process's file size stands in for it.
    make_file(dir / "big" / "video.mp4", std::string(300'000, 'v'));
    std::string why;
    {
        const auto limit = FileSizeLimit::set(100'000, why);
        if (!limit)
            GTEST_SKIP() << why;
        EXPECT_THROW(split_images_to_folders(dir / "big", card->path(), 50, boxes), FolderOperationError);
    }
    EXPECT_EQ(read_file(dir / "big" / "video.mp4").size(), 300'000u);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(holds_a_temporary(card->path()));
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_FALSE(holds_a_temporary(card->path()));
}

// A FIFO the card cannot hold leaves no entry of its name (a run's check refuses it before
// anything moves; a move of it alone fails cleanly); setuid, setgid and sticky bits, which
// exFAT refuses, are dropped as permission bits are.
TEST_P(Card, WhatTheCardCannotHoldLeavesNothingAndBitsItRefusesAreDropped)
{
    std::string why;
    fs::create_directories(dir / "pipes");
    if (!make_fifo(dir / "pipes" / "pipe", 0644, why))
        GTEST_SKIP() << why;
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "pipes", card->path(), boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].details, (dir / "pipes" / "pipe").string() + " (FIFO)");
    EXPECT_TRUE(is_a_fifo(dir / "pipes" / "pipe"));
    EXPECT_TRUE(names_in(card->path()).empty());
    boxes.shown.clear();
    EXPECT_THROW(move_file(dir / "pipes" / "pipe", card->path() / "pipe"), FolderOperationError);
    EXPECT_TRUE(is_a_fifo(dir / "pipes" / "pipe"));
    EXPECT_TRUE(names_in(card->path()).empty());

    make_file(dir / "tools" / "setuid", "u");
    make_file(dir / "tools" / "shared", "t");
    fs::permissions(dir / "tools" / "setuid", fs::perms(04755));
    fs::permissions(dir / "tools" / "shared", fs::perms(01777));
    split_images_to_folders(dir / "tools", card->path() / "tools", 50, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
    EXPECT_EQ(contents_below(card->path() / "tools"), (std::vector<std::string>{"t", "u"}));
    EXPECT_TRUE(fs::is_empty(dir / "tools"));
}

// A driver may answer a file's flush without writing anything; the original goes only once
// its copy has reached the card's device.
TEST_P(Card, AnOriginalGoesOnlyOnceItsCopyHasReachedTheDevice)
{
    const std::uint64_t size = 4 << 20;
    make_file(dir / "photos" / "big.jpg", std::string(size, 'b'));
    const std::optional<std::uint64_t> before = card->sectors_written();
    if (!before)
        GTEST_SKIP() << "this card's device counts no writes";
    std::optional<std::uint64_t> at_delete;
    HookGuard hook([&](platform::Call call) {
        if (call == platform::Call::unlink && !at_delete)
            at_delete = card->sectors_written();
        return 0;
    });
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", card->path(), 50, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
    ASSERT_TRUE(at_delete);
    EXPECT_GE(*at_delete - *before, size / 512);
}

// A card used as the source and pulled out right after the run, without ejecting it: the
// deletions of the originals must be on its device by the time the last box shows.
TEST_P(Card, DeletionsOnTheSourceCardReachItsDeviceBeforeTheRunEnds)
{
    for (int i = 0; i < 8; ++i)
        make_file(card->path() / "photos" / ("p" + std::to_string(i) + ".jpg"), std::string(60'000, char('a' + i)));
    std::string why;
    ASSERT_TRUE(card->remount(why)) << why;
    const std::optional<std::uint64_t> before = card->sectors_written();
    if (!before)
        GTEST_SKIP() << "this card's device counts no writes";
    RecordingBoxes boxes;
    split_images_to_folders(card->path() / "photos", dir / "out", 50, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(1)}));
    EXPECT_GT(*card->sectors_written(), *before);
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_TRUE(fs::is_empty(card->path() / "photos"));
    EXPECT_EQ(contents_below(dir / "out").size(), 8u);
}

// A run killed while its copies wait under hidden names leaves them on the card. The next
// runs remove them (they belong to no running run) and never move one as a photo: a Mix of the
// card onto the disk, then the same Split again.
TEST_P(Card, TemporariesOfAKilledRunAreRemovedByTheNextAndNeverMovedAsPhotos)
{
    for (int i = 0; i < 6; ++i)
        make_file(dir / "photos" / ("p" + std::to_string(i) + ".jpg"), std::string(50'000 + i, char('a' + i)));
    const auto photos = contents_below(dir / "photos");
    std::string why;
    if (!killed_at(
            platform::Call::name,
            [&] {
                RecordingBoxes boxes;
                split_images_to_folders(dir / "photos", card->path() / "out", 3, boxes);
            },
            why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(card->remount(why)) << why;
    ASSERT_TRUE(holds_a_temporary(card->path())) << "the killed run left no temporary to try";
    EXPECT_EQ(contents_below(dir / "photos"), photos);

    RecordingBoxes boxes;
    combine_images_to_single_folder(card->path() / "out", dir / "back", boxes);
    EXPECT_EQ(boxes.shown.back().title, "Success");
    EXPECT_TRUE(files_below(dir / "back").empty()) << "a temporary was moved as a photo";
    EXPECT_FALSE(holds_a_temporary(card->path()));

    split_images_to_folders(dir / "photos", card->path() / "out", 3, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", success(2)}));
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_EQ(contents_below(card->path() / "out"), photos);
    EXPECT_FALSE(holds_a_temporary(card->path()));
}

// A cut on FAT may leave a temporary's 8.3 alias alone, which the next run removes and never
// moves as a photo; exFAT keeps no aliases, and a file of that shape there is the user's.
TEST_P(Card, AnAliasShapedNameIsTheProgramsOnFatAloneAndTheUsersElsewhere)
{
    const bool fat = GetParam() == "fat32";
    const fs::path photos = card->path() / "photos";
    for (const char* name : {"p1.jpg", "VLIRN-~4.PAR", "VLEE04~7.PAR"})
        make_file(photos / name, name);
    RecordingBoxes boxes;
    split_images_to_folders(photos, dir / "out", 3, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    const std::vector<std::string> moved = fat
        ? std::vector<std::string>{"A1/p1.jpg"}
        : std::vector<std::string>{"A3/VLEE04~7.PAR", "A3/VLIRN-~4.PAR", "A3/p1.jpg"};
    EXPECT_EQ(files_below(dir / "out"), moved);
    std::string why;
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_TRUE(files_below(photos).empty());
    if (!fat) {
        EXPECT_EQ(read_file(dir / "out" / "A3" / "VLIRN-~4.PAR"), "VLIRN-~4.PAR");
    }
}

// A run onto the card, and one within it, are taken back whole, the card taken out and put
// back in between or not: these drives give a file no number that outlasts a listing, and a
// file at the run's place and name is the one the run put there.
TEST_P(Card, UndoTakesBackRunsOntoTheCardAndWithinIt)
{
    for (const bool within : {false, true}) {
        for (const bool remounted : {false, true}) {
            SCOPED_TRACE(std::string(within ? "within the card" : "onto the card") +
                         (remounted ? ", taken out and put back" : ""));
            const fs::path photos = within ? card->path() / "photos" : dir / "photos";
            const fs::path out = card->path() / ("out" + std::to_string(within) + std::to_string(remounted));
            for (int i = 0; i < 5; ++i)
                make_file(photos / ("p" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
            const auto before = contents_below(photos);
            RecordingBoxes boxes;
            UndoRecord record;
            split_images_to_folders(photos, out, 2, boxes, no_progress(), &record);
            ASSERT_EQ(boxes.shown.back(), (Box{"info", "Success", success(3)}));
            std::string why;
            if (remounted) {
                ASSERT_TRUE(card->remount(why)) << why;
            }
            undo_run(record, boxes);
            EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 5 ไฟล์"}));
            EXPECT_EQ(contents_below(photos), before);
            EXPECT_FALSE(fs::exists(out));
            fs::remove_all(photos);
        }
    }
}

// A card pulled out during a Mix onto it, part way through a batch: an undo while it is still
// out does nothing and says the drive is gone, so that it can be tried again; once the card
// is back, the undo takes back what moved and takes the run's leftovers on the card with it:
// the copies beside their originals (each compared with it first) and the hidden temporaries.
TEST_P(Card, AnUndoAfterTheCardWasPulledOutPartWayTakesTheRunsLeftoversWithIt)
{
    using namespace std::chrono;
    const auto a_day = [] { return year_month_day{year{2024}, January, day{2}}; };
    // The first batch (64 files) settles; the card goes at the fifth call of a kind in the
    // second (the other 16).
    const struct {
        const char* when;
        platform::Call call;
        int copies, temporaries; // found on the card put back; -1: as many as its driver had written
    } cases[] = {
        {"inside a copy", platform::Call::write, 0, 5}, // four waiting for their names, one half made
        {"as the copies take their names", platform::Call::name, -1, -1},
        {"as the copies are read back", platform::Call::verify, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const fs::path photos = dir / "photos";
        fs::remove_all(photos);
        for (int i = 0; i < 80; ++i)
            make_file(photos / (i < 40 ? "a" : "b") / ("IMG_" + std::to_string(1000 + i) + ".JPG"),
                      std::string(3000 + i, char('a' + i % 26)) + std::to_string(i));
        const auto before = snapshot(photos);
        UndoRecord record;
        RecordingBoxes boxes;
        std::string why;
        bool out = false;
        {
            bool first_batch_done = false;
            int seen = 0;
            HookGuard hook([&](platform::Call call) {
                first_batch_done = first_batch_done || call == platform::Call::unlink;
                if (first_batch_done && call == c.call && ++seen == 5 && !out)
                    out = card->take_out(why);
                return 0;
            });
            EXPECT_THROW(
                combine_images_to_single_folder(photos, card->path() / "out", boxes, a_day, no_progress(), &record),
                FolderOperationError);
        }
        ASSERT_TRUE(out) << why;
        const std::size_t moved = record.moved_count();
        ASSERT_EQ(moved, 64u);
        // What the computer keeps: the photos not moved yet, every one as it was.
        const auto after_run = snapshot(photos);
        EXPECT_EQ(after_run.size() + moved, before.size()) << "folders: " << after_run.size();

        // Still out: nothing is done.
        try {
            undo_run(record, boxes);
            ADD_FAILURE() << "the undo went on without the card";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.reason(), drive_gone()) << error.what();
            EXPECT_EQ(error.path(), card->path());
        }
        EXPECT_EQ(snapshot(photos), after_run);

        // Back in: the run's copies and temporaries there are found, and go.
        ASSERT_TRUE(card->remount(why)) << why;
        const fs::path all = card->path() / "out" / "ALL_020124_A80";
        std::size_t copies = 0, temporaries = 0;
        for (const std::string& name : names_in(all)) {
            if (name.starts_with(".vlirn-"))
                ++temporaries;
            else if (!before.contains((name < "IMG_1040" ? "a/" : "b/") + name))
                ADD_FAILURE() << "a file the run did not copy: " << name;
            else if (fs::exists(photos / (name < "IMG_1040" ? "a" : "b") / name))
                ++copies;
        }
        if (c.copies >= 0) {
            EXPECT_EQ(copies, std::size_t(c.copies));
            EXPECT_EQ(temporaries, std::size_t(c.temporaries));
        } else {
            // Each of the batch's 16 is there, named or not yet; at most the four named before.
            EXPECT_EQ(copies + temporaries, 16u);
            EXPECT_LE(copies, 4u);
        }
        boxes.shown.clear();
        undo_run(record, boxes);
        std::string expected = "ย้ายกลับที่เดิมแล้ว " + std::to_string(moved) + " ไฟล์";
        if (copies != 0)
            expected += "\nลบสำเนา " + std::to_string(copies) + " ไฟล์ที่งานก่อนหน้าลบออกไม่ได้แล้ว";
        if (temporaries != 0)
            expected += "\nลบไฟล์ชั่วคราว " + std::to_string(temporaries) + " ไฟล์ที่งานก่อนหน้าทิ้งไว้แล้ว";
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", expected}}));
        EXPECT_EQ(snapshot(photos), before);
        ASSERT_TRUE(card->remount(why)) << why;
        EXPECT_EQ(files_below(card->path()), std::vector<std::string>{});
        fs::remove_all(card->path() / "out");
    }
}

INSTANTIATE_TEST_SUITE_P(ExfatAndFat32, Card, ::testing::Values("exfat", "fat32"));

// exFAT through FUSE keeps a file's times, to the second: an original on a card written over
// in place with the same size while its copy waits keeps its place with the edit, and the
// drive is not blamed, whether the edit comes before the read-back or as originals go.
TEST(FromACard, AnOriginalEditedInPlaceWithTheSameSizeKeepsItsPlace)
{
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    const fs::path photos = card->path() / "photos";
    for (const platform::Call when : {platform::Call::verify, platform::Call::unlink}) {
        SCOPED_TRACE(when == platform::Call::verify ? "before the read-back" : "as the originals go");
        fs::remove_all(photos);
        const std::int64_t taken = std::int64_t{1'577'836'801} * 1'000'000'000;
        for (int i = 1; i <= 5; ++i) {
            make_file(photos / ("f" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
            set_times(photos / ("f" + std::to_string(i) + ".jpg"), taken, taken);
        }
        bool edited = false;
        HookGuard hook([&](platform::Call call) {
            if (call == when && !edited) {
                edited = true;
                std::fstream(photos / "f3.jpg", std::ios::in | std::ios::out | std::ios::binary) << "PHOTO";
            }
            return 0;
        });
        const fs::path out = dir / (when == platform::Call::verify ? "first" : "second");
        RecordingBoxes boxes;
        try {
            split_images_to_folders(photos, out, 10, boxes);
            ADD_FAILURE() << "the edit went unnoticed";
        } catch (const FolderOperationError& error) {
            EXPECT_EQ(error.path(), photos / "f3.jpg");
            EXPECT_EQ(error.reason(), source_changed()) << error.what();
        }
        EXPECT_EQ(names_in(photos), std::vector<std::string>{"f3.jpg"});
        EXPECT_EQ(read_file(photos / "f3.jpg"), "PHOTO 3");
        EXPECT_EQ(names_in(out / "A5"), (std::vector<std::string>{"f1.jpg", "f2.jpg", "f4.jpg", "f5.jpg"}));
    }
}

// A disk taken out after a run onto it and put back in under another device number: undo
// knows its folders by their inode numbers and birth times, and takes the run back whole.
TEST(Volumes, UndoAfterTheDiskComesBackUnderAnotherDeviceNumber)
{
    TempDir dir, disk_folder;
    std::string why;
    const auto disk = Volume::mount("ext4", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    make_file(dir / "photos" / "p1.jpg", "one");
    make_file(dir / "photos" / "p2.jpg", "two");
    UndoRecord record;
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", disk->path() / "out", 50, boxes, no_progress(), &record);
    ASSERT_EQ(names_in(disk->path() / "out" / "A2"), (std::vector<std::string>{"p1.jpg", "p2.jpg"}));
    const auto device_of = [](const fs::path& path) {
        std::error_code ec;
        return platform::identity_of(platform::open_folder(path, ec), ec).device;
    };
    const auto before = device_of(disk->path());
    ASSERT_TRUE(disk->remount_elsewhere(why)) << why;
    ASSERT_NE(device_of(disk->path()), before);
    undo_run(record, boxes);
    EXPECT_EQ(boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 2 ไฟล์"}));
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"p1.jpg", "p2.jpg"}));
    EXPECT_EQ(read_file(dir / "photos" / "p2.jpg"), "two");
    EXPECT_FALSE(fs::exists(disk->path() / "out"));
}

// exFAT folds case beyond ASCII ("É.jpg" and "é.jpg" are one name there): a photo whose name
// the card holds in another case is numbered, as for "A.jpg" and "a.jpg", not refused.
TEST(Volumes, ANameTheCardHoldsInAnotherCaseBeyondAsciiIsNumbered)
{
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    make_file(card->path() / "A1" / "É.jpg", "there before");
    make_file(dir / "photos" / "é.jpg", "photo");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", card->path(), 50, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    EXPECT_EQ(names_in(card->path() / "A1"), (std::vector<std::string>{"É.jpg", "é (2).jpg"}));
    EXPECT_EQ(read_file(card->path() / "A1" / "é (2).jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(dir / "photos"));
}

// exFAT through FUSE has no rename that refuses a taken name: each name is looked up first, by
// a Split within the card (a rename a photo) as by a Split onto it (copies, named a batch at a
// time). Names another program makes in the group meanwhile are never replaced, in the case the
// photos have or in another.
TEST(Volumes, NamesAnotherProgramMakesOnACardDuringASplitAreNeverReplaced)
{
    const struct {
        const char* name;
        bool copies; // photos on another drive
        bool at_start; // every photo's "(2)" made before the first naming
        bool upper_case; // the names made in capitals
    } cases[] = {
        {"renames, once the names were read", false, true, false},
        {"renames, in another case", false, true, true},
        {"renames, the names never read before", false, false, false},
        {"copies, once the names were read", true, true, false},
        {"copies, in another case", true, true, true},
        {"copies, the names never read before", true, false, false},
    };
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card->path() / "out");
        split_while_another_program_names((c.copies ? dir.path() : card->path()) / "photos", card->path() / "out",
                                          c.copies, c.at_start, c.upper_case);
    }
}

// Copies beside their originals, as the run tells them.
class LeftCopies : public Progress {
public:
    void copy_left(const fs::path& original, const fs::path& copy) override
    {
        left.push_back(original.filename().string() + " " + copy.filename().string());
    }
    std::vector<std::string> left;
};

// A disk that turns read-only once the copies have their names (ext4 after an error it found,
// a failing stick): a copy read back is the photo, and keeps its place though its times cannot
// be given to it; copies that can no longer be removed, their originals kept, are told and
// recorded, and an undo once the disk takes writes again removes them.
TEST(ReadOnlyLater, ACopyReadBackStaysAndOneThatCannotBeRemovedIsToldAndUndone)
{
    const struct {
        const char* name;
        int fail_read_back; // the read-back that fails (0: none)
        std::vector<std::string> left_in_source, left;
        std::string undone;
    } cases[] = {
        {"every copy read back", 0, {}, {}, "ย้ายกลับที่เดิมแล้ว 3 ไฟล์"},
        {"a copy that cannot be read back",
         2,
         {"p1.jpg", "p2.jpg", "p3.jpg"},
         {"p1.jpg p1.jpg", "p2.jpg p2.jpg", "p3.jpg p3.jpg"},
         "ย้ายกลับที่เดิมแล้ว 0 ไฟล์\nลบสำเนา 3 ไฟล์ที่งานก่อนหน้าลบออกไม่ได้แล้ว"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, disk_folder;
        std::string why;
        const auto disk = Volume::mount("ext4", disk_folder.path(), why);
        if (!disk)
            GTEST_SKIP() << why;
        make_file(dir / "p1.jpg", "one");
        make_file(dir / "p2.jpg", "two");
        make_file(dir / "p3.jpg", "three");
        const auto before = snapshot(dir.path());
        int read_backs = 0;
        bool turned = false;
        UndoRecord record;
        LeftCopies progress;
        RecordingBoxes boxes;
        {
            HookGuard hook([&](platform::Call call) {
                if (call != platform::Call::verify)
                    return 0;
                if (++read_backs == 1)
                    turned = disk->turn_read_only(why);
                return read_backs == c.fail_read_back ? EIO : 0;
            });
            try {
                split_images_to_folders(dir.path(), disk->path() / "out", 10, boxes, progress, &record);
                EXPECT_EQ(c.fail_read_back, 0);
                EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
            } catch (const FolderOperationError& error) {
                EXPECT_NE(c.fail_read_back, 0) << error.what();
                EXPECT_EQ(error.step(), FailedStep::read_back_copy) << error.what();
            }
        }
        ASSERT_TRUE(turned) << why;
        EXPECT_EQ(names_in(dir.path()), c.left_in_source);
        std::sort(progress.left.begin(), progress.left.end());
        EXPECT_EQ(progress.left, c.left);
        std::vector<std::string> there;
        for (const std::string& name : names_in(disk->path() / "out" / "A3"))
            there.push_back(name + "=" + read_file(disk->path() / "out" / "A3" / name));
        EXPECT_EQ(there, (std::vector<std::string>{"p1.jpg=one", "p2.jpg=two", "p3.jpg=three"}));

        // Writable again (checked and mounted anew), the disk lets undo take everything back.
        ASSERT_TRUE(disk->remount(why)) << why;
        ASSERT_TRUE(record.changed());
        boxes.shown.clear();
        undo_run(record, boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.undone);
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_FALSE(fs::exists(disk->path() / "out"));
    }
}

// Cards that lie: each copy is read back from the drive before its original goes.

// `count` photos of `size` bytes, each of its own bytes (the first holding `marker`).
std::map<std::string, std::string> make_photos(const fs::path& folder, int count, std::size_t size,
                                               const std::string& marker = "")
{
    std::map<std::string, std::string> photos;
    std::mt19937_64 random(7);
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + at, &word, 8);
        }
        if (i == 0)
            for (std::size_t at = 0; at + marker.size() <= size && !marker.empty(); at += 4096)
                bytes.replace(at, marker.size(), marker);
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        make_file(folder / name, bytes);
        photos[name] = std::move(bytes);
    }
    return photos;
}

// Where each photo is whole now: in the source, or in a group folder on the card.
int photos_whole(const std::map<std::string, std::string>& photos, const fs::path& source, const Volume* card)
{
    int whole = 0;
    for (const auto& [name, bytes] : photos) {
        bool found = fs::exists(source / name) && read_file(source / name) == bytes;
        if (!found && card) {
            for (const std::string& group : names_in(card->path() / "out"))
                found = found ||
                    (fs::exists(card->path() / "out" / group / name) &&
                     read_file(card->path() / "out" / group / name) == bytes);
        }
        whole += found;
    }
    return whole;
}

TEST(FakeCards, OneSmallerThanItClaimsKeepsEveryOriginal)
{
    TempDir dir, card_folder;
    std::string why;
    auto card = Volume::fake_card(card_folder.path(), std::uint64_t{1} << 30, std::uint64_t{192} << 20, false, why);
    if (!card)
        GTEST_SKIP() << why;
    const auto photos = make_photos(dir / "photos", 120, 2 << 20);
    RecordingBoxes boxes;
    try {
        split_images_to_folders(dir / "photos", card->path() / "out", 50, boxes);
        ADD_FAILURE() << "240 MiB went onto 192 MiB without a word";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.reason(), copy_differs()) << error.what();
    }
    EXPECT_TRUE(boxes.shown.empty());
    const bool mounts = card->remount(why);
    EXPECT_EQ(photos_whole(photos, dir / "photos", mounts ? card.get() : nullptr), 120);
}

TEST(FakeCards, OneThatChangesWhatItReadsKeepsThatOriginal)
{
    TempDir dir, card_folder;
    std::string why;
    auto card = Volume::fake_card(card_folder.path(), std::uint64_t{256} << 20, std::uint64_t{256} << 20, true, why);
    if (!card)
        GTEST_SKIP() << why;
    const auto photos = make_photos(dir / "photos", 5, 1 << 20, "VLIRN-FLIP-ON-READ");
    RecordingBoxes boxes;
    try {
        split_images_to_folders(dir / "photos", card->path() / "out", 50, boxes);
        ADD_FAILURE() << "a copy that reads back differently went unnoticed";
    } catch (const FolderOperationError& error) {
        EXPECT_EQ(error.reason(), copy_differs()) << error.what();
        EXPECT_EQ(error.path(), dir / "photos" / "IMG_1000.JPG");
    }
    EXPECT_EQ(read_file(dir / "photos" / "IMG_1000.JPG"), photos.at("IMG_1000.JPG"));
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_EQ(photos_whole(photos, dir / "photos", card.get()), 5);
}

// ---- a slow stick --------------------------------------------------------------------------

// What a run has waiting for the drive: the bytes copied since the last batch was written
// out, at each batch and when the stop came; and how long the end of the run took after it.
struct BatchRecorder : Progress {
    void copied(std::uint64_t count) override { waiting += count; }
    void flushing(bool under_way) override
    {
        if (under_way) {
            batches.push_back(waiting);
            waiting = 0;
        }
    }
    bool stop_asked() override
    {
        if (!stop && batches.size() >= 2 && waiting >= stop_after) {
            stop = true;
            at_stop = waiting;
            asked = std::chrono::steady_clock::now();
        }
        return stop;
    }
    std::uint64_t stop_after = 0, waiting = 0, at_stop = 0;
    std::vector<std::uint64_t> batches;
    bool stop = false;
    std::chrono::steady_clock::time_point asked;
};

// On a stick that takes 10 MB/s, batches are sized to be written out in about two seconds:
// a stop, or the end of a run, waits that long, not the minute a 512 MiB batch would take.
TEST(SlowDrives, ABatchIsSizedToTheDrivesPaceSoThatAStopWaitsSeconds)
{
    TempDir dir, card_folder;
    std::string why;
    constexpr std::uint64_t rate = 10'000'000;
    auto card =
        Volume::fake_card(card_folder.path(), std::uint64_t{256} << 20, std::uint64_t{256} << 20, false, why, rate);
    if (!card)
        GTEST_SKIP() << why;
    const auto photos = make_photos(dir / "photos", 40, 2 << 20);
    RecordingBoxes boxes;
    BatchRecorder recorder;
    recorder.stop_after = 4 << 20;
    EXPECT_THROW(split_images_to_folders(dir / "photos", card->path() / "out", 50, boxes, recorder), RunStopped);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - recorder.asked).count();
    std::cout << "[ SLOW     ] batches (bytes):";
    for (const std::uint64_t bytes : recorder.batches)
        std::cout << ' ' << bytes;
    std::cout << "; the stop waited " << waited << " s for " << recorder.at_stop << " bytes\n";
    ASSERT_GE(recorder.batches.size(), 3u);
    // The first batch is small; each later one holds what the drive writes in about two
    // seconds (four at most), and so does what was waiting at the stop.
    EXPECT_LE(recorder.batches[0], std::uint64_t{16} << 20);
    for (std::size_t i = 1; i < recorder.batches.size(); ++i)
        EXPECT_LE(recorder.batches[i], 4 * rate) << "batch " << i;
    EXPECT_LE(recorder.waiting, 4 * rate);
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_TRUE(card->remount(why)) << why;
    EXPECT_EQ(photos_whole(photos, dir / "photos", card.get()), 40);
}

// ---- checks before anything moves --------------------------------------------------------

const std::string nothing_moved = "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม";

// A run that cannot fit ends before its first move, saying in numbers what it needs: the
// source is as it was, and no group or combined folder is made (the Split's destination
// folder itself is made first, as always).
TEST(BeforeMoving, NotEnoughFreeSpaceEndsTheRunBeforeAnythingMoves)
{
    TempDir dir;
    const fs::path tiny = dir / "tiny";
    fs::create_directory(tiny);
    std::string why;
    const auto disk = TinyDisk::mount(tiny, 2 << 20, why);
    if (!disk)
        GTEST_SKIP() << why;
    const auto photos = make_photos(dir / "photos", 5, 1 << 20);
    fs::create_directories(dir / "tree" / "cam");
    for (const auto& [name, bytes] : photos)
        make_file(dir / "tree" / "cam" / name, bytes);

    const std::string text = "พื้นที่ว่างในไดรฟ์ปลายทางไม่พอ: ต้องใช้ 5.1 MB แต่ว่างอยู่ 2 MB\n" + nothing_moved;
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", tiny / "out", 50, boxes);
    combine_images_to_single_folder(dir / "tree", tiny / "mixed", boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", text}, {"error", "Error", text}}));
    EXPECT_EQ(names_in(tiny), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs::is_empty(tiny / "out"));
    EXPECT_EQ(names_in(dir / "photos").size(), 5u);
    EXPECT_EQ(names_in(dir / "tree" / "cam").size(), 5u);

    // What fits goes.
    fs::remove_all(dir / "photos");
    make_photos(dir / "photos", 3, 500 << 10);
    boxes.shown.clear();
    split_images_to_folders(dir / "photos", tiny / "out", 50, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(1)}}));
    EXPECT_EQ(names_in(tiny / "out" / "A3").size(), 3u);
}

// A disk made with few inodes runs out of entries long before its space: the check counts
// the files and the group folders against what the volume can still make.
TEST(BeforeMoving, TooFewFreeEntriesEndTheRunBeforeAnythingMoves)
{
    TempDir dir;
    const fs::path tiny = dir / "tiny";
    fs::create_directory(tiny);
    std::string why;
#ifdef _WIN32
    GTEST_SKIP() << "no small file system can be mounted by a test on Windows";
#else
    const auto disk = TinyDisk::mount(tiny, 8 << 20, why, 40);
    if (!disk)
        GTEST_SKIP() << why;
    make_photos(dir / "photos", 120, 100);

    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", tiny / "out", 50, boxes);
    struct statvfs space { };
    ASSERT_EQ(statvfs(tiny.c_str(), &space), 0);
    const std::string text = "ไดรฟ์ปลายทางรับไฟล์และโฟลเดอร์ใหม่ได้อีกเพียง " + std::to_string(space.f_ffree) +
        " รายการ แต่ต้องใช้ 123 รายการ\n" + nothing_moved;
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"error", "Error", text}}));
    EXPECT_EQ(names_in(tiny), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs::is_empty(tiny / "out"));
    EXPECT_EQ(names_in(dir / "photos").size(), 120u);

    // What fits goes: 30 files in groups of 10 take 33 entries.
    fs::remove_all(dir / "photos");
    make_photos(dir / "photos", 30, 100);
    boxes.shown.clear();
    split_images_to_folders(dir / "photos", tiny / "out", 10, boxes);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", success(3)}}));
    EXPECT_EQ(names_in(tiny / "out"), (std::vector<std::string>{"A10", "B10", "C10"}));
#endif
}

// FAT32 (a stick, through FUSE) takes no file of 4 GiB or more and no name holding ":" and
// the like: the box says how many, and its details list them.
TEST(BeforeMoving, ACardRefusesTooLargeFilesAndNamesItCannotHold)
{
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("fat32", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    if (!make_sparse_file(dir / "photos" / "film.mp4", (std::uint64_t{9} << 29), 0, "film", why)) // 4.5 GiB
        GTEST_SKIP() << why;
    make_file(dir / "photos" / "12:30.jpg", "colon");
    make_file(dir / "photos" / "fine.jpg", "fine");
    RecordingBoxes boxes;
    split_images_to_folders(dir / "photos", card->path() / "out", 50, boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const Box& box = boxes.shown[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_NE(box.text.find("ไดรฟ์ปลายทาง (FAT) เก็บไฟล์ที่ใหญ่เกิน 4 GB ไม่ได้: มี 1 ไฟล์ที่ใหญ่เกิน\n"), std::string::npos)
        << box.text;
    EXPECT_NE(box.text.find("ไม่รับชื่อไฟล์ที่มีอักขระ \" * : < > ? \\ | หรืออักขระควบคุม หรือชื่อที่ลงท้ายด้วยช่องว่างหรือจุด: มี 1 ไฟล์\n"),
              std::string::npos)
        << box.text;
    EXPECT_TRUE(box.text.ends_with(nothing_moved)) << box.text;
    const std::string film = (dir / "photos" / "film.mp4").string() + " (4.5 GB)";
    const std::string colon = (dir / "photos" / "12:30.jpg").string();
    EXPECT_TRUE(box.details == film + "\n" + colon || box.details == colon + "\n" + film) << box.details;
    EXPECT_EQ(names_in(dir / "photos").size(), 3u);
    EXPECT_TRUE(fs::is_empty(card->path() / "out"));
}

// FAT32 through fusefat refuses every name beyond ASCII: found by a hidden probe before moving,
// a Thai name ends the run before anything moves, naming the file, on FAT32 alone.
TEST(BeforeMoving, ACardThatTakesOnlyAsciiNamesRefusesThaiNamesBeforeMoving)
{
    for (const std::string kind : {"fat32", "exfat"}) {
        SCOPED_TRACE(kind);
        TempDir dir, card_folder;
        std::string why;
        const auto card = Volume::mount(kind, card_folder.path(), why);
        if (!card)
            GTEST_SKIP() << why;
        make_file(dir / "photos" / "a.jpg", "a");
        make_file(dir / "photos" / "ทะเล.jpg", "sea");
        RecordingBoxes boxes;
        split_images_to_folders(dir / "photos", card->path(), 50, boxes);
        ASSERT_EQ(boxes.shown.size(), 1u);
        const Box& box = boxes.shown[0];
        if (kind == "exfat") {
            EXPECT_EQ(box, (Box{"info", "Success", success(1)}));
            EXPECT_EQ(names_in(card->path() / "A2"), (std::vector<std::string>{"a.jpg", "ทะเล.jpg"}));
            continue;
        }
        EXPECT_EQ(box.text,
                  "ไดรฟ์ปลายทาง (FAT) รับเฉพาะชื่อไฟล์ที่เป็นอักษรอังกฤษ ตัวเลข และเครื่องหมาย (ASCII) "
                  "ไม่รับชื่อภาษาไทยหรืออักขระอื่น: มี 1 ไฟล์\n" +
                      nothing_moved);
        EXPECT_EQ(box.details, (dir / "photos" / "ทะเล.jpg").string());
        EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"a.jpg", "ทะเล.jpg"}));
        EXPECT_TRUE(names_in(card->path()).empty()) << testing::PrintToString(names_in(card->path()));
    }
}

// A drive that does not say what it is (exFAT through FUSE, whose device an ordinary user may
// not read) is tried with hidden probe names, which leave nothing behind.
TEST(BeforeMoving, ADriveThatDoesNotSayWhatItIsIsTriedWithAHiddenName)
{
    std::string why;
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    TempDir dir, card_folder;
    const auto card = Volume::mount("exfat-ordinary-user", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    make_file(dir / "photos" / "a:b.jpg", "colon");
    make_file(dir / "photos" / "ok.jpg", "ok");
    for (const fs::path& path : {dir.path(), dir / "photos", dir / "photos" / "a:b.jpg", dir / "photos" / "ok.jpg"})
        give_to_ordinary_user(path);
    RecordingBoxes boxes;
    {
        AsOrdinaryUser ordinary;
        split_images_to_folders(dir / "photos", card->path() / "out", 50, boxes);
    }
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.starts_with("ไดรฟ์ปลายทางไม่รับชื่อไฟล์ที่มีอักขระ ")) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].details, (dir / "photos" / "a:b.jpg").string());
    EXPECT_EQ(names_in(card->path()), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs::is_empty(card->path() / "out"));
    EXPECT_EQ(names_in(dir / "photos").size(), 2u);
}

// What FAT and exFAT cannot hold at all: links, FIFOs, sockets, and names that are not UTF-8
// (both keep names in UTF-16). A Mix of a tree holding one is refused before anything moves,
// the entry named under the box's details.
TEST(BeforeMoving, ACardRefusesLinksFifosSocketsAndNamesThatAreNotText)
{
    struct Case {
        const char* name;
        std::string entry; // in the tree's folder "a"
        std::function<bool(const fs::path&, std::string&)> make;
        std::string line, note;
    };
    const auto made_file = [](const fs::path& path, std::string&) {
        make_file(path, "cafe");
        return true;
    };
    const Case cases[] = {
        {"link", "latest.jpg", [](const fs::path& path, std::string& why) { return make_link("p1.jpg", path, why); },
         "เก็บลิงก์ ไปป์ (FIFO) ซ็อกเก็ต หรือไฟล์อุปกรณ์ไม่ได้: มี 1 รายการ\n", " (ลิงก์)"},
        {"FIFO", "pipe", [](const fs::path& path, std::string& why) { return make_fifo(path, 0644, why); },
         "เก็บลิงก์ ไปป์ (FIFO) ซ็อกเก็ต หรือไฟล์อุปกรณ์ไม่ได้: มี 1 รายการ\n", " (FIFO)"},
        {"socket", "socket", make_socket, "เก็บลิงก์ ไปป์ (FIFO) ซ็อกเก็ต หรือไฟล์อุปกรณ์ไม่ได้: มี 1 รายการ\n", " (socket)"},
        {"Latin-1 name", "caf\xe9.jpg", made_file, "ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8: มี 1 ไฟล์\n", ""},
    };
    for (const std::string kind : {"exfat", "fat32"}) {
        TempDir card_folder;
        std::string why;
        const auto card = Volume::mount(kind, card_folder.path(), why);
        if (!card)
            GTEST_SKIP() << why;
        for (const Case& c : cases) {
            SCOPED_TRACE(kind + ", " + c.name);
            TempDir dir;
            for (const char* name : {"b/q1.jpg", "b/q2.jpg", "b/q3.jpg", "a/p1.jpg", "a/p2.jpg", "a/p3.jpg"})
                make_file(dir / "src" / name, name);
            if (!c.make(dir / "src" / "a" / c.entry, why))
                GTEST_SKIP() << why;
            const auto before = snapshot(dir / "src");
            RecordingBoxes boxes;
            combine_images_to_single_folder(dir / "src", card->path() / "out", boxes);
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].title, "Error");
            EXPECT_NE(boxes.shown[0].text.find(c.line), std::string::npos) << boxes.shown[0].text;
            EXPECT_TRUE(boxes.shown[0].text.ends_with(nothing_moved)) << boxes.shown[0].text;
            const std::string shown = c.entry == "caf\xe9.jpg" ? "caf\\xE9.jpg" : c.entry;
            EXPECT_EQ(boxes.shown[0].details, (dir / "src" / "a").string() + "/" + shown + c.note);
            EXPECT_EQ(snapshot(dir / "src"), before);
            EXPECT_FALSE(fs::exists(card->path() / "out"));
        }
    }
}

// exFAT (a camera card, through FUSE) names the same way; a Mix makes nothing on it.
TEST(BeforeMoving, AMixOntoExfatChecksEveryNameOfTheTree)
{
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    const std::vector<std::string> refused = {"a\"b.jpg",  "star*.jpg",        "what?.jpg",
                                              "less<.jpg", "pipe|.jpg",        "back\\slash.jpg",
                                              "tab\t.jpg", "ends with a dot.", "ends with a blank "};
    for (const std::string& name : refused)
        make_file(dir / "tree" / "deep" / name, name);
    make_file(dir / "tree" / "fine.jpg", "fine");
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "tree", card->path(), boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("ไดรฟ์ปลายทาง (exFAT) ไม่รับชื่อไฟล์"), std::string::npos) << boxes.shown[0].text;
    EXPECT_NE(boxes.shown[0].text.find(": มี 9 ไฟล์\n"), std::string::npos) << boxes.shown[0].text;
    std::vector<std::string> listed;
    std::istringstream lines(boxes.shown[0].details);
    for (std::string line; std::getline(lines, line);)
        listed.push_back(fs::path(line).filename().string());
    std::vector<std::string> expected = refused;
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(names_in(dir / "tree" / "deep").size(), 9u);
    EXPECT_TRUE(fs::exists(dir / "tree" / "fine.jpg"));
    EXPECT_TRUE(names_in(card->path()).empty() || names_in(card->path()) == std::vector<std::string>{"lost+found"});

    // Without them, the tree goes.
    fs::remove_all(dir / "tree" / "deep");
    boxes.shown.clear();
    combine_images_to_single_folder(dir / "tree", card->path(), boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success");
}

// A file this user may not read, or a source folder that will not let its files go, is found
// before anything moves: a run no longer copies, reads back and drops a batch for it, nor
// moves part of a tree before meeting it.
TEST(BeforeMoving, ASourceThatCannotBeReadOrLetGoEndsTheRunBeforeAnythingMoves)
{
    std::string why;
    if (!AsOrdinaryUser::available(why))
        GTEST_SKIP() << why;
    const auto volume = second_volume(why);
    if (!volume)
        GTEST_SKIP() << why;
    const std::string unreadable = "อ่านไฟล์ต้นทางไม่ได้ (ไม่มีสิทธิ์อ่าน): มี 1 ไฟล์\n";
    const std::string held = "ย้ายไฟล์ออกจากโฟลเดอร์ต้นทางไม่ได้ (ไม่มีสิทธิ์เขียน หรือไดรฟ์อ่านได้อย่างเดียว): มี 1 โฟลเดอร์\n";
    const struct {
        const char* name;
        bool mix, far;
        std::string locked; // below the source: a file no one may read, or a folder read-only
        bool folder;
        const std::string& line;
    } cases[] = {
        {"Split of an unreadable file to another drive", false, true, "f3.jpg", false, unreadable},
        {"Split from a read-only folder to another drive", false, true, "", true, held},
        {"Split from a read-only folder on one drive", false, false, "", true, held},
        {"Mix of an unreadable file deep down to another drive", true, true, "b/c/q2.jpg", false, unreadable},
        {"Mix from a read-only folder deep down on one drive", true, false, "b/c", true, held},
    };
    const std::vector<std::string> split_files = {"f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg",
                                                  "f5.jpg", "f6.jpg", "f7.jpg", "f8.jpg"};
    const std::vector<std::string> mix_files = {"a1.jpg",     "a2.jpg",     "b/p1.jpg", "b/c/q1.jpg",
                                                "b/c/q2.jpg", "b/c/q3.jpg", "d/r1.jpg"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::optional<TempDir> far_dir;
        if (c.far)
            far_dir.emplace(*volume);
        const fs::path out = (c.far ? far_dir->path() : dir.path()) / "out";
        const fs::path src = dir / "src";
        for (const std::string& name : c.mix ? mix_files : split_files)
            make_file(src / name, name);
        const fs::path locked = c.locked.empty() ? src : src / c.locked;
        std::vector<fs::path> paths = {src};
        for (const auto& entry : fs::recursive_directory_iterator(src))
            paths.push_back(entry.path());
        for (const fs::path& path : paths)
            if (path != locked || !c.folder)
                give_to_ordinary_user(path);
        const auto before = snapshot(src);
        if (c.folder)
            make_read_only_for_ordinary_user(locked);
        else
            fs::permissions(locked, fs::perms::none);

        RecordingBoxes boxes;
        const auto failure = failure_as_ordinary_user([&] {
            if (c.mix)
                combine_images_to_single_folder(src, out, boxes);
            else
                split_images_to_folders(src, out, 5, boxes);
        });
        fs::permissions(locked, c.folder ? fs::perms(0755) : fs::perms(0644));
        ASSERT_FALSE(failure) << failure->what();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Error");
        EXPECT_EQ(boxes.shown[0].text, c.line + nothing_moved);
        EXPECT_EQ(boxes.shown[0].details, locked.string() + (c.folder ? " (โฟลเดอร์)" : " (อ่านไม่ได้)"));
        EXPECT_EQ(snapshot(src), before);
        // The Split's destination folder is made first, as always; nothing goes into it.
        EXPECT_TRUE(c.mix ? !fs::exists(out) : fs::is_empty(out));
    }
}

// On exFAT a long name takes an entry of its own size (a 244-character name: 608 bytes) and
// the folder holding them grows by whole clusters: a Mix of many such files onto a card with
// room for their data but not for their entries ends before anything moves, and a card with
// room for both takes them all.
TEST(BeforeMoving, LongNamesOnACardAreCountedAtWhatTheirEntriesTake)
{
#ifdef _WIN32
    GTEST_SKIP() << "no exFAT card can be mounted by a test on Windows";
#else
    TempDir dir, card_folder;
    std::string why;
    const auto card = Volume::mount("exfat", card_folder.path(), why);
    if (!card)
        GTEST_SKIP() << why;
    constexpr std::uint64_t files = 300;
    for (std::uint64_t i = 0; i < files; ++i)
        make_file(dir / "tree" / ("album" + std::to_string(i / 100)) /
                      (std::to_string(1000 + i) + "_" + std::string(235, 'x') + ".jpg"),
                  "x");
    struct statvfs space { };
    ASSERT_EQ(statvfs(card->path().c_str(), &space), 0);
    const std::uint64_t unit = space.f_bsize;
    // Leaves `free` bytes free on the card, in whole clusters.
    const auto leave_free = [&](std::uint64_t free) {
        fs::remove(card->path() / "filler");
        ASSERT_EQ(statvfs(card->path().c_str(), &space), 0);
        const std::uint64_t now = std::uint64_t{space.f_bavail} * space.f_frsize;
        ASSERT_GT(now, free);
        std::ofstream(card->path() / "filler", std::ios::binary) << std::string((now - free) / unit * unit, 'f');
        ASSERT_EQ(statvfs(card->path().c_str(), &space), 0);
    };
    // More than the files' data and 96 bytes an entry, less than what their entries take.
    leave_free(files * (unit + 352));
    RecordingBoxes boxes;
    combine_images_to_single_folder(dir / "tree", card->path() / "out", boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.starts_with("พื้นที่ว่างในไดรฟ์ปลายทาง (exFAT) ไม่พอ: ")) << boxes.shown[0].text;
    EXPECT_FALSE(fs::exists(card->path() / "out"));
    EXPECT_EQ(names_in(dir / "tree" / "album0").size(), 100u);

    // With room for the entries too, and a few clusters more, everything goes.
    leave_free(files * (unit + 608) + 16 * unit);
    boxes.shown.clear();
    combine_images_to_single_folder(dir / "tree", card->path() / "out", boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Success") << boxes.shown[0].text;
    const auto combined = names_in(card->path() / "out");
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(names_in(card->path() / "out" / combined[0]).size(), files);
    EXPECT_FALSE(fs::exists(dir / "tree"));
#endif
}

} // namespace
