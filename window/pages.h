#pragma once
// The window's two pages, each a new last tab of the pane: its fields, its buttons and the
// click that runs its operation.

class MessageBoxes;
class QTabWidget;
class QWidget;

QWidget* build_split_page(QTabWidget* tab_control, MessageBoxes& boxes);
QWidget* build_mix_page(QTabWidget* tab_control, MessageBoxes& boxes);
