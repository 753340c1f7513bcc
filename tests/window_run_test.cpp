/*
 * Drives the program's main window through its fields, buttons, keys and drops, then checks what a
 * user would find afterwards: the message boxes, the texts left in the fields, the keyboard's
 * place and the files on disk. Most tests build a small photo tree, fill the fields of the Split
 * or the Mix page, start a run and compare the boxes collected in window.boxes.shown with the
 * folders that resulted. That list grows from run to run, so a test either clears it first or
 * counts on from the boxes before. Failing drives are played by a hook on platform calls or by a
 * really mounted volume. Qt's modal dialogs block the click that opens them, so their answers are
 * queued on a timer beforehand.
 */
#include "window_test_support.h"

namespace {

// GoogleTest builds a new fixture for each test, so no folder, field text or undo is carried from
// one test to the next. Members are destroyed in reverse order: the window goes first, while the
// folder it worked on is still there. Field and button names ending in 1 or var1 belong to the
// Split page, those in 2 or var2 to the Mix page.
class WindowRun : public ::testing::Test {
protected:
    TempDir dir;
    Window window;
    // QLineEdit::setText is not the same as typing: it emits no textEdited and forgets the field's
    // own undo steps. Tests where typing matters therefore send real key clicks instead of calling
    // this.
    void fill(const char* name, const QString& text) { window.field(name)->setText(text); }
    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
};

TEST_F(WindowRun, SplitFromTheWindowAndKeepTheTexts)
{
    // 120 photos in groups of 50 make two full folders and a rest of 20. The letter counts the
    // folders and the number is how many files each holds, hence A50, B50 and C20.
    for (int i = 0; i < 120; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"));
    fill("input_folder_var1", q(dir / "photos"));
    // Thai digits, an underscore between them and spaces around them are accepted: this text reads
    // as 50. The destination field stays empty, so the new folders appear inside the source folder
    // itself.
    fill("images_per_folder_var", " ๕_๐ ");
    window.button("start1")->click();
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A50", "B50", "C20"}));
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 3 โฟลเดอร์"}}));
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "photos"));
    // The text stays as it was typed, spaces and Thai digits included; it is not rewritten to the
    // 50 it was read as.
    EXPECT_EQ(window.field("images_per_folder_var")->text(), " ๕_๐ ");
}

TEST_F(WindowRun, ABadGroupSizeStartsNothingAndSaysWhy)
{
    make_file(dir / "photos" / "a.jpg");
    // The second source does not exist, yet the box must still speak of the group size. This fixes
    // the order of the checks: the number is judged before the source folder is looked at.
    for (const QString& source : {q(dir / "photos"), q(dir / "missing")}) {
        fill("input_folder_var1", source);
        fill("output_folder_var1", q(dir / "out"));
        // A whole value is not enough, the text has to be written as a whole number: "5.0" is
        // refused although it equals 5.
        fill("images_per_folder_var", "5.0");
        window.boxes.shown.clear();
        window.button("start1")->click();
        EXPECT_EQ(window.boxes.shown,
                  (std::vector<Box>{{"error", "Error", "จำนวนภาพต่อโฟลเดอร์ต้องเป็นจำนวนเต็มตั้งแต่ 1 ขึ้นไป"}}));
    }
    // The refusal has to come before anything is created, so even the destination folder must be
    // absent and the photo must lie where it was.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(names_in(dir / "photos"), std::vector<std::string>{"a.jpg"});
}

TEST_F(WindowRun, AFailureIsShownOnceAndTheFieldsKeepTheirTexts)
{
    make_file(dir / "photos" / "a.jpg");
    make_file(dir / "file");
    // The parent of this destination is a regular file, so making the folder fails with "not a
    // directory" whatever rights the user running the test has.
    const QString destination = q(dir / "file" / "out");
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", destination);
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const Box& box = window.boxes.shown[0];
    EXPECT_EQ(box.title, "Error");
    // The expected cause is taken from cause_text, so this comparison is about the frame around
    // it: which folder could not be made, and that no file has moved yet. The wording of single
    // causes is spelled out in the next test.
    EXPECT_EQ(box.text,
              "สร้างโฟลเดอร์ '" + (dir / "file" / "out").string() +
                  "' ไม่ได้\nสาเหตุ: " + cause_text(std::make_error_code(std::errc::not_a_directory)).toStdString() +
                  "\nงานหยุดที่ขั้นนี้ ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    EXPECT_EQ(box.details, "cannot make folder '" + (dir / "file" / "out").string() + "': Not a directory");
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "photos"));
    EXPECT_EQ(window.field("output_folder_var1")->text(), destination);
    // Nothing was filled into this field here, so 50 is the value a new window starts with. Other
    // tests lean on it when they leave the group size alone.
    EXPECT_EQ(window.field("images_per_folder_var")->text(), "50");
    EXPECT_EQ(names_in(dir / "photos"), std::vector<std::string>{"a.jpg"});
}

