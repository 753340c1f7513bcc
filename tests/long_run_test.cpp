#include "window_test_support.h"

namespace {

// ---- long runs ------------------------------------------------------------------------------

// Counts the times the progress window is shown.
struct ShowCounter : QObject {
    int shown = 0;
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        shown += event->type() == QEvent::Show && watched->objectName() == "progress_window";
        return false;
    }
};
QProgressBar* bar_of(QDialog* dialog)
{
    return dialog->findChild<QProgressBar*>("progress_bar");
}

// A stand-in for a long run: `total` entries, one every 20 ms, gathered first for `gather_ms`.
Operation slow_run(std::atomic<std::uint64_t>& moved, std::uint64_t total, int gather_ms = 0)
{
    return [&moved, total, gather_ms](MessageBoxes& boxes, Progress& progress) {
        progress.found(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(gather_ms));
        progress.begin(total, 0);
        for (std::uint64_t i = 0; i < total; ++i) {
            stop_if_asked(progress);
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            progress.moved(1);
            ++moved;
        }
        boxes.info_box("Success", "done");
    };
}

TEST(LongRun, ShowsItsProgressOnceItLastsAndStopsOnRequest)
{
    Window window;
    ShowCounter counter;
    std::atomic<std::uint64_t> moved{0};
    int clicks = 0;
    auto* probe = new QPushButton("probe", window.tabs()->widget(0)); // a button of the main window
    probe->show();
    QObject::connect(probe, &QPushButton::clicked, [&] { ++clicks; });
    QString title, text, bar_name;
    bool visible = false;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        visible = dialog->isVisible();
        title = dialog->windowTitle();
        text = text_of(dialog);
        bar_name = dialog->findChild<QProgressBar*>()->accessibleName();
        // The main window takes no clicks while the run is under way.
        QPushButton* button = probe;
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          {});
        QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton, {}, {});
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 200));
    EXPECT_TRUE(visible);
    EXPECT_EQ(counter.shown, 1);
    EXPECT_EQ(title, "Mix Folder");
    EXPECT_TRUE(text.startsWith(QStringLiteral("กำลังย้ายไฟล์ "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" จาก 200\nIMG_"))) << text.toStdString();
    EXPECT_EQ(bar_name, QStringLiteral("ความคืบหน้า"));
    EXPECT_EQ(clicks, 0);
    EXPECT_LT(moved.load(), 200u);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, 200).toStdString()}}));
    EXPECT_EQ(stopped_text(3, 10), QStringLiteral("หยุดแล้ว ย้ายไป 3 จาก 10 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_FALSE(progress_window(window.root));
}

// One kind of digit in the whole progress window: where the system's own digits are not
// Arabic, the bar's percent is still written as the counts above it.
TEST(LongRun, TheBarsPercentHasTheDigitsOfTheText)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    ASSERT_NE(QLocale().toString(5), "5") << "this locale writes Arabic digits; the test needs one that does not";
    Window window;
    std::atomic<std::uint64_t> moved{0};
    QString percent, text;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        percent = bar_of(dialog)->text();
        text = text_of(dialog);
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 200));
    QLocale::setDefault(before);
    EXPECT_TRUE(QRegularExpression("^[0-9]{1,3}%$").match(percent).hasMatch()) << percent.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^กำลังย้ายไฟล์ [0-9]+ จาก 200\n")).match(text).hasMatch())
        << text.toStdString();
}

TEST(LongRun, WhileGatheringTheBarIsBusyAndCountsWhatWasFound)
{
    Window window;
    std::atomic<std::uint64_t> moved{0};
    QString text;
    int maximum = -1;
    after(800, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        maximum = bar_of(dialog)->maximum();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 3, 1200));
    EXPECT_EQ(text, QStringLiteral("กำลังค้นหาไฟล์ พบแล้ว 7 ไฟล์"));
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// Copies read back from the drive count in the bar and are named in the text; one that
// differs ends the run with the Thai cause before the technical line.
TEST(LongRun, CopiesBeingCheckedShowAndADifferenceIsSaidInThai)
{
    Window window;
    QString text;
    int value = -1;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        value = bar_of(dialog)->value();
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(1, 4000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.copied(4000);
        progress.checking(true);
        progress.checked(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1400));
        progress.checking(false);
        throw FolderOperationError(FailedStep::move, copy_differs(), "/card/IMG_1.JPG", "/stick/A1/IMG_1.JPG");
    });
    EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 1\n") + checking_text());
    EXPECT_EQ(value, 750);
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(window.boxes.shown[0].title, "Error");
    EXPECT_EQ(window.boxes.shown[0].text,
              "ย้ายไฟล์ '/card/IMG_1.JPG' ไม่ได้\nสาเหตุ: " + copy_differs_text().toStdString() +
                  "\nงานหยุดที่ขั้นนี้ ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    EXPECT_TRUE(window.boxes.shown[0].details.starts_with("cannot move '/card/IMG_1.JPG' -> '/stick/A1/IMG_1.JPG'"))
        << window.boxes.shown[0].details;
}

