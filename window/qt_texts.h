#pragma once
// Thai for the texts of Qt's own that the program shows: the boxes' buttons, the folder chooser,
// a field's menu. Qt carries no Thai of its own, so the program brings it.

#include <QString>

// Installs the Thai once for the whole program; later calls do nothing.
void install_thai_qt_texts();

// The boxes' details button, while its list is hidden or shown.
QString details_button_text(bool shown);