// The common causes in plain Thai words, with the system's own under the details button, and
// where things stand: the files moved before the failure, and those that were not.
TEST_F(WindowRun, AFailureIsSaidInThaiAndTheSystemsWordsGoUnderTheDetails)
{
    // Each row pairs an error number, which the hook hands to the copy step, with the Thai cause
    // the box must show for it.
    const struct {
        int error;
        const char* cause;
    } cases[] = {
        {ENOSPC, "ไดรฟ์ปลายทางเต็ม ไม่มีพื้นที่ว่างพอ"},
        {EACCES, "ไม่มีสิทธิ์เข้าถึงไฟล์หรือโฟลเดอร์นี้"},
        {EINVAL, "ไดรฟ์นี้ไม่รับชื่อนี้ (อาจมีอักขระที่ใช้ในชื่อไม่ได้)"},
        {EROFS, "ไดรฟ์นี้ถูกป้องกันการเขียน หรือเปิดไว้ให้อ่านได้อย่างเดียว"},
        {EIO, "อ่านหรือเขียนไดรฟ์ไม่ได้ ไดรฟ์อาจถูกถอดออกหรือกำลังเสีย"},
        {EFBIG, "ไฟล์ใหญ่เกินกว่าที่ไดรฟ์ปลายทางเก็บได้"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // Each case gets its own folder, because the counts at the end ("2 of 3 moved", two files
        // below the destination) would be spoiled by the files of the case before.
        TempDir run;
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
            make_file(run / "photos" / name, name);
        // The third file goes to another volume, as it were, whose drive refuses it as a full,
        // locked or failing drive would.
        int renames = 0;
        // Returning 0 lets the call go ahead, another value makes it fail with that error. Renames
        // 1 and 2 succeed; rename 3 answers EXDEV, the error for crossing volumes, which sends the
        // run over to copying, and the copy then fails with the error under test. So two files
        // have arrived and one is still at the source. The counter is local to the loop body and
        // starts again at 0 for the next case.
        HookGuard hook([&](platform::Call call) {
            if (call == platform::Call::rename)
                return ++renames == 3 ? EXDEV : 0;
            return call == platform::Call::copy ? c.error : 0;
        });
        fill("input_folder_var1", q(run / "photos"));
        fill("output_folder_var1", q(run / "out"));
        fill("images_per_folder_var", "50");
        window.boxes.shown.clear();
        window.button("start1")->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        const Box& box = window.boxes.shown[0];
        // The test does not assume in which order the files are moved: the one still in the source
        // folder is the one that failed. at(0) throws if none is left, which fails the test
        // instead of reading past the end.
        const std::string third = names_in(run / "photos").at(0);
        const std::string reason = std::make_error_code(static_cast<std::errc>(c.error)).message();
        EXPECT_EQ(box.text,
                  "ย้ายไฟล์ '" + (run / "photos" / third).string() + "' ไม่ได้\nสาเหตุ: " + c.cause +
                      "\nงานหยุดที่ขั้นนี้ ย้ายแล้ว 2 จาก 3 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่ที่ '" + (run / "out").string() +
                      "' ไฟล์ที่เหลือยังอยู่ที่เดิม");
        // The system's own message belongs in the details alone, so the text of the box is
        // searched for it and must not contain it.
        EXPECT_EQ(box.text.find(reason), std::string::npos) << "no English in the box";
        // The folder is called A3 although only two files reached it: its name carries the number
        // planned for the group, not the number that arrived before the failure.
        EXPECT_EQ(box.details,
                  "cannot move '" + (run / "photos" / third).string() + "' -> '" +
                      (run / "out" / "A3" / third).string() + "': " + reason);
        EXPECT_EQ(files_below(run / "out").size(), 2u);
    }
}

// A drive turned read-only under a run keeps copies that can no longer be removed: the box does
// not say that nothing moved, and lists them.
TEST_F(WindowRun, CopiesADriveWillNotLetGoAreToldAndListed)
{
    TempDir disk_folder;
    std::string why;
    // This needs a real file system that can be switched to read-only. Where none can be mounted
    // the test is skipped with the reason. The volume is declared after the folder it is mounted
    // on, so it is destroyed before that folder is removed.
    const auto disk = Volume::mount("ext4", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        make_file(dir / "photos" / name, name);
    int read_backs = 0;
    // The first read-back turns the volume read-only and succeeds; the second reports EIO, so the
    // run fails when its copies can no longer be deleted. The check of the counter stands before
    // the && so that the switch is made once. The box must list three copies, so the test also
    // relies on all three being written before the second read-back.
    HookGuard hook([&](platform::Call call) {
        if (call != platform::Call::verify)
            return 0;
        if (++read_backs == 1 && !disk->turn_read_only(why))
            ADD_FAILURE() << why;
        return read_backs == 2 ? EIO : 0;
    });
    const fs::path out = disk->path() / "out";
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", q(out));
    fill("images_per_folder_var", "50");
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const Box& box = window.boxes.shown[0];
    EXPECT_EQ(box.title, "Error");
    // Only the end of the text is compared. It has to say that no original was deleted, and that 3
    // copies could not be removed from the destination and so exist in both places.
    EXPECT_TRUE(box.text.ends_with("\nงานหยุดที่ขั้นนี้ ยังไม่ได้ลบต้นฉบับใด ต้นฉบับทุกไฟล์ยังอยู่ที่เดิม"
                                   "\nสำเนา 3 ไฟล์ลบออกจากไดรฟ์ปลายทางไม่ได้ (ไดรฟ์อาจกลายเป็นอ่านได้อย่างเดียว) "
                                   "ไฟล์เหล่านี้จึงอยู่ทั้งที่เดิมและที่ปลายทาง (ดูรายละเอียด)"))
        << box.text;
    const std::string heading = "\n\nสำเนาที่ลบออกไม่ได้ (ต้นฉบับยังอยู่ที่เดิม):\n";
    ASSERT_NE(box.details.find(heading), std::string::npos) << box.details;
    // The search starts at the heading, so a path that appears earlier in the details, in the
    // error message itself, does not count as listed. Each copy must also still hold its full
    // content, which is the file's own name.
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        const std::string line = (out / "A3" / name).string() + " (ต้นฉบับ: " + (dir / "photos" / name).string() + ")";
        EXPECT_NE(box.details.find(line, box.details.find(heading)), std::string::npos) << line;
        EXPECT_EQ(read_file(out / "A3" / name), name);
    }
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
}

TEST_F(WindowRun, ASourceThatNamesAFile)
{
    make_file(dir / "photo.jpg", "photo");
    const QString file = q(dir / "photo.jpg");
    const std::string failure =
        "\nสาเหตุ: " + cause_text(std::make_error_code(std::errc::not_a_directory)).toStdString();
    // A file where a folder is expected ends differently by page and destination. Split fails, and
    // so does Mix with an empty destination. Mix with a destination of its own succeeds with 0
    // photos. In all three cases the file itself must be left untouched.
    const struct {
        const char* source;
        const char* destination;
        const char* start;
        QString destination_text;
        std::string title, text_part;
    } cases[] = {
        {"input_folder_var1", "output_folder_var1", "start1", "", "Error", failure},
        {"input_folder_var2", "output_folder_var2", "start2", "", "Error", failure},
        {"input_folder_var2", "output_folder_var2", "start2", q(dir / "out"), "Success", "รวมภาพทั้งหมด 0 รูป"},
    };
    for (const auto& c : cases) {
        window.boxes.shown.clear();
        fill(c.source, file);
        fill(c.destination, c.destination_text);
        window.button(c.start)->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u) << c.start;
        EXPECT_EQ(window.boxes.shown[0].title, c.title);
        EXPECT_NE(window.boxes.shown[0].text.find(c.text_part), std::string::npos) << window.boxes.shown[0].text;
        EXPECT_EQ(read_file(dir / "photo.jpg"), "photo");
    }
    // Only the last case names this destination, so exactly one folder may be in it. Its name ends
    // in _A0 because the count in the name is 0, and the folder is made even though nothing went
    // into it.
    const auto made = names_in(dir / "out");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("ALL_") && made[0].ends_with("_A0")) << made[0];
    EXPECT_TRUE(fs::is_empty(dir / "out" / made[0]));
}