// A file another program holds for a moment is named while the run waits for it.
TEST(LongRun, AWaitForAFileInUseIsSaid)
{
    Window window;
    QString text;
    std::atomic<bool> seen{false};
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        seen = true;
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [&](MessageBoxes& boxes, Progress& progress) {
        progress.begin(2, 0);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.waiting(std::filesystem::path("photos") / "IMG_1.JPG", true);
        // Until the window has been looked at; the bound is against hanging, not a pace.
        for (int i = 0; i < 3000 && !seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        progress.waiting(std::filesystem::path("photos") / "IMG_1.JPG", false);
        boxes.info_box("Success", "done");
    });
    EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 2\n") + waiting_text("IMG_1.JPG"));
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// A run that copies to a slow drive counts the files whose move is over, as a stop's box would
// count them, not the copies waiting in memory for the drive; and the bar is never behind the
// count (three small files moved of ten are three tenths, however few bytes they held).
TEST(LongRun, TheCountAndTheBarTellOneStory)
{
    Window window;
    QString text;
    int value = -1;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        value = bar_of(dialog)->value();
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(10, 10'000);
        // Three small files on the drive, checked and named.
        for (int i = 1; i <= 3; ++i) {
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            progress.copied(100);
            progress.checked(100);
        }
        progress.moved(3);
        // Four more copied into memory, waiting for the drive.
        for (int i = 4; i <= 7; ++i) {
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            progress.copied(100);
        }
        while (!progress.stop_asked())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw RunStopped();
    });
    EXPECT_EQ(text.section('\n', 0, 0), QStringLiteral("กำลังย้ายไฟล์ 3 จาก 10"));
    EXPECT_EQ(value, 300);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(3, 10).toStdString()}}));
}

// "ยกเลิก" is heard at once: the text says the run is stopping and the button goes grey, while
// the run waits for its batch to reach the drive (said too) before the Stopped box.
TEST(LongRun, AStopIsAnsweredAtOnceAndTheWaitForTheDriveIsSaid)
{
    Window window;
    QString before, at_once, while_flushing, in_a_run;
    bool enabled_at_once = true;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        before = text_of(dialog);
        auto* stop = dialog->findChild<QPushButton*>("stop_button");
        stop->click();
        at_once = text_of(dialog);
        enabled_at_once = stop->isEnabled();
    });
    after(1600, [&] { while_flushing = text_of(progress_window(window.root)); });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(10, 10'000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        while (!progress.stop_asked())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The batch under way is written out before the run ends, as a slow stick would.
        progress.flushing(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        progress.flushing(false);
        throw RunStopped();
    });
    EXPECT_EQ(before, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 10\nIMG_1.JPG"));
    EXPECT_EQ(at_once, stopping_text());
    EXPECT_FALSE(enabled_at_once);
    EXPECT_EQ(while_flushing, stopping_text() + "\n" + flushing_text());
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(0, 10).toStdString()}}));

    // While a batch is written out in a run going on, the second line says so.
    after(900, [&] { in_a_run = text_of(progress_window(window.root)); });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(3, 3'000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.copied(1'000);
        progress.flushing(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        progress.flushing(false);
    });
    EXPECT_EQ(in_a_run, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 3\n") + flushing_text());
}

