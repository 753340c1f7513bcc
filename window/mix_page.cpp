// The Mix page: its fields, its button and the click that runs a Mix.
#include "pages.h"

#include "first_steps.h"
#include "last_run.h"
#include "mix.h"
#include "page_grid.h"
#include "run_operation.h"

// Lays out two folder fields, a start button and an undo button, and wires the start click to read
// both fields and run the combine through run_recorded, which keeps its record for the undo.
QWidget* build_mix_page(QTabWidget* tab_control, MessageBoxes& boxes)
{
    QWidget* tab2 = add_page(tab_control, "tab2", "Mix Folder");

    const FolderRows folders = add_folder_rows(tab2, 2);
    // The group size's row stays empty and takes no room.
    describe(folders.destination, QStringLiteral("โฟลเดอร์ที่จะสร้างโฟลเดอร์รวมไว้"));
    QPushButton* start = add_start_and_note(
        tab2, 2, QStringLiteral("* ถ้า Folder ปลายทางปล่อยว่างไว้ | Folder รวมจะสร้างที่ Folder ต้นทาง"), folders.destination);
    describe(start,
             QStringLiteral("รวมภาพจากโฟลเดอร์ต้นทางและทุกโฟลเดอร์ย่อยไว้ในโฟลเดอร์เดียว "
                            "แล้วลบโฟลเดอร์ที่ว่างแล้ว"));
    QPushButton* undo = add_undo_button(tab2, 2, "Mix Folder", boxes);
    start_on_enter(start, {folders.source, folders.destination});

    // The widget pointers are copied but `boxes` is held by reference, so it must outlive every
    // click.
    QObject::connect(start, &QPushButton::clicked, tab2, [=, &boxes] {
        const QString input_folder = folders.source->text();
        const QString output_folder = folders.destination->text();
        // run_recorded gets the resolved destination, while the combine gets the field's own path,
        // which may be empty.
        const bool changed = run_recorded(
            undo, "Mix Folder", resolve_destination(folder_path(input_folder), folder_path(output_folder)),
            folder_path(input_folder), boxes, [=](MessageBoxes& run_boxes, Progress& progress, RunRecord* record) {
                combine_images_to_single_folder(folder_path(input_folder), folder_path(output_folder), run_boxes,
                                                platform::local_today, progress, record);
            });
        // After a run that changed nothing, the source field takes the focus only if its text
        // names no existing folder.
        if (!changed)
            focus_if_no_folder(folders.source);
    });
    return tab2;
}
