// The message boxes as Qt shows them, with room for Thai marks.
#include "main_window.h"
#include "qt_texts.h"
#include "thai_text.h"

#include <QApplication>
#include <QLabel>
#include <QTextEdit>

namespace {

// Plain text always: a folder name such as "<b>photos" is shown as typed, not as markup.
// Under an Error box's details lies what went wrong in the system's words; under the others,
// the files that took a new name.
void show_box(QWidget* owner, QMessageBox::Icon icon, const std::string& title, const std::string& text,
              const std::string& details = {})
{
    install_thai_qt_texts(); // "ตกลง" and the details button, for boxes shown without the window too
    const QString plain = QString::fromStdString(text);
    QMessageBox box(icon, QString::fromStdString(title), with_break_points(plain), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // Lines break between Thai words; a screen reader reads the text without the break points.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setAccessibleName(plain);
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
        if (auto* list = box.findChild<QTextEdit*>())
            list->setAccessibleName(icon == QMessageBox::Critical ? QStringLiteral("รายละเอียด")
                                                                  : QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
    }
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
