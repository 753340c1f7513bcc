#include "main_window.h"

void QtMessageBoxes::error_box(const std::string& title, const std::string& text)
{
    QMessageBox::critical(owner_, QString::fromStdString(title), QString::fromStdString(text));
}

void QtMessageBoxes::info_box(const std::string& title, const std::string& text)
{
    QMessageBox::information(owner_, QString::fromStdString(title), QString::fromStdString(text));
}
