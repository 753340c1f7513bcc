#pragma once
// Thai for the texts of Qt's own that the program shows: the boxes' buttons, the folder chooser,
// a field's menu. Qt carries no Thai of its own, so the program brings it.

// Installs the Thai once for the whole program; later calls do nothing.
void install_thai_qt_texts();