// From five seconds into a run, a last line gives the speed and the time left.
TEST(LongRun, FromFiveSecondsTheSpeedAndTheTimeLeftShow)
{
    Window window;
    QString at_four, at_six;
    after(4000, [&] { at_four = text_of(progress_window(window.root)); });
    after(6000, [&] { at_six = text_of(progress_window(window.root)); });
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 325)); // 20 ms each: 6.5 s
    EXPECT_EQ(at_four.count('\n'), 1) << at_four.toStdString();
    const QStringList lines = at_six.split('\n');
    ASSERT_EQ(lines.size(), 3) << at_six.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ความเร็ว "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" ไฟล์/วินาที  เหลืออีกประมาณ "))) << lines[2].toStdString();
}

TEST(LongRun, AShortRunShowsNoProgressWindow)
{
    Window window;
    ShowCounter counter;
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Split Folder", "", window.boxes, slow_run(moved, 5));
    EXPECT_EQ(counter.shown, 0);
    EXPECT_EQ(moved.load(), 5u);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// The close question of a run under way, once it is up.
QMessageBox* close_question(QMainWindow& root)
{
    return root.findChild<QMessageBox*>("close_question");
}

// Closing the main window mid-run asks first, in Thai. "ทำงานต่อ" (or Esc) leaves the run going
// to its end; "หยุดและปิดโปรแกรม" stops it at its next safe point, its Stopped box is shown, and
// then the window closes. A run that ends while the question is up takes the question away.
TEST(LongRun, ClosingTheWindowAsksFirstAndAYesShowsTheStoppedBoxBeforeTheWindowCloses)
{
    const char* const answers[] = {"go_on", "Esc", "stop_and_close", "none"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        Window window;
        std::atomic<std::uint64_t> moved{0};
        QString title, text, shown;
        QStringList buttons;
        std::uint64_t at_question = 0, after_question = 0;
        bool gone_before_the_box = false;
        after(300, [&] { window.root.close(); });
        after(500, [&] {
            QMessageBox* question = close_question(window.root);
            ASSERT_NE(question, nullptr);
            title = question->windowTitle();
            text = question->findChild<QLabel*>("qt_msgbox_label")->accessibleName();
            shown = question->findChild<QLabel*>("qt_msgbox_label")->text();
            for (QAbstractButton* button : question->buttons())
                buttons << button->text();
            at_question = moved;
            if (std::string(answer) == "Esc") {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(question, &escape);
            } else if (std::string(answer) != "none") {
                question->findChild<QPushButton*>(answer)->click();
            }
        });
        after(700, [&] { after_question = moved; });
        struct Watching : RecordingBoxes {
            QMainWindow* root = nullptr;
            bool* question_gone = nullptr;
            void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
            {
                *question_gone = !close_question(*root) || !close_question(*root)->isVisible();
                RecordingBoxes::info_box(title, text, details);
            }
        } boxes;
        boxes.root = &window.root;
        boxes.question_gone = &gone_before_the_box;
        const std::uint64_t total = std::string(answer) == "none" ? 35 : 60; // 0.7 s or 1.2 s
        testing::internal::CaptureStderr();
        run_operation(&window.root, "Split Folder", "", boxes, slow_run(moved, total));
        const std::string said = testing::internal::GetCapturedStderr();
        QApplication::processEvents(); // the window's close, once the run is over
        QApplication::processEvents();
        EXPECT_EQ(title, close_question_title());
        EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์อยู่ หยุดการทำงานและปิดโปรแกรมหรือไม่?"));
        EXPECT_EQ(QString(shown).remove(u'\n'), text) << "shown in lines, with no invisible marks";
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("หยุดและปิดโปรแกรม"), QStringLiteral("ทำงานต่อ")}));
        EXPECT_GT(at_question, 0u);
        EXPECT_TRUE(gone_before_the_box);
        EXPECT_FALSE(close_question(window.root));
        if (std::string(answer) == "stop_and_close") {
            EXPECT_LT(moved.load(), total);
            EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, total).toStdString()}}));
            EXPECT_NE(said.find(stopped_text(moved, total).toStdString()), std::string::npos) << said;
            EXPECT_FALSE(window.root.isVisible());
        } else {
            // The run went on while asking, and after.
            EXPECT_EQ(moved.load(), total);
            if (std::string(answer) != "none") {
                EXPECT_GT(after_question, at_question);
            }
            EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
            EXPECT_TRUE(window.root.isVisible());
        }
    }
}

