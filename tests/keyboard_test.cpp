/*
 * Sends key events straight to the window's widgets and checks what they set off. The source
 * folder typed for each case does not exist, so a run that starts ends in one recorded box, which
 * serves as the proof that the key worked.
 */
#include "window_test_support.h"

namespace {

// The keyboard starts in the source field; Enter in a field or on a focused button presses it.
TEST(Keyboard, FocusStartsInTheSourceFieldAndEnterStartsTheRun)
{
    Window window;
    window.root.activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(window.root.focusWidget(), window.field("input_folder_var1"));
    const auto press = [](QWidget* widget, int key) {
        widget->setFocus();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r");
        QApplication::sendEvent(widget, &down);
        // A button clicks on Space only at the release, so both halves are sent.
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r");
        QApplication::sendEvent(widget, &up);
    };
    const std::pair<const char*, int> cases[] = {
        {"input_folder_var1", Qt::Key_Return},
        {"output_folder_var1", Qt::Key_Enter},
        {"images_per_folder_var", Qt::Key_Return},
        {"start1", Qt::Key_Return},
        {"start1", Qt::Key_Enter},
        {"start1", Qt::Key_Space},
        {"input_folder_var2", Qt::Key_Return},
        {"output_folder_var2", Qt::Key_Enter},
        {"start2", Qt::Key_Return},
    };
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(key));
        QWidget* widget = window.root.findChild<QWidget*>(name);
        window.tabs()->setCurrentWidget(widget->parentWidget());
        window.boxes.shown.clear();
        // The name's last character picks the tab's source field: "start2" fills
        // input_folder_var2, while "images_per_folder_var" falls to input_folder_var1.
        window.root.findChild<QLineEdit*>(QString(name).endsWith('2') ? "input_folder_var2" : "input_folder_var1")
            ->setText("/no such folder");
        press(widget, key);
        // The run's not-found box says the run started.
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        EXPECT_EQ(window.boxes.shown[0].text, "Folder '/no such folder' ไม่พบ");
    }
    // Enter on a chooser button opens the chooser, as a click does.
    bool opened = false;
    // Set before the press, which does not return while the chooser is open: the timer fires in
    // the chooser's own event loop and rejects it, so the test can go on.
    QTimer::singleShot(300, qApp, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            chooser->reject();
        }
    });
    press(window.button("choose_input1"), Qt::Key_Return);
    EXPECT_TRUE(opened);
}

} // namespace
