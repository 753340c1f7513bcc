// The Split page: its fields, its button and the click that runs a Split.
#include "pages.h"

#include "first_steps.h"
#include "group_size.h"
#include "last_run.h"
#include "size_text.h"
#include "page_grid.h"
#include "run_operation.h"
#include "split.h"

#include <iostream>

namespace {
const QString bad_group_size_text = QStringLiteral("จำนวนภาพต่อโฟลเดอร์ต้องเป็นจำนวนเต็มตั้งแต่ 1 ขึ้นไป");
}

QWidget* build_split_page(QTabWidget* tab_control, MessageBoxes& boxes)
{
    QWidget* tab1 = add_page(tab_control, "tab1", "Split Folder");

    const FolderRows folders = add_folder_rows(tab1, 1);
    const QString size_label_text = QStringLiteral("จำนวนภาพต่อโฟลเดอร์:");
    place(tab1, make_label(tab1, size_label_text), grid_row::group_size, grid_column::label, 5, 5,
          Qt::AlignRight | Qt::AlignVCenter);
    // chopped(1) drops the label's closing colon from the text handed to the field.
    QLineEdit* images_per_folder_var = make_field(tab1, "images_per_folder_var", 10, size_label_text.chopped(1));
    images_per_folder_var->setText("50");
    images_per_folder_var->setAcceptDrops(false); // a number, not a place
    place(tab1, images_per_folder_var, grid_row::group_size, grid_column::field, 5, 5,
          Qt::AlignLeft | Qt::AlignVCenter);

    describe(images_per_folder_var, QStringLiteral("จำนวนภาพในแต่ละโฟลเดอร์ย่อย เป็นจำนวนเต็มตั้งแต่ 1 ขึ้นไป"));
    describe(folders.destination, QStringLiteral("โฟลเดอร์ที่จะสร้างโฟลเดอร์ย่อยไว้"));
    QPushButton* start = add_start_and_note(
        tab1, 1, QStringLiteral("* ถ้า Folder ปลายทางปล่อยว่างไว้ | Folder ย่อยจะสร้างที่ Folder ต้นทาง"), folders.destination);
    describe(start,
             QStringLiteral("ย้ายภาพในโฟลเดอร์ต้นทางลงโฟลเดอร์ย่อย A, B, C ... เรียงตามชื่อ "
                            "โฟลเดอร์ละตามจำนวนภาพต่อโฟลเดอร์ โฟลเดอร์ย่อยที่มีอยู่แล้วไม่ถูกย้าย"));
    QPushButton* undo = add_undo_button(tab1, 1, "Split Folder", boxes);
    start_on_enter(start, {folders.source, folders.destination, images_per_folder_var});

    // The lambda copies the widget pointers but holds `boxes` by reference, so `boxes` must
    // outlive the page. With tab1 as context object the connection ends when the page is
    // destroyed. The fields are read at each click, so a run uses what they hold at that moment.
    QObject::connect(start, &QPushButton::clicked, tab1, [=, &boxes] {
        const QString input_folder = folders.source->text();
        const QString output_folder = folders.destination->text();
        const QString size_text = images_per_folder_var->text();
        // The number is checked before anything else happens: an empty result returns below, so no
        // run starts and no file moves.
        const std::optional<std::uint64_t> images_per_folder = parse_group_size(size_text);
        if (!images_per_folder) {
            std::cerr << "group size rejected: '" << size_text.toStdString() << "'\n";
            boxes.error_box("Error", bad_group_size_text.toStdString());
            // The keyboard goes to the number that was wrong.
            images_per_folder_var->setFocus();
            // With the whole text selected, the next digit typed replaces the rejected value
            // instead of being added to it.
            images_per_folder_var->selectAll();
            return;
        }
        // The resolved destination goes to run_recorded, while the split itself gets the output
        // folder as typed, which may be empty. The inner lambda copies both texts and the number
        // and reads no widget, since an operation runs on a worker thread and widgets belong to
        // the window's thread.
        const bool changed = run_recorded(
            undo, "Split Folder", resolve_destination(folder_path(input_folder), folder_path(output_folder)),
            folder_path(input_folder), boxes, [=](MessageBoxes& run_boxes, Progress& progress, RunRecord* record) {
                // The number can be dereferenced because the empty case has already returned. The
                // boxes used are the ones passed to the operation, not the page's own `boxes`.
                split_images_to_folders(folder_path(input_folder), folder_path(output_folder), *images_per_folder,
                                        run_boxes, progress, record);
            });
        // The source field is considered for the focus only when run_recorded returns false; after
        // a run that changed something, this handler leaves the focus alone.
        if (!changed)
            focus_if_no_folder(folders.source);
    });
    return tab1;
}
