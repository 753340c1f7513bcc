#pragma once
// Where a box's text breaks into its lines, chosen by the program rather than by Qt.

class QFont;
class QLabel;
class QMessageBox;
class QString;
#include <QList>

// The places where the lines of `text` start when it is shown in `font` with no line wider than
// `width`, the first at 0. The program's own Thai breaks between its words (as with_break_points
// finds them) and everything outside quotes at its blanks; a name or path between single quotes
// only after a separator ('/' or '\\') and at a blank, so no name is cut in two. Only a word or a
// part of a path wider than a whole line is cut, between syllables where one fits, else between
// letters, but never before a mark above or below a letter, nor before a vowel that follows its
// consonant, nor after one written before it. A '\n' in `text` always starts a line.
QList<qsizetype> line_starts(const QString& text, const QFont& font, double width);

// Shows `text` in `box` in lines cut by line_starts, as wide as Qt's box keeps a text before it
// wraps the text itself, so that Qt breaks no line again. A screen reader reads `text` whole,
// and the text's menu and Ctrl+C copy it as written (Ctrl+C on Windows in the shape every box
// there copies itself). Called once the box has its buttons and details, whose width the lines
// may take.
void show_in_lines(QMessageBox* box, const QString& text);
// The part of the text of a box's `label` chosen with the mouse, as written: without the line
// ends show_in_lines put in.
QString chosen_as_written(const QLabel* label);