TEST_F(WindowRun, MixWithBothFieldsEmptyReportsTheMissingFolder)
{
    window.tabs()->setCurrentIndex(1);
    window.button("start2")->click();
    // An empty source is reported as a folder with an empty name. It is not taken to mean the
    // current directory.
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"error", "Error", "Folder '' ไม่พบ"}}));
}

TEST_F(WindowRun, MixFromTheWindow)
{
    make_file(dir / "photos" / "a" / "1.jpg");
    make_file(dir / "photos" / "b" / "2.jpg");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "photos"));
    fill("output_folder_var2", q(dir / "out"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(window.boxes.shown[0].title, "Success");
    // Mix removes the folders it has emptied, and here that includes the source folder itself. The
    // field still shows the path afterwards, although it no longer exists.
    EXPECT_FALSE(fs::exists(dir / "photos"));
    EXPECT_EQ(files_below(dir / "out").size(), 2u);
    EXPECT_EQ(window.field("input_folder_var2")->text(), q(dir / "photos"));
}

TEST_F(WindowRun, PagesKeepTheirOwnTexts)
{
    fill("input_folder_var1", "split source");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", "mix source");
    // Leaving the second page and coming back is the point here: a page that was rebuilt, or that
    // shared its fields with the other one, would lose or mix up the two texts.
    window.tabs()->setCurrentIndex(0);
    window.tabs()->setCurrentIndex(1);
    EXPECT_EQ(window.field("input_folder_var1")->text(), "split source");
    EXPECT_EQ(window.field("input_folder_var2")->text(), "mix source");
    EXPECT_TRUE(window.field("output_folder_var1")->text().isEmpty());
    EXPECT_TRUE(window.field("output_folder_var2")->text().isEmpty());
}

// Answers the folder chooser once it is open: picks `folder`, or cancels when it is empty.
void answer_chooser(const QString& folder, QString& title)
{
    // The timer has to be set before the button is clicked: the click does not return until the
    // chooser closes, and only the chooser's own event loop gets to run this. The folder is copied
    // into the lambda, but the title is held by reference, so the caller's string must outlive the
    // click.
    QTimer::singleShot(0, [folder, &title] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(folder);
            dialog->selectFile(folder);
            // QFileDialog declares accept as protected, so it is called by name through the
            // meta-object instead of directly.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
}

TEST_F(WindowRun, TheChooserReplacesTheTextOrLeavesItOnCancel)
{
    fs::create_directory(dir / "chosen");
    fill("input_folder_var1", "typed");
    QString title;
    // An empty folder cancels the chooser. The title it stores shows that the dialog did open, so
    // "typed" was kept through a cancel and not because nothing happened.
    answer_chooser("", title);
    window.button("choose_input1")->click();
    EXPECT_EQ(title, "เลือกโฟลเดอร์");
    EXPECT_EQ(window.field("input_folder_var1")->text(), "typed");

    answer_chooser(q(dir / "chosen"), title);
    window.button("choose_input1")->click();
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "chosen"));
    EXPECT_TRUE(window.field("input_folder_var2")->text().isEmpty());
}

