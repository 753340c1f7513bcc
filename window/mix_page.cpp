#include "main_window.h"
#include "mix.h"
#include "page_grid.h"

QWidget* build_mix_page(QTabWidget* tab_control, MessageBoxes& boxes)
{
    auto* tab2 = new QWidget;
    tab2->setObjectName("tab2");
    tab_control->addTab(tab2, "Mix Folder");
    QGridLayout* grid = make_page_grid(tab2);

    const FolderRows folders = add_folder_rows(tab2, grid, 2);
    // Row 2 stays empty and takes no room.
    QPushButton* start = make_button(tab2, "start2", start_text, start_text);
    place(grid, start, 3, 1, 0, 10);
    add_note(tab2, grid, QStringLiteral("* ถ้า Folder ปลายทางปล่อยว่างไว้ | Folder รวมจะสร้างที่ Folder ต้นทาง"));

    QObject::connect(start, &QPushButton::clicked, tab2, [=, &boxes] {
        const QString input_folder = folders.source->text();
        const QString output_folder = folders.destination->text();
        run_operation(boxes, [&] {
            combine_images_to_single_folder(folder_path(input_folder), folder_path(output_folder), boxes);
        });
    });
    return tab2;
}
