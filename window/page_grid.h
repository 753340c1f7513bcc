#pragma once
// The grid both pages are laid out on: each widget with its own padding in its cell, the
// grid at its natural size in the page's top-left corner; the rows and fields both pages share.

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QString>
#include <QWidget>

#include <filesystem>

// The grid's rows, top to bottom, the same on both pages: the Mix page leaves the group size's
// row empty, where it takes no room. The row and the column past the last take the spare room.
namespace grid_row {
inline constexpr int source = 0, destination = 1, group_size = 2, start = 3, note = 4, spare = 5;
}
// Its columns, left to right: the labels, the fields (the start button and the note too), the
// chooser buttons.
namespace grid_column {
inline constexpr int label = 0, field = 1, chooser = 2, spare = 3;
}

// A new last tab of `tab_control`, laid out on an empty grid.
QWidget* add_page(QTabWidget* tab_control, const QString& name, const QString& caption);

// Puts `widget` in the cell with `pad_x` pixels left and right of it and `pad_y` above and
// below; `alignment` places it inside the cell.
void place(QWidget* page, QWidget* widget, int row, int column, int pad_x, int pad_y,
           Qt::Alignment alignment = Qt::AlignCenter, int column_span = 1);

QLabel* make_label(QWidget* page, const QString& text);
qreal average_character_width(const QFont& font);
// A one-line field `characters` average characters of its font wide.
QLineEdit* make_field(QWidget* page, const QString& name, int characters, const QString& accessible_name);
QPushButton* make_button(QWidget* page, const QString& name, const QString& text, const QString& accessible_name);
// The start and note rows of both pages: the start button, and under it the red note, which may run on
// under the chooser column so that it does not widen the field column past the window. The
// note is tied to `destination`, the field it speaks of, for screen readers.
QPushButton* add_start_and_note(QWidget* page, int page_number, const QString& note_text, QLineEdit* destination);

// What `widget` does, as its tool tip and as its description for screen readers; a field's
// description adds `more` (the note that speaks of it).
void describe(QWidget* widget, const QString& text, const QString& more = {});
inline const QString source_description = QStringLiteral("โฟลเดอร์ที่มีภาพที่จะย้าย");

inline const QString source_label_text = QStringLiteral("โฟลเดอร์ต้นทาง:");
inline const QString destination_label_text = QStringLiteral("โฟลเดอร์ปลายทาง:");
inline const QString choose_text = QStringLiteral("เลือก");
inline const QString start_text = QStringLiteral("Start Process");

// Lets the user pick a folder into `field`; cancelling leaves the field as it was.
void select_folder(QWidget* owner, QLineEdit* field);

// A field's text as the path the operations take.
std::filesystem::path folder_path(const QString& text);

// Enter in any of `fields` presses `start`.
void start_on_enter(QPushButton* start, const QList<QLineEdit*>& fields);

// After a run refused because `source` names no folder, the keyboard goes to it, its text
// chosen, to be typed over.
void focus_if_no_folder(QLineEdit* source);

// A folder dropped on `field` (one local folder, from a file manager) replaces its text with
// the folder's native path; anything else is refused.
void accept_folder_drops(QLineEdit* field);

// The source and destination rows of both pages, each with its chooser button.
struct FolderRows {
    QLineEdit* source;
    QLineEdit* destination;
};
FolderRows add_folder_rows(QWidget* page, int page_number);
