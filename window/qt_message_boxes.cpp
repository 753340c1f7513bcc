// The message boxes as Qt shows them, with room for Thai marks.
#include "line_breaks.h"
#include "main_window.h"
#include "page_grid.h"
#include "qt_texts.h"
#include "thai_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace {

// A box whose list under the details button can be read: Qt's box keeps the list four lines
// high, out of the keyboard's reach, and the box at a fixed size. Here the list shows a dozen
// lines or more, takes the keyboard (Tab, the arrows, Ctrl+A and Ctrl+C), and grows with the
// box, which can be enlarged.
// Its text is cut into lines by the program, where a path may break (line_starts), and what is
// copied from it is the text as written, without the line ends the program put in.
class ListBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    // Shows `text` in lines as wide as Qt's box lets its text be before it wraps the text itself.
    void set_text_in_lines(const QString& text)
    {
        text_ = text;
        setText(text);
        label_ = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label_)
            return;
        label_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(label_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { label_menu(at); });
        // Qt's box keeps its text on one line up to half the screen's width or 500 px, whichever
        // is less, and wraps it beyond; lines as wide as that leave it nothing to wrap.
        label_->setWordWrap(false);
        layout()->activate();
        const int whole = layout()->totalMinimumSize().width();
        // The box shows over its owner, on the owner's screen.
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
        const int limit = std::min(screen ? screen->availableGeometry().width() / 2 : 500, 500);
        if (whole <= limit)
            return;
        const auto* buttons = findChild<QDialogButtonBox*>();
        const int buttons_width = buttons ? buttons->minimumSizeHint().width() : 0;
        const int label_width = label_->minimumSizeHint().width();
        const int text_width = label_->fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).width();
        // The icon, the margins and the spacing beside the column of the text and the buttons.
        const int beside = whole - std::max(label_width, buttons_width);
        const int room = std::max(limit - beside, buttons_width) - (label_width - text_width) - 1;
        const int narrowest = 8 * label_->fontMetrics().averageCharWidth(); // on a screen too small for the box
        const QList<qsizetype> starts = line_starts(text, label_->font(), std::max(room, narrowest));
        QString shown;
        added_.clear();
        for (qsizetype line = 0; line < starts.size(); ++line) {
            const qsizetype from = starts[line], to = line + 1 < starts.size() ? starts[line + 1] : text.size();
            if (from > 0 && text[from - 1] != u'\n') {
                added_.push_back(shown.size());
                shown += u'\n';
            }
            shown += QStringView(text).mid(from, to - from);
        }
        setText(shown);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Ctrl+C copies the part of the text chosen with the mouse, else the text and the details.
        if (event->matches(QKeySequence::Copy)) {
            if (label_ && label_->hasSelectedText())
                QApplication::clipboard()->setText(written(label_->selectionStart(), label_->selectedText().size()));
            else
                QApplication::clipboard()->setText(detailedText().isEmpty() ? text_ : text_ + "\n\n" + detailedText());
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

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
    // The text as written for `length` characters from `from` of the text as shown.
    QString written(qsizetype from, qsizetype length) const
    {
        QString out;
        const QString shown = label_->text();
        for (qsizetype at = from; at < std::min(from + length, shown.size()); ++at)
            if (!std::binary_search(added_.begin(), added_.end(), at))
                out += shown[at];
        return out;
    }

    // The label's own menu would copy the line ends the program put in.
    void label_menu(const QPoint& at)
    {
        QMenu menu(label_);
        QAction* copy = menu.addAction(QStringLiteral("คัดลอก"), [this] {
            QApplication::clipboard()->setText(written(label_->selectionStart(), label_->selectedText().size()));
        });
        copy->setEnabled(label_->hasSelectedText());
        menu.addAction(QStringLiteral("เลือกทั้งหมด"), [this] { label_->setSelection(0, label_->text().size()); });
        menu.exec(label_->mapToGlobal(at));
    }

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
        // The box shows over its owner, on the owner's screen.
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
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
    QString text_;
    QLabel* label_ = nullptr;
    std::vector<qsizetype> added_; // where the line ends the program put in are, in the text as shown
    bool loose_ = false;
    QSize natural_;
};

// Plain text always: a folder name such as "<b>photos" is shown as typed, not as markup.
// Under an Error box's details lies what went wrong in the system's words; under the others,
// the files that took a new name.
void show_box(QWidget* owner, QMessageBox::Icon icon, const std::string& title, const std::string& text,
              const std::string& details = {})
{
    install_thai_qt_texts(); // "ตกลง" and the details button, for boxes shown without the window too
    const QString plain = QString::fromStdString(text);
    ListBox box(icon, QString::fromStdString(title), plain, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // A screen reader reads the text without the line ends put in.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setAccessibleName(plain);
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
        if (auto* list = box.findChild<QTextEdit*>())
            list->setAccessibleName(icon == QMessageBox::Critical ? QStringLiteral("รายละเอียด")
                                                                  : QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
    }
    box.set_text_in_lines(plain); // with the details button, whose width the lines may take
    box.exec();
}

} // namespace

void QtMessageBoxes::error_box(const std::string& title, const std::string& text)
{
    show_box(owner_, QMessageBox::Critical, title, text);
}

void QtMessageBoxes::error_box_with_details(const std::string& title, const std::string& text, const std::string& details)
{
    show_box(owner_, QMessageBox::Critical, title, text, details);
}

void QtMessageBoxes::info_box_with_details(const std::string& title, const std::string& text, const std::string& details)
{
    show_box(owner_, QMessageBox::Information, title, text, details);
}

void QtMessageBoxes::info_box(const std::string& title, const std::string& text)
{
    show_box(owner_, QMessageBox::Information, title, text);
}

QString details_button_text(bool shown)
{
    return shown ? QStringLiteral("ซ่อนรายละเอียด...") : QStringLiteral("แสดงรายละเอียด...");
}
