// Where a box's text breaks into its lines: Qt would break a path inside its names (where libthai
// guesses at the words of a name, or anywhere once one part is wider than the box).
#include "line_breaks.h"
#include "thai_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// How good a place to end a line is, from worst to best.
enum class Break { none, letter, syllable, word, line };

constexpr QChar break_point(0x200B), no_break_space(0x00A0);

bool is_thai(QChar c)
{
    return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F;
}
// เ แ โ ใ ไ: written before the consonant they follow in speech.
bool is_leading_vowel(QChar c)
{
    return c.unicode() >= 0x0E40 && c.unicode() <= 0x0E44;
}
// Marks above and below a letter, and the vowels and signs written after it (ะ า ำ ๅ ๆ).
bool leans_on_letter_before(QChar c)
{
    const char16_t u = c.unicode();
    return c.isMark() || u == 0x0E30 || u == 0x0E32 || u == 0x0E33 || u == 0x0E45 || u == 0x0E46;
}
bool is_separator(QChar c)
{
    return c == u'/' || c == u'\\';
}
bool is_consonant(QChar c)
{
    return c.unicode() >= 0x0E01 && c.unicode() <= 0x0E2E;
}
bool is_tone_mark(QChar c)
{
    return c.unicode() >= 0x0E48 && c.unicode() <= 0x0E4B;
}

// Whether a Thai syllable begins at `at` in `text`, as far as the letters tell without a
// dictionary: at a vowel written before its consonant, or at a consonant that carries a vowel
// ("ลำ|ปาง"), unless that consonant is the second of a pair (ร, ล or ว after another, as in
// "ทริป") or is silent under its ์ ("ศักดิ์").
bool starts_syllable(const QString& text, qsizetype at)
{
    const QChar here = text[at];
    if (is_leading_vowel(here))
        return true;
    if (!is_consonant(here))
        return false;
    qsizetype next = at + 1;
    while (next < text.size() && is_tone_mark(text[next]))
        ++next;
    const bool carries_vowel = next < text.size() &&
        ((text[next].unicode() >= 0x0E30 && text[next].unicode() <= 0x0E39) || text[next].unicode() == 0x0E47);
    if (!carries_vowel)
        return false;
    for (qsizetype mark = at + 1; mark < text.size() && (text[mark].isMark() || leans_on_letter_before(text[mark]));
         ++mark)
        if (text[mark].unicode() == 0x0E4C)
            return false;
    const bool second_of_pair = (here == u'\u0E23' || here == u'\u0E25' || here == u'\u0E27') && at >= 1 &&
        is_consonant(text[at - 1]) && (at < 2 || !is_thai(text[at - 2]) || is_leading_vowel(text[at - 2]));
    return !second_of_pair;
}

// For each place in `text` (before its character of that index), how good a line's end it is.
std::vector<Break> breaks_of(const QString& text)
{
    const qsizetype size = text.size();
    std::vector<Break> kinds(size + 1, Break::none);
    kinds[size] = Break::line;

    // The program's own words, and the blanks it keeps (a number and its unit), as
    // with_break_points marks them; it leaves what is between quotes as it is.
    std::vector<bool> kept_blank(size, false);
    const QString marked = with_break_points(text);
    for (qsizetype at = 0, mark = 0; mark < marked.size(); ++mark) {
        if (marked[mark] == break_point) {
            kinds[at] = Break::word;
            continue;
        }
        if (marked[mark] == no_break_space && text[at] == u' ')
            kept_blank[at] = true;
        ++at;
    }

    bool quoted = false;
    for (qsizetype at = 1; at < size; ++at) {
        const QChar before = text[at - 1], here = text[at];
        if (before == u'\'')
            quoted = !quoted;
        if (before == u'\n')
            kinds[at] = Break::line;
        else if (here == u' ' || here == u'\n')
            kinds[at] = Break::none; // a blank stays at the end of its line
        else if (before == u' ' && !kept_blank[at - 1])
            kinds[at] = Break::word;
        else if (quoted && here == u'\'')
            kinds[at] = Break::none; // a name's closing quote stays with it
        else if (quoted && is_separator(before))
            kinds[at] = Break::word;
    }

    // Between the letters of a word or name wider than a line. Qt's clusters keep a letter with
    // its marks; Thai adds its vowels written before and after.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 1; at < size; ++at) {
        const QChar before = text[at - 1], here = text[at];
        if (kinds[at] != Break::none || before == u' ' || here == u' ' || before == u'\n' || here == u'\n')
            continue;
        // A name too wide with its closing quote keeps its letters together: the quote moves.
        if (here == u'\'') {
            kinds[at] = Break::syllable;
            continue;
        }
        clusters.setPosition(at);
        if (!clusters.isAtBoundary() || leans_on_letter_before(here) || is_leading_vowel(before))
            continue;
        // A change of script is as good a place as a syllable's start.
        kinds[at] = starts_syllable(text, at) || is_thai(before) != is_thai(here) || is_separator(before)
            ? Break::syllable
            : Break::letter;
    }
    return kinds;
}

} // namespace

