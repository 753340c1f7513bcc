#include "main_window.h"

namespace {

// Plain text always: a folder name such as "<b>photos" is shown as typed, not as markup.
void show_box(QWidget* owner, QMessageBox::Icon icon, const std::string& title, const std::string& text)
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void QtMessageBoxes::error_box(const std::string& title, const std::string& text)
{
    show_box(owner_, QMessageBox::Critical, title, text);
}

void QtMessageBoxes::info_box(const std::string& title, const std::string& text)
{
    show_box(owner_, QMessageBox::Information, title, text);
}