// Qt's own texts on the chooser, the boxes and a field's menu speak Thai: no English word is
// left on a label, a button, a tool tip, a column's heading or a menu item.
TEST_F(WindowRun, QtsOwnTextsAreThai)
{
    const QRegularExpression latin("[A-Za-z]");
    QStringList english, seen;
    // The ampersand that marks a shortcut letter is dropped before a text is compared. Each text
    // looked at is also kept in "seen": the checks for known Thai words below would fail if the
    // dialog had never been searched, where an empty list of English words alone would pass.
    const auto look = [&](const QString& where, const QString& text) {
        const QString shown = QString(text).remove('&');
        if (shown.isEmpty())
            return;
        seen << shown;
        if (latin.match(shown).hasMatch())
            english << where + ": " + shown;
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisibleTo(dialog))
                look("label", label->text());
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog))
                continue;
            look("button", button->text());
            look("tool tip", button->toolTip());
        }
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
            if (auto* tree = qobject_cast<QTreeView*>(view)) {
                for (int column = 0; column < tree->model()->columnCount(); ++column)
                    look("heading", tree->model()->headerData(column, Qt::Horizontal).toString());
            }
        }
        for (QComboBox* combo : dialog->findChildren<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < combo->count(); ++i)
                look("file types", combo->itemText(i));
        // Closing the dialog is what lets the click on the chooser's button return, after the
        // lists above have been filled.
        dialog->reject();
    });
    window.button("choose_input1")->click();
    EXPECT_TRUE(seen.contains(QStringLiteral("ดูใน:"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("เลือก"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("ยกเลิก"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("สร้างโฟลเดอร์ใหม่"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("ชื่อ"))) << seen.join(" | ").toStdString();

    QString ok;
    // window.boxes only records boxes, so a real QMessageBox is opened here to read its button.
    // info_box blocks until this queued call has noted the text and pressed OK.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    QtMessageBoxes(&window.root).info_box("Success", "done");
    EXPECT_EQ(ok, QStringLiteral("ตกลง"));

    // createStandardContextMenu leaves the menu to its caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(window.field("input_folder_var1")->createStandardContextMenu());
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            look("field's menu", action->text().section('\t', 0, 0));
    EXPECT_TRUE(seen.contains(QStringLiteral("วาง"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(english.isEmpty()) << english.join("\n").toStdString();
}

TEST_F(WindowRun, TheEndBoxListsTheFilesThatTookANewName)
{
    // Two files with the same name at different depths end up in one folder. The one at the top
    // keeps its name and the one from "cam" becomes "IMG_0001 (2).JPG". The details give the full
    // old path, an arrow and the new path relative to the destination.
    make_file(dir / "photos" / "IMG_0001.JPG", "1");
    make_file(dir / "photos" / "cam" / "IMG_0001.JPG", "2");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "photos"));
    fill("output_folder_var2", q(dir / "out"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const std::string name = names_in(dir / "out").at(0);
    EXPECT_EQ(window.boxes.shown[0].details,
              (dir / "photos" / "cam" / "IMG_0001.JPG").string() + " → " +
                  (fs::path(name) / "IMG_0001 (2).JPG").string());

    // Nothing met: no details.
    make_file(dir / "more" / "new.jpg", "3");
    fill("input_folder_var2", q(dir / "more"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1].details, "");
}

// "ย้อนกลับ" beside "Start Process" takes back the last run of its page, until a run starts on
// either page; Ctrl+Z does the same.
TEST_F(WindowRun, TheUndoButtonAndCtrlZTakeBackTheLastRun)
{
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    make_file(dir / "albums" / "a" / "IMG_0.jpg", "a");
    make_file(dir / "albums" / "b" / "IMG_0.jpg", "b");
    fs::create_directories(dir / "albums" / "empty");
    // Both trees are recorded before the first run. An undo counts as complete only when the tree
    // equals its record again, not merely when the number of files is right.
    const auto photos = snapshot(dir / "photos");
    const auto albums = snapshot(dir / "albums");
    QPushButton* start1 = window.button("start1");
    QPushButton* undo1 = window.button("undo1");
    QPushButton* undo2 = window.button("undo2");
    ASSERT_TRUE(undo1 && undo2);
    EXPECT_EQ(undo1->text(), "ย้อนกลับ");
    EXPECT_EQ(undo1->accessibleName(), "ย้อนกลับ");
    // Beside the start button, on its row.
    EXPECT_GT(undo1->geometry().left(), start1->geometry().right());
    EXPECT_NEAR(undo1->geometry().center().y(), start1->geometry().center().y(), 1);
    EXPECT_FALSE(undo1->isEnabled());
    EXPECT_FALSE(undo2->isEnabled());

    // A Split, taken back by its button.
    fill("input_folder_var1", q(dir / "photos"));
    // 7 photos in groups of 3 give 3, 3 and 1, hence A3, B3 and C1.
    fill("images_per_folder_var", "3");
    start1->click();
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A3", "B3", "C1"}));
    EXPECT_TRUE(undo1->isEnabled());
    EXPECT_FALSE(undo2->isEnabled());
    undo1->click();
    // The boxes are not cleared in this test, so the totals follow the steps: Split 1, its undo 2,
    // Mix 3, second Split 4, its undo 5. A missing or extra box shows up at once.
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_FALSE(undo1->isEnabled());

    // A Mix, then a Split: the Mix can no longer be taken back, the Split can, by Ctrl+Z.
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "albums"));
    window.button("start2")->click();
    EXPECT_TRUE(undo2->isEnabled());
    window.tabs()->setCurrentIndex(0);
    // The fields of the first page still hold their texts, so this repeats the same Split on the
    // photos that were just put back. Starting it is what ends the offer to undo the Mix.
    start1->click();
    EXPECT_FALSE(undo2->isEnabled());
    EXPECT_TRUE(undo1->isEnabled());
    ASSERT_EQ(window.boxes.shown.size(), 4u);
    // Qt matches a window's shortcuts only while that window is active, so it is made active
    // before the keys are sent.
    QApplication::setActiveWindow(&window.root);
    QTest::keyClick(start1, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window.boxes.shown.size(), 5u);
    EXPECT_EQ(window.boxes.shown[4], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_NE(snapshot(dir / "albums"), albums);
    // Nothing is left to take back.
    QTest::keyClick(start1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window.boxes.shown.size(), 5u);
    EXPECT_FALSE(undo1->isEnabled());

    // The Mix again, taken back with its removed folders.
    window.tabs()->setCurrentIndex(1);
    // The earlier Mix can no longer be undone, so its result is deleted and the albums are built
    // again with the same names and contents. The record taken at the start then still describes
    // them.
    fs::remove_all(dir / "albums");
    make_file(dir / "albums" / "a" / "IMG_0.jpg", "a");
    make_file(dir / "albums" / "b" / "IMG_0.jpg", "b");
    fs::create_directories(dir / "albums" / "empty");
    window.button("start2")->click();
    EXPECT_EQ(names_in(dir / "albums").size(), 1u);
    // A busy machine may have shown the progress window; the offscreen platform gives the
    // keyboard back to no window when it closes, where a desktop gives it to the main window.
    QApplication::setActiveWindow(&window.root);
    QTest::keyClick(window.button("start2"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 2 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "albums"), albums);
}

// "ย้อนกลับ" pressed while the drive the run went to is out (a card pulled out) does nothing and
// says the drive is gone; the undo stays offered, and takes the run back once the drive is in.
TEST_F(WindowRun, AnUndoWhileTheDriveIsOutStaysOfferedForWhenItIsBack)
{
    TempDir drive_folder;
    std::string why;
    const auto drive = Volume::mount("ext4", drive_folder.path(), why);
    if (!drive)
        GTEST_SKIP() << why;
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", q(drive->path() / "out"));
    fill("images_per_folder_var", "3");
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    // All 7 photos are on the drive now, so any file found here while the drive is out would be
    // one the undo had wrongly brought back or made.
    ASSERT_TRUE(fs::is_empty(dir / "photos"));
    ASSERT_TRUE(drive->take_out(why)) << why;

    QPushButton* undo1 = window.button("undo1");
    // Two presses show that a refused undo is not used up by the first. Each adds one box to the
    // one from the run, so the totals are 2 and then 3.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(undo1->isEnabled());
        undo1->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u + attempt);
        const Box& box = window.boxes.shown.back();
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.text,
                  "เปิดโฟลเดอร์ '" + drive->path().string() +
                      "' ไม่ได้\n"
                      "สาเหตุ: ไม่พบไดรฟ์นี้แล้ว ไดรฟ์อาจถูกถอดออก\n"
                      "ยังไม่ได้ย้ายไฟล์ใดกลับ ใส่ไดรฟ์กลับเข้าไปแล้วกดย้อนกลับอีกครั้งได้");
        EXPECT_TRUE(fs::is_empty(dir / "photos"));
    }
    EXPECT_TRUE(undo1->isEnabled());

    ASSERT_TRUE(drive->remount(why)) << why;
    undo1->click();
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    // The undo also removes the destination folder, which the run itself had made on the drive.
    EXPECT_FALSE(fs::exists(drive->path() / "out"));
    EXPECT_FALSE(undo1->isEnabled());
}

// A run started with Enter in a field is taken back by Ctrl+Z there, not the field's typing,
// until the field is typed in again.
TEST_F(WindowRun, CtrlZAfterEnterInAFieldTakesBackTheRunNotTheTyping)
{
    for (int i = 0; i < 120; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    QLineEdit* source = window.field("input_folder_var1");
    QApplication::setActiveWindow(&window.root);
    source->setFocus();
    source->setText(q(dir / "photo"));
    // A real key press gives the field an undo step of its own, which setText does not. Ctrl+Z now
    // has two possible meanings, and the text "photos" at the end shows that the field's step was
    // not the one taken.
    QTest::keyClicks(source, "s"); // the field's own undo now leads back to ".../photo"
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A50", "B50", "C20"}));

    // A run leaves the keyboard elsewhere, so the field is given the focus again before the keys
    // are sent.
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 120 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_EQ(source->text().toStdString(), (dir / "photos").string());

    // After the next run, typing in the field gives Ctrl+Z back to the typing; the run stays
    // offered.
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_EQ(window.boxes.shown.size(), 3u);
    source->setFocus();
    source->setText(q(dir / "photos")); // its typing so far forgotten
    // This typing makes the text ".../photosx", and from here on Ctrl+Z belongs to the field: it
    // takes the x away. The number of boxes stays at 3, which shows that the run was not undone as
    // well.
    QTest::keyClicks(source, "x");
    QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(source->text().toStdString(), (dir / "photos").string());
    EXPECT_EQ(window.boxes.shown.size(), 3u);
    EXPECT_TRUE(window.button("undo1")->isEnabled());
}

// One Enter too many after the end box starts nothing: the keyboard is not on "Start Process"
// after a run. A run that changed nothing (a folder already split) leaves the last undo as it was.
TEST_F(WindowRun, AfterARunEnterStartsNothingAndARunThatChangedNothingKeepsTheUndo)
{
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    QPushButton* start1 = window.button("start1");
    fill("input_folder_var1", q(dir / "photos"));
    fill("images_per_folder_var", "3");
    QApplication::setActiveWindow(&window.root);
    // The first way does the real Split. The other two run on the folder already split, find no
    // file to move, and so must leave the first run's undo in place.
    for (const char* way : {"a click", "Enter in a field", "Enter on the button"}) {
        SCOPED_TRACE(way);
        window.boxes.shown.clear();
        if (std::string(way) == "a click") {
            // A mouse click sent as an event can give the button the keyboard, as a user's click
            // would; calling click() would not move the focus and the test would prove less.
            QTest::mouseClick(start1, Qt::LeftButton);
        } else if (std::string(way) == "Enter in a field") {
            window.field("images_per_folder_var")->setFocus();
            QTest::keyClick(window.field("images_per_folder_var"), Qt::Key_Return);
        } else {
            start1->setFocus();
            QTest::keyClick(start1, Qt::Key_Return);
        }
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        // For a top-level window focusWidget names the child that holds the focus within it. It
        // must be the bar of tabs, where neither Return nor the keypad's Enter starts a run.
        QWidget* keyboard = window.root.focusWidget();
        ASSERT_NE(keyboard, nullptr);
        EXPECT_NE(keyboard, start1);
        EXPECT_EQ(keyboard, window.tabs()->tabBar());
        QTest::keyClick(keyboard, Qt::Key_Return);
        QTest::keyClick(keyboard, Qt::Key_Enter);
        EXPECT_EQ(window.boxes.shown.size(), 1u) << window.boxes.shown.back();
    }
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A3", "B3", "C1"}));
    // The second and third runs found nothing to move; the first is still the one taken back.
    EXPECT_EQ(window.boxes.shown[0], (Box{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 0 โฟลเดอร์"}));
    ASSERT_TRUE(window.button("undo1")->isEnabled());
    window.button("undo1")->click();
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_NE(window.root.focusWidget(), window.button("undo1"));
    EXPECT_NE(window.root.focusWidget(), start1);
}

// What each page does is said where a user and a screen reader find it: tool tips and
// descriptions in Thai on the start buttons and the fields, the note tied to its field.
TEST_F(WindowRun, EachPageSaysWhatItDoesInThai)
{
    // The range is the Thai block of Unicode, so a single Thai character is enough to match.
    const QRegularExpression thai(QStringLiteral("[\\x{0E00}-\\x{0E7F}]"));
    for (const char* name : {"start1", "start2", "input_folder_var1", "output_folder_var1", "images_per_folder_var",
                             "input_folder_var2", "output_folder_var2"}) {
        SCOPED_TRACE(name);
        auto* widget = window.root.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(thai.match(widget->toolTip()).hasMatch()) << widget->toolTip().toStdString();
        // The description begins with the tool tip but may go on after it: on the destination
        // fields the text of the note follows, which is checked further down.
        EXPECT_TRUE(widget->accessibleDescription().startsWith(widget->toolTip()))
            << widget->accessibleDescription().toStdString();
    }
    EXPECT_TRUE(window.button("start1")->toolTip().contains(QStringLiteral("โฟลเดอร์ย่อย")));
    EXPECT_TRUE(window.button("start2")->toolTip().contains(QStringLiteral("ลบโฟลเดอร์ที่ว่าง")));
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        QWidget* tab = window.tabs()->widget(page - 1);
        // Both pages call their note by the same object name, so the search starts from the page's
        // own widget. From the window it would find one of them for both pages.
        auto* note = tab->findChild<QLabel*>("destination_note");
        QLineEdit* destination = window.field(page == 1 ? "output_folder_var1" : "output_folder_var2");
        EXPECT_EQ(note->buddy(), destination);
        EXPECT_TRUE(destination->accessibleDescription().endsWith(note->text()));
        // The field is labelled by the note, as a screen reader asks.
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(destination);
        ASSERT_NE(field, nullptr);
        bool labelled = false;
        // The accessible interface returns pairs of a related element and its relation. Its list
        // may hold others besides the note, and an element may be null, so one match among them is
        // enough.
        for (const auto& [other, relation] : field->relations(QAccessible::Label))
            labelled = labelled || (other && other->object() == note);
        EXPECT_TRUE(labelled);
    }
}

// After a refused entry the keyboard goes to the field that was wrong, its text chosen to be
// typed over; after a run that moved things, not to a field (one Enter too many).
TEST_F(WindowRun, AfterARefusalTheKeyboardGoesToTheFieldThatWasWrong)
{
    make_file(dir / "albums" / "a" / "IMG_0.jpg");
    fill("output_folder_var2", q(dir / "out"));
    QApplication::setActiveWindow(&window.root);
    struct Case {
        int page;
        QString source, group_size;
        const char* wrong;
    };
    // The order matters: the last case moves the photo out of "albums" and removes the folder,
    // which the first case still needs as a good source. Each refusal has a single wrong entry, so
    // the expected field is not in doubt. A null name stands for a run that succeeds.
    const Case cases[] = {
        {1, q(dir / "albums"), "5.0", "images_per_folder_var"},
        {1, q(dir / "missing"), "5", "input_folder_var1"},
        {1, "", "5", "input_folder_var1"},
        {2, q(dir / "missing"), "", "input_folder_var2"},
        {2, q(dir / "albums"), "", nullptr}, // a Mix that moved its photo and removed the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " " + c.group_size.toStdString());
        window.tabs()->setCurrentIndex(c.page - 1);
        fill(c.page == 1 ? "input_folder_var1" : "input_folder_var2", c.source);
        if (c.page == 1)
            fill("images_per_folder_var", c.group_size);
        QPushButton* start = window.button(c.page == 1 ? "start1" : "start2");
        // The keyboard is put on the start button first, so finding it elsewhere afterwards is the
        // work of the run.
        start->setFocus();
        window.boxes.shown.clear();
        QTest::keyClick(start, Qt::Key_Return);
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        QWidget* keyboard = window.root.focusWidget();
        if (c.wrong) {
            EXPECT_EQ(window.boxes.shown[0].title, "Error");
            ASSERT_EQ(keyboard, window.root.findChild<QWidget*>(c.wrong));
            auto* field = static_cast<QLineEdit*>(keyboard);
            // The whole text must be selected so that typing replaces it. In the case with an
            // empty source both sides are empty.
            EXPECT_EQ(field->selectedText(), field->text());
        } else {
            EXPECT_EQ(window.boxes.shown[0].title, "Success");
            EXPECT_FALSE(fs::exists(dir / "albums"));
            EXPECT_EQ(keyboard, window.tabs()->tabBar());
        }
    }
}

// Drops a drag of `data` on `field` as a file manager would; tells whether it was taken.
bool drop_on(QLineEdit* field, QMimeData* data)
{
    // The drag enters at the middle of the field. A drop is sent only if the entering drag was
    // accepted, as Qt does it, so a refusal at either step gives false. The events only borrow the
    // data; it stays with the caller, who deletes it.
    const QPoint at(field->width() / 2, field->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &drop);
    return drop.isAccepted();
}

TEST_F(WindowRun, AFolderDroppedOnAFolderFieldReplacesItsText)
{
    fs::create_directories(dir / "dropped");
    fs::create_directories(dir / "second");
    make_file(dir / "photo.jpg");
    // The caller owns the returned data. It is reused for four fields, so it is deleted only after
    // both loops are done.
    const auto urls = [](std::vector<QUrl> list) {
        auto* data = new QMimeData;
        data->setUrls(QList<QUrl>(list.begin(), list.end()));
        return data;
    };
    const QUrl folder = QUrl::fromLocalFile(q(dir / "dropped"));
    const struct {
        const char* what;
        QMimeData* data;
        bool taken;
    } cases[] = {
        {"a folder", urls({folder}), true},
        {"a file", urls({QUrl::fromLocalFile(q(dir / "photo.jpg"))}), false},
        {"two folders", urls({folder, QUrl::fromLocalFile(q(dir / "second"))}), false},
        {"a web address", urls({QUrl("https://kestrova.example/photos/")}), false},
        {"plain text",
         [] {
             auto* data = new QMimeData;
             data->setText("/tmp");
             return data;
         }(),
         false},
    };
    for (const char* name : {"input_folder_var1", "output_folder_var1", "input_folder_var2", "output_folder_var2"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + name);
            // The field starts from a known text each time: a refused drop must leave "typed"
            // standing, and an accepted one must replace it whole instead of adding to it.
            fill(name, "typed");
            EXPECT_EQ(drop_on(window.field(name), c.data), c.taken);
            EXPECT_EQ(window.field(name)->text(), c.taken ? QDir::toNativeSeparators(q(dir / "dropped")) : "typed");
        }
    }
    EXPECT_FALSE(window.field("images_per_folder_var")->acceptDrops());
    for (const auto& c : cases)
        delete c.data;

    // While a run is under way, drops are ignored like clicks.
    fill("input_folder_var1", "typed");
    // It starts as true so that the test fails if the timer never fires during the run.
    bool taken = true;
    QMimeData* data = urls({folder});
    // The work sleeps for 300 ms and this fires after 100 ms, so the drop lands while the run is
    // under way. That relies on run_operation handling events as it waits. The data may be deleted
    // only after run_operation has returned, since the drop uses it in between.
    QTimer::singleShot(100, qApp, [&] { taken = drop_on(window.field("input_folder_var1"), data); });
    run_operation(&window.root, "Split Folder", "", window.boxes,
                  [](MessageBoxes&, Progress&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    delete data;
    EXPECT_FALSE(taken);
    EXPECT_EQ(window.field("input_folder_var1")->text(), "typed");
}

} // namespace
