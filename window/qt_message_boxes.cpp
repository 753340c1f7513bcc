// The message boxes as Qt shows them, with room for Thai marks.
#include "qt_message_boxes.h"

#include "line_breaks.h"
#include "page_grid.h"
#include "qt_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

#include <algorithm>

namespace {

// A box whose list under the details button can be read: Qt's box keeps the list four lines
// high, out of the keyboard's reach, and the box at a fixed size. Here the list shows a dozen
// lines or more, takes the keyboard (Tab, the arrows, Ctrl+A and Ctrl+C), and grows with the
// box, which can be enlarged.
class ListBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override
    {
        const QSize before = size();
        const bool done = QMessageBox::event(event);
        // Qt's box makes its size fixed again whenever its layout changes (the list shown or
        // hidden, the box enlarged): the size given by hand stays.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
            const bool was_loose = loose_;
            loosen();
            if (was_loose && loose_)
                resize(before.expandedTo(minimumSize()));
        } else if (event->type() == QEvent::Resize) {
            loosen(); // the list shown by its button, which sizes the box at once
        }
        return done;
    }

private:
    void loosen()
    {
        auto* list = findChild<QTextEdit*>();
        if (!list)
            return;
        list->setFocusPolicy(Qt::StrongFocus);
        list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        list->setMinimumHeight(list_lines * list->fontMetrics().lineSpacing() + 2 * list->frameWidth() +
                               static_cast<int>(2 * list->document()->documentMargin()));
        list->setMaximumHeight(QWIDGETSIZE_MAX);
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Wide enough for a path or two, within half of a small screen.
        const QScreen* screen = this->screen();
        const int half_screen = screen ? screen->availableGeometry().width() / 2 : QWIDGETSIZE_MAX;
        list->setMinimumWidth(std::min(qCeil(average_character_width(list->font()) * list_characters), half_screen));
        if (!list->isVisible()) {
            loose_ = false;
            return;
        }
        // As large as Qt's box makes itself once the list shows, and larger by hand.
        if (!loose_)
            natural_ = size();
        loose_ = true;
        setMinimumSize(natural_);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setSizeGripEnabled(true);
    }
    static constexpr int list_lines = 14, list_characters = 40;
    bool loose_ = false;
    QSize natural_;
};

// Plain text always: a folder name such as "<b>photos" is shown as typed, not as markup.
// Under an Error box's details lies what went wrong in the system's words; under the others,
// the files that took a new name.
void show_box(QWidget* owner, QMessageBox::Icon icon, const std::string& title, const std::string& text,
              const std::string& details)
{
    install_thai_qt_texts(); // "ตกลง" and the details button, for boxes shown without the window too
    const QString plain = QString::fromStdString(text);
    ListBox box(icon, QString::fromStdString(title), plain, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
        if (auto* list = box.findChild<QTextEdit*>())
            list->setAccessibleName(icon == QMessageBox::Critical ? QStringLiteral("รายละเอียด")
                                                                  : QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
    }
    show_in_lines(&box, plain); // with the details button, whose width the lines may take
    box.exec();
}

} // namespace

void QtMessageBoxes::error_box(const std::string& title, const std::string& text, const std::string& details)
{
    show_box(owner_, QMessageBox::Critical, title, text, details);
}

void QtMessageBoxes::info_box(const std::string& title, const std::string& text, const std::string& details)
{
    show_box(owner_, QMessageBox::Information, title, text, details);
}
