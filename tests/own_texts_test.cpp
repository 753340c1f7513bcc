#include "window_test_support.h"

namespace {

// A run that renames more files than its box lists keeps only those the box lists, and counts
// the others: the window holds a thousand names, not a run's worth.
TEST(OwnTexts, ARunKeepsOnlyTheRenamedFilesItsBoxLists)
{
    RunState state;
    for (int i = 0; i < 1500; ++i)
        state.renamed("/a/IMG_" + std::to_string(i) + ".JPG", "/out/IMG_" + std::to_string(i) + " (2).JPG");
    const auto kept = state.renamed_entries();
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.back().first, fs::path("/a/IMG_999.JPG"));
    EXPECT_EQ(state.renamed_count(), 1500u);
    const std::string list = renamed_list(kept, "/out", 1000, state.renamed_count());
    EXPECT_TRUE(list.starts_with("/a/IMG_0.JPG → " + system_form("IMG_0 (2).JPG"))) << list.substr(0, 60);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1000);
    EXPECT_TRUE(list.ends_with("\n… และอีก 500 ไฟล์")) << list.substr(list.size() - 60);
}

// The program's own texts give counts with thousands separators and say where moved files are.
TEST(OwnTexts, CountsAreGroupedAndTheDestinationIsNamed)
{
    EXPECT_EQ(count_text(6305), "6,305");
    EXPECT_EQ(count_text(150000), "150,000");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(stopped_text(1500, 150000, "/media/stick/out"),
              QStringLiteral("หยุดแล้ว ย้ายไป 1,500 จาก 150,000 ไฟล์ ไปไว้ที่ '/media/stick/out' ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    // Nothing moved: nothing to find anywhere else.
    EXPECT_EQ(stopped_text(0, 10, "/media/stick/out"), QStringLiteral("หยุดแล้ว ย้ายไป 0 จาก 10 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_EQ(where_things_are(1200, 5000, "/media/stick/out"),
              QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายแล้ว 1,200 จาก 5,000 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่ที่ '/media/stick/out' "
                             "ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_EQ(undo_where_things_are(1099, 1200),
              QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายกลับที่เดิมแล้ว 1,099 จาก 1,200 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป "
                             "และย้อนกลับต่อไม่ได้อีก"));
    std::vector<std::pair<fs::path, fs::path>> renamed(1500, {"/a/IMG.JPG", "/out/IMG (2).JPG"});
    EXPECT_TRUE(renamed_list(renamed, "/out").ends_with("… และอีก 500 ไฟล์"));
    renamed.resize(2500, renamed[0]);
    EXPECT_TRUE(renamed_list(renamed, "/out").ends_with("… และอีก 1,500 ไฟล์"));
}

// A write that a drive with no room left refuses as "not permitted" (as a FAT card through FUSE
// does) is said to be a full drive; the same refusal where there is room stays a refusal.
TEST(OwnTexts, AWriteRefusedOnAFullDriveIsSaidToBeFull)
{
#ifdef _WIN32
    GTEST_SKIP() << "a small full drive is mounted as Linux mounts one";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small full drive needs root";
#endif
    TempDir dir;
    const fs::path drive = dir / "drive";
    fs::create_directories(drive);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + drive.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    {
        std::ofstream fill(drive / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            ;
    }
    fs::create_directories(dir / "roomy");
    const QString full = cause_text(std::make_error_code(std::errc::no_space_on_device));
    const QString refused = cause_text(std::make_error_code(std::errc::operation_not_permitted));
    const struct {
        FailedStep step;
        fs::path path, other;
        QString cause;
    } cases[] = {
        {FailedStep::move, "/photos/IMG_1.JPG", drive / "A1" / "IMG_1.JPG", full},
        {FailedStep::make_folder, drive / "A1", {}, full},
        {FailedStep::flush_copies, drive, {}, full},
        {FailedStep::move, "/photos/IMG_1.JPG", dir / "roomy" / "IMG_1.JPG", refused},
        {FailedStep::remove_original, drive / "IMG_1.JPG", {}, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(step_action(c.step)) + " " + (c.other.empty() ? c.path : c.other).string());
        const FolderOperationError error(c.step, std::make_error_code(std::errc::operation_not_permitted), c.path,
                                         c.other);
        EXPECT_TRUE(failure_text(error, 0, 1).contains(QStringLiteral("สาเหตุ: ") + c.cause))
            << failure_text(error, 0, 1).toStdString();
    }
    std::system(("umount '" + drive.string() + "'").c_str());
}

TEST(OwnTexts, EveryFailedStepHasItsOwnThaiTextNamingThePath)
{
    // A failure of every step, on one real file: the box names the step in Thai and the file,
    // and no two steps read alike.
    TempDir dir;
    const fs::path file = dir / "IMG_1.JPG";
    make_file(file, "photo");
    std::set<QString> seen;
    for (const FailedStep step : failed_steps) {
        SCOPED_TRACE(std::string(step_action(step)));
        const FolderOperationError error(step, std::make_error_code(std::errc::permission_denied), file);
        const QString first_line = failure_text(error, 0, 1).section('\n', 0, 0);
        EXPECT_TRUE(first_line.contains(QString::fromStdString(::text_of(file)))) << first_line.toStdString();
        EXPECT_FALSE(first_line.startsWith(QStringLiteral("ทำงานกับ"))) << first_line.toStdString();
        EXPECT_TRUE(seen.insert(step_text(step)).second) << step_text(step).toStdString();
        EXPECT_EQ(undo_failure_text(error, 0, 1).section('\n', 0, 0), first_line);
    }
    EXPECT_EQ(seen.size(), std::size(failed_steps));
}

} // namespace