QList<qsizetype> line_starts(const QString& text, const QFont& font, double width)
{
    const std::vector<Break> kinds = breaks_of(text);
    // Whether Qt lays text[from, to) out on one line of `width`: its marks may reach past the
    // last letter's advance, and Qt counts them. Blanks at a line's end take no room.
    const auto fits = [&](qsizetype from, qsizetype to) {
        while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\n'))
            --to;
        QTextLayout layout(text.mid(from, to - from), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        const bool one_line = line.textLength() >= to - from && line.naturalTextWidth() <= width;
        layout.endLayout();
        return one_line;
    };
    QList<qsizetype> starts{0};
    for (qsizetype start = 0; start < text.size();) {
        // The furthest end of each kind that still fits, and the first end of any kind.
        std::array<qsizetype, 5> furthest{};
        qsizetype first = 0;
        for (qsizetype at = start + 1; at <= text.size(); ++at) {
            const Break kind = kinds[at];
            if (kind == Break::none)
                continue;
            if (first == 0)
                first = at;
            if (!fits(start, at))
                break;
            furthest[static_cast<int>(kind)] = at;
            if (kind == Break::line)
                break;
        }
        qsizetype end = first; // not even one letter fits: it takes a line of its own
        for (const Break kind : {Break::line, Break::word, Break::syllable, Break::letter}) {
            if (furthest[static_cast<int>(kind)] != 0) {
                end = furthest[static_cast<int>(kind)];
                break;
            }
        }
        if (end < text.size())
            starts.push_back(end);
        start = end;
    }
    return starts;
}

namespace {

// The width of the lines of `text` in `box`'s label: Qt's box keeps its text on one line up to
// half the screen's width or 500 px, whichever is less, and wraps it beyond. 0 when `text` fits.
int room_for_lines(QMessageBox* box, QLabel* label, const QString& text)
{
    label->setWordWrap(false);
    box->layout()->activate();
    const int whole = box->layout()->totalMinimumSize().width();
    // The box shows over its owner, on the owner's screen.
    const QScreen* screen = box->parentWidget() ? box->parentWidget()->screen() : box->screen();
    const int limit = std::min(screen ? screen->availableGeometry().width() / 2 : 500, 500);
    if (whole <= limit)
        return 0;
    const auto* buttons = box->findChild<QDialogButtonBox*>();
    const int buttons_width = buttons ? buttons->minimumSizeHint().width() : 0;
    const int label_width = label->minimumSizeHint().width();
    const int text_width = label->fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).width();
    // The icon, the margins and the spacing beside the column of the text and the buttons.
    const int beside = whole - std::max(label_width, buttons_width);
    const int room = std::max(limit - beside, buttons_width) - (label_width - text_width) - 1;
    return std::max(room, 8 * label->fontMetrics().averageCharWidth()); // on a screen too small for the box
}

// Ctrl+C in a box shown in lines: the part chosen with the mouse, as written, or else the whole
// text as written with its details; on Windows the whole box in the shape every box there
// copies itself (the title, the text, the buttons and the details, each closed by a line of
// dashes), without the line ends put in.
class CopiesAsWritten : public QObject {
public:
    CopiesAsWritten(QMessageBox* box, QLabel* label) : QObject(box), box_(box), label_(label) { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != box_ || event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        QApplication::clipboard()->setText(copied());
        return true;
    }

private:
    QString copied() const
    {
        if (label_->hasSelectedText())
            return chosen_as_written(label_);
        const QString written = label_->accessibleName(), details = box_->detailedText();
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            return details.isEmpty() ? written : written + "\n\n" + details;
        const QString line = QStringLiteral("---------------------------\n");
        QString whole = line + box_->windowTitle() + '\n' + line + written + '\n' + line;
        for (const QAbstractButton* button : box_->buttons())
            whole += button->text() + QStringLiteral("   ");
        whole += '\n' + line;
        if (!details.isEmpty())
            whole += details + '\n' + line;
        return whole;
    }

    QMessageBox* box_;
    QLabel* label_;
};

} // namespace

QString chosen_as_written(const QLabel* label)
{
    // The text as shown is the text as written with line ends put in before some of its
    // characters, never before one of its own line ends.
    const QString shown = label->text(), written = label->accessibleName();
    const qsizetype from = label->selectionStart(), to = from + label->selectedText().size();
    QString out;
    for (qsizetype at = 0, in_written = 0; at < shown.size() && at < to; ++at) {
        const bool put_in = in_written >= written.size() || shown[at] != written[in_written];
        if (!put_in) {
            if (at >= from)
                out += shown[at];
            ++in_written;
        }
    }
    return out;
}

void show_in_lines(QMessageBox* box, const QString& text)
{
    box->setText(text);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    label->setAccessibleName(text);
    if (const int room = room_for_lines(box, label, text); room > 0) {
        const QList<qsizetype> starts = line_starts(text, label->font(), room);
        QString shown;
        for (qsizetype line = 0; line < starts.size(); ++line) {
            const qsizetype from = starts[line], to = line + 1 < starts.size() ? starts[line + 1] : text.size();
            if (from > 0 && text[from - 1] != u'\n')
                shown += u'\n';
            shown += QStringView(text).mid(from, to - from);
        }
        box->setText(shown);
    }
    // The label's own menu, and Ctrl+C, would copy the line ends put in.
    box->installEventFilter(new CopiesAsWritten(box, label));
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label](const QPoint& at) {
        QMenu menu(label);
        QAction* copy = menu.addAction(QStringLiteral("คัดลอก"),
                                       [label] { QApplication::clipboard()->setText(chosen_as_written(label)); });
        copy->setEnabled(label->hasSelectedText());
        menu.addAction(QStringLiteral("เลือกทั้งหมด"),
                       [label] { label->setSelection(0, static_cast<int>(label->text().size())); });
        menu.exec(label->mapToGlobal(at));
    });
}
