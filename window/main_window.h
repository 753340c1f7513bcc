#pragma once
// The program's one window at start-up: its title, icon, font, size and place, and its tabs.

#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QSize>
#include <QString>

class MessageBoxes;
class QMainWindow;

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
