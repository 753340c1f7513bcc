/*
 * Opens real message boxes and checks what a user would see, hear from a screen reader or reach by
 * keyboard. Showing a box blocks the test until it is closed, so each test first queues a
 * zero-delay timer; its callback runs inside the box's own event loop, finds the box as the active
 * modal widget, copies what it needs into locals and clicks OK. The expectations after the call
 * then compare those locals.
 */
#include "window_test_support.h"

namespace {

TEST(QtBoxes, ShowTheTextAsGivenWithTheRightIconOwnedByTheWindow)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    // The tags and the Thai word matter: under Qt::AutoText the tags could be taken as markup and
    // vanish, so the text must come back with them intact.
    const std::string text = "Folder '<b>photos</b>' ไม่พบ";
    // The defaults differ from the values expected below, so a callback that found no box makes
    // the comparisons fail.
    struct Seen {
        QString title, text, read_out;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
    };
    for (const auto& [show, icon] : {std::pair<std::function<void()>, QMessageBox::Icon>{
                                         [&] { boxes.error_box("Error", text); }, QMessageBox::Critical},
                                     {[&] { boxes.info_box("Success", text); }, QMessageBox::Information}}) {
        Seen seen;
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // This is the object name Qt itself gives the label holding a QMessageBox's text. If
            // it is not found, read_out stays empty and its comparison fails.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen = {box->windowTitle(), box->text(), label ? label->accessibleName() : QString(),
                    box->textFormat(),  box->icon(), box->parentWidget()};
            box->button(QMessageBox::Ok)->click();
        });
        show();
        EXPECT_EQ(seen.title, icon == QMessageBox::Critical ? "Error" : "Success");
        // The given text holds no line end, so removing them all takes out only those added for
        // display.
        EXPECT_EQ(QString(seen.text).remove(u'\n').toStdString(), text) << "only line ends are added";
        EXPECT_EQ(seen.read_out.toStdString(), text) << "a screen reader reads it without them";
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.icon, icon);
        EXPECT_EQ(seen.parent, &owner);
    }
}

TEST(QtBoxes, ARenamedListGoesUnderTheDetailsButtonWithItsName)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QString details, list_name, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        details = box->detailedText();
        text = box->text();
        // QMessageBox shows its detailed text in a QTextEdit, the one searched for here.
        if (auto* list = box->findChild<QTextEdit*>())
            list_name = list->accessibleName();
        box->button(QMessageBox::Ok)->click();
    });
    boxes.info_box("Success", "done", "/a/IMG_0001.JPG → ALL_020124_A2/IMG_0001 (2).JPG");
    EXPECT_EQ(text, "done");
    EXPECT_EQ(details, "/a/IMG_0001.JPG → ALL_020124_A2/IMG_0001 (2).JPG");
    EXPECT_EQ(list_name, QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
}

// The details button speaks Thai, shown and hidden; under an Error box lie details, not renames.
TEST(QtBoxes, TheDetailsButtonIsLabelledInThai)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QStringList labels;
    QString list_name;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            // The details button has the action role, while OK has the accept role and is skipped,
            // so the box stays open during the loop.
            if (box->buttonRole(button) != QMessageBox::ActionRole)
                continue;
            labels << button->text();
            button->click();
            labels << button->text();
        }
        if (auto* list = box->findChild<QTextEdit*>())
            list_name = list->accessibleName();
        box->button(QMessageBox::Ok)->click();
    });
    boxes.error_box("Error", "ย้ายไฟล์ไม่ได้", "cannot move 'a' -> 'b': No space left on device");
    // Exactly two labels, one from before the click and one from after it; a second action button
    // would add two more and fail here.
    EXPECT_EQ(labels, (QStringList{details_button_text(false), details_button_text(true)}));
    EXPECT_EQ(details_button_text(false), QStringLiteral("แสดงรายละเอียด..."));
    EXPECT_EQ(list_name, QStringLiteral("รายละเอียด"));
}

// A long list under the details button can be read: a dozen lines or more at once, the box
// enlarged to show more, the list reached with Tab, scrolled with the keys, and copied.
TEST(QtBoxes, ALongListIsReadByKeyboardInABoxThatCanBeEnlargedAndIsCopied)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("/photos/cam%1/IMG_0001.JPG → ALL_020124_A400/IMG_0001 (%2).JPG").arg(i).arg(i + 2);
    int shown_lines = 0, enlarged_lines = 0, tabs = 0;
    bool grew = false;
    QString copied;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        // Lets the layout settle after the details unfold, so that the heights measured next are
        // real ones.
        QApplication::processEvents();
        auto* list = box->findChild<QTextEdit*>();
        ASSERT_NE(list, nullptr);
        // Integer division counts whole lines only: a viewport of 200 pixels with a spacing of 16
        // gives 12.
        const auto lines_seen = [list] { return list->viewport()->height() / list->fontMetrics().lineSpacing(); };
        shown_lines = lines_seen();
        const QSize before = box->size();
        box->resize(before.width() + 200, before.height() + 300);
        QApplication::processEvents();
        grew = box->height() >= before.height() + 300 && box->width() >= before.width() + 200;
        enlarged_lines = lines_seen();
        // A fixed starting point makes the number of Tab presses meaningful.
        box->button(QMessageBox::Ok)->setFocus();
        // The limit ends the loop when Tab never reaches the list; tabs is then 5 and the check
        // below fails, so at most four presses pass.
        while (QApplication::focusWidget() != list && tabs < 5) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ++tabs;
        }
        if (QApplication::focusWidget() == list) {
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
            copied = QApplication::clipboard()->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    boxes.info_box("Success", "done", lines.join('\n').toStdString());
    EXPECT_GE(shown_lines, 12);
    EXPECT_TRUE(grew);
    EXPECT_GE(enlarged_lines, shown_lines + 10);
    EXPECT_LT(tabs, 5);
    // All 400 lines must be copied, including those scrolled out of view.
    EXPECT_EQ(copied, lines.join('\n'));
}

} // namespace
