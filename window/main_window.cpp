// The window's start-up: its title, icon, font, size and place, and the tabs.
#include "main_window.h"

#include "pages.h"
#include "qt_texts.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTabWidget>

QFont default_font()
{
    return QFont("Arial", 14);
}

QIcon program_icon()
{
    // The SVG where Qt can draw SVG; the same picture as an icon file where it cannot (the
    // Windows program carries no SVG plugin).
    const QIcon svg(QStringLiteral(":/vlirn.svg"));
    return svg.pixmap(32, 32).isNull() ? QIcon(QStringLiteral(":/vlirn.ico")) : svg;
}

QString window_title()
{
    return QString(publisher_address) + " : Kestrova V.Lirn 2.1";
}

QPoint window_position(QSize screen)
{
    return {screen.width() / 2 - window_width / 2, screen.height() / 2 - window_height / 2 + top_margin};
}

void build_main_window(QMainWindow& root, MessageBoxes& boxes)
{
    install_thai_qt_texts();
    root.setWindowTitle(window_title());
    root.setWindowIcon(program_icon());
    root.resize(window_width, window_height);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        root.move(window_position(screen->size()));

    auto* tab_control = new QTabWidget(&root);
    tab_control->setObjectName("tab_control");
    build_split_page(tab_control, boxes);
    build_mix_page(tab_control, boxes);
    tab_control->setCurrentIndex(0);
    // The keyboard starts in the first field, where it shows, not on the tab bar.
    if (auto* source = tab_control->widget(0)->findChild<QLineEdit*>("input_folder_var1"))
        source->setFocus();
    // The pane fills the window and follows its size.
    root.setCentralWidget(tab_control);
}
