#pragma once
// The program's one window: start-up, the two pages, the folder chooser, the boxes.

#include "message_boxes.h"

#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>

inline constexpr int window_width = 850;
inline constexpr int window_height = 300;
inline constexpr int top_margin = -100;
inline constexpr char publisher_address[] = "https://kestrova.example";

QFont default_font();
// The program's icon, from the SVG built into it.
QIcon program_icon();
QString window_title();

// Top-left corner of the window: centred across the screen, `top_margin` above its middle.
QPoint window_position(QSize screen);

// Titles, sizes and places `root` and fills it with the tabbed pane and both pages.
// The font must already be the application's default.
void build_main_window(QMainWindow& root, MessageBoxes& boxes);

QWidget* build_split_page(QTabWidget* tab_control, MessageBoxes& boxes);
QWidget* build_mix_page(QTabWidget* tab_control, MessageBoxes& boxes);

// Lets the user pick a folder into `field`; cancelling leaves the field as it was.
void select_folder(QWidget* owner, QLineEdit* field);

// The group-size text as a whole number: blanks around it, an optional sign, decimal digits
// of any script with single underscores between them. A number past the type's range
// counts as the largest. Empty when the text is no whole number or is below 1.
std::optional<std::uint64_t> parse_group_size(const QString& text);

// A field's text as the path the operations take.
std::filesystem::path folder_path(const QString& text);

// The boxes' details button, while its list is hidden or shown.
QString details_button_text(bool shown);

// The boxes as Qt's modal message boxes, owned by `owner`.
class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* owner) : owner_(owner) {}
    void error_box(const std::string& title, const std::string& text) override;
    void info_box(const std::string& title, const std::string& text) override;
    void error_box_with_details(const std::string& title, const std::string& text, const std::string& details) override;
    void info_box_with_details(const std::string& title, const std::string& text, const std::string& details) override;

private:
    QWidget* owner_;
};
