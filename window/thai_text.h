#pragma once
// Thai on screen: the room a line of Thai takes, with its marks above and below.

class QFont;
class QLineEdit;
class QLocale;
class QString;
class QStringView;
#include <QStringList>
#include <cstdint>

// The height of a line of Thai in `font` with marks stacked above an upper vowel and below the
// line, as it is set on screen: Thai letters come from a fallback font whose ascent and descent
// may pass the chosen font's own.
int thai_line_height(const QFont& font);

// The height of the ink of `text` in `font`, from its highest mark to its lowest.
int ink_height(const QFont& font, const QString& text);

// Makes `field` draw Thai whole: a line edit puts the baseline where its own font's ascent ends
// and cuts off what passes the text area, so tone marks over an upper vowel would lose their
// tops. Its height and text margins are set so that Thai and Latin text both fit.
void make_room_for_thai(QLineEdit* field);

// The locale the program's own numbers are written in: Thai, with Arabic digits whatever the
// system's settings, so that every number in a window has one kind of digit.
QLocale thai_locale();
// A count as the program's own texts say it, with thousands separators: "150,000".
QString count_text(std::uint64_t count);
// A number with one decimal, in the same way: "2.4".
QString decimal_text(double value);

// `text` with a zero-width space between the Thai words of the program's own texts, so that
// a line breaks between words and never inside one, with or without a dictionary of the
// system's. A run of Thai that is not made wholly of those words, and anything between single
// quotes (a folder's or file's name), is left as it is. A number and the unit after it ("11 MB")
// are joined by a no-break space.
QString with_break_points(const QString& text);
// The words of the program's own vocabulary that make up `run` (Thai letters only), fewest
// first; empty when they do not make it up.
QStringList thai_words_of(QStringView run);