// No progress window comes up after a short run, neither while its box is up nor later (Qt's
// own progress dialog would show itself four seconds after it was made).
TEST(LongRun, NoProgressWindowAppearsAfterAShortRunOrOverItsBox)
{
    struct SlowToDismiss : RecordingBoxes {
        void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
        {
            RecordingBoxes::info_box(title, text, details);
            QEventLoop wait;
            QTimer::singleShot(4500, &wait, &QEventLoop::quit);
            wait.exec();
        }
    };
    Window window;
    ShowCounter counter;
    SlowToDismiss boxes;
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Split Folder", "", boxes, slow_run(moved, 3));
    QEventLoop later;
    QTimer::singleShot(500, &later, &QEventLoop::quit);
    later.exec();
    EXPECT_EQ(counter.shown, 0);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
    EXPECT_FALSE(progress_window(window.root));
}

// "ยกเลิก", Esc, the progress window's close and the main window's close (once its question is
// answered) are one way to stop: the stopping text and the grey button at once, then the run
// ends at its safe point with its box.
TEST(LongRun, EveryWayOfStoppingIsAnsweredAtOnceTheSameWay)
{
    const std::pair<const char*, std::function<void(QMainWindow&, QDialog*)>> ways[] = {
        {"the button", [](QMainWindow&, QDialog* dialog) { dialog->findChild<QPushButton*>("stop_button")->click(); }},
        {"Esc",
         [](QMainWindow&, QDialog*) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(QApplication::focusWidget(), &escape);
         }},
        {"the progress window's close", [](QMainWindow&, QDialog* dialog) { dialog->close(); }},
        {"the main window's close",
         [](QMainWindow& root, QDialog*) {
             root.close();
             close_question(root)->findChild<QPushButton*>("stop_and_close")->click();
         }},
    };
    for (const auto& [way, stop] : ways) {
        SCOPED_TRACE(way);
        Window window;
        std::atomic<std::uint64_t> moved{0};
        QString at_once;
        bool enabled = true, shown = false, focused = false;
        after(900, [&, stop = stop] {
            QDialog* dialog = progress_window(window.root);
            ASSERT_NE(dialog, nullptr);
            shown = dialog->isVisible();
            focused = QApplication::focusWidget() && QApplication::focusWidget()->window() == dialog;
            stop(window.root, dialog);
            at_once = text_of(dialog);
            enabled = dialog->findChild<QPushButton*>("stop_button")->isEnabled();
        });
        const bool quits = std::string(way) == "the main window's close";
        testing::internal::CaptureStderr();
        run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 400));
        const std::string said = testing::internal::GetCapturedStderr();
        QApplication::processEvents();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(focused);
        EXPECT_EQ(at_once, stopping_text());
        EXPECT_FALSE(enabled);
        EXPECT_LT(moved.load(), 400u);
        EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, 400).toStdString()}}));
        // After its box, the main window's close is done.
        EXPECT_EQ(window.root.isVisible(), !quits);
        if (quits) {
            EXPECT_NE(said.find(stopped_text(moved, 400).toStdString()), std::string::npos) << said;
        }
    }
}

// The progress window keeps one size whatever its lines say, inside the main window.
TEST(LongRun, TheProgressWindowKeepsItsSizeInsideTheMainWindow)
{
    Window window;
    std::vector<QRect> seen;
    const auto look = [&] { seen.push_back(progress_window(window.root)->frameGeometry()); };
    after(700, look);
    after(2000, look);
    after(5600, look); // with the time-left line
    after(5700, [&] {
        look();
        progress_window(window.root)->findChild<QPushButton*>("stop_button")->click();
        // The stopping text, looked at before the run can reach its next safe point and end.
        QApplication::processEvents();
        look();
    });
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Mix Folder", "", window.boxes, [&moved](MessageBoxes& boxes, Progress& progress) {
        progress.begin(1000, 0);
        for (int i = 0; i < 1000; ++i) {
            stop_if_asked(progress);
            // A long name, as cameras and phones give them.
            progress.entry(std::filesystem::path(std::string(i * 2 % 300 + 1, 'n') + ".JPG").native());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            progress.moved(1);
            ++moved;
        }
        boxes.info_box("Success", "done");
    });
    ASSERT_EQ(seen.size(), 5u);
    for (const QRect& place : seen) {
        EXPECT_EQ(place.size(), seen.front().size());
        EXPECT_TRUE(window.root.frameGeometry().contains(place))
            << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    }
}

} // namespace
