// The program's entry.
#include "main_window.h"
#include "qt_message_boxes.h"

#include <QApplication>
#include <QMainWindow>

// Builds the window and runs the event loop; `root` and `boxes` live on this stack until it ends.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setFont(default_font());
    QMainWindow root;
    QtMessageBoxes boxes(&root);
    build_main_window(root, boxes);
    root.show();
    return app.exec();
}
