// Thai on screen: the room a line of Thai takes, fields with room for its marks, the locale numbers are written in.
#include "thai_text.h"

#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace {

// A tone mark over an upper vowel (ที่, ปี๊), letters with tails above and below (ฐ, ญ), and
// vowels under the line (ู, ุ).
const QString thai_sample = QStringLiteral("ที่ปี๊ฐญูุ");
// Accents over capitals and descenders, as in folder names.
const QString latin_sample = QStringLiteral("ÁÅÉgjpqy_|");

// Pixels of ink above and below the baseline, as `text` is drawn in `font`.
struct Ink {
    int above = 0, below = 0;
};

Ink ink_of(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    const int line = std::max(metrics.height(), metrics.boundingRect(text).height());
    const int baseline = 2 * line;
    QImage image(metrics.horizontalAdvance(text) + 2 * line, 4 * line, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(line, baseline, text);
    painter.end();
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(row, row + image.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; })) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (bottom < 0)
        return {};
    return {baseline - top, bottom - baseline};
}

int floor_half(int value)
{
    return static_cast<int>(std::floor(value / 2.0));
}

} // namespace

int ink_height(const QFont& font, const QString& text)
{
    const Ink ink = ink_of(font, text);
    return ink.above + ink.below;
}

int thai_line_height(const QFont& font)
{
    const QFontMetrics metrics(font);
    return std::max(metrics.height(), metrics.boundingRect(thai_sample).height());
}

void make_room_for_thai(QLineEdit* field)
{
    const QFont font = field->font();
    const QFontMetrics metrics(font);
    const Ink thai = ink_of(font, thai_sample), latin = ink_of(font, latin_sample);
    const int thai_line = thai_line_height(font), ascent = metrics.ascent();
    QStyleOptionFrame option;
    option.initFrom(field);
    const int gap = std::max(1, field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field));
    const int natural = field->sizeHint().height();
    option.rect = QRect(0, 0, 100, natural);
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    const int inset_top = contents.top(), inset = natural - contents.height();

    // The line edit centres the line a text takes (taller for Thai, whose letters come from a
    // fallback font) in its text area, and puts the baseline the field font's ascent below the
    // line's top. Look for the lowest field, and then the bottom margin, that keeps the ink of
    // both Thai and Latin text inside the frame, the Thai as near the middle as can be.
    for (int height = natural; height < natural + 4 * thai_line; ++height) {
        int best_margin = 0, best_offset = -1;
        for (int margin = -height; margin <= height; ++margin) {
            const int area = height - inset - margin;
            if (area < metrics.height())
                break;
            const auto baseline = [&](int line) { return inset_top + floor_half(area - line + 1) + ascent; };
            const int thai_base = baseline(thai_line), latin_base = baseline(metrics.height());
            const bool fits = thai_base - thai.above >= gap && thai_base + thai.below <= height - 1 - gap &&
                latin_base - latin.above >= gap && latin_base + latin.below <= height - 1 - gap;
            if (!fits)
                continue;
            const int offset = std::abs((thai_base - thai.above) - (height - 1 - (thai_base + thai.below)));
            if (best_offset < 0 || offset < best_offset) {
                best_offset = offset;
                best_margin = margin;
            }
        }
        if (best_offset >= 0) {
            if (height == natural && best_margin == 0)
                return;
            const QMargins margins = field->textMargins();
            field->setTextMargins(margins.left(), margins.top(), margins.right(), best_margin);
            field->setFixedHeight(height);
            return;
        }
    }
}

QLocale thai_locale()
{
    QLocale locale(QLocale::Thai, QLocale::Thailand);
    locale.setNumberOptions(QLocale::DefaultNumberOptions); // with the group separator
    return locale;
}

QString count_text(std::uint64_t count)
{
    return thai_locale().toString(static_cast<qulonglong>(count));
}

QString decimal_text(double value)
{
    return thai_locale().toString(value, 'f', 1);
}
