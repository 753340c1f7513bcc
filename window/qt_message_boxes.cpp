#include "main_window.h"

#include <QTextEdit>

namespace {

// Plain text always: a folder name such as "<b>photos" is shown as typed, not as markup.
void show_box(QWidget* owner, QMessageBox::Icon icon, const std::string& title, const std::string& text,
              const std::string& details = {})
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
        if (auto* list = box.findChild<QTextEdit*>())
            list->setAccessibleName(QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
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
