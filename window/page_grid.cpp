// The grid both pages are laid out on.
#include "page_grid.h"

#include "thai_text.h"

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QMimeData>
#include <QUrl>
#include <QtMath>
#include <QHBoxLayout>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cmath>

QWidget* add_page(QTabWidget* tab_control, const QString& name, const QString& caption)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    tab_control->addTab(page, caption);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // An empty row and column past the last take all spare room, so the widgets keep their
    // size in the top-left corner however large the window grows.
    grid->setRowStretch(grid_row::spare, 1);
    grid->setColumnStretch(grid_column::spare, 1);
    return page;
}

void place(QWidget* page, QWidget* widget, int row, int column, int pad_x, int pad_y, Qt::Alignment alignment,
           int column_span)
{
    auto* grid = static_cast<QGridLayout*>(page->layout());
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
    cell->addWidget(widget, 0, alignment);
    grid->addLayout(cell, row, column, 1, column_span);
}

QLabel* make_label(QWidget* page, const QString& text)
{
    return new QLabel(text, page);
}

qreal average_character_width(const QFont& font)
{
    // The width of a digit, as Tk and others count "average characters": the same in Arial
    // and its metric twins, where the fonts' own average fields differ by a quarter.
    return QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
}

QLineEdit* make_field(QWidget* page, const QString& name, int characters, const QString& accessible_name)
{
    auto* field = new QLineEdit(page);
    field->setObjectName(name);
    field->setAccessibleName(accessible_name);
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QMargins text_margins = field->textMargins();
    const int text_width = qCeil(average_character_width(field->font()) * characters) + 4 // QLineEdit's inner margin
        + text_margins.left() + text_margins.right();
    const QSize size = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                        QSize(text_width, field->sizeHint().height()), field);
    field->setFixedWidth(size.width());
    return field;
}

namespace {

// Enter or Return on a focused button presses it, as Space does.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        button->click();
        return true;
    }
};

} // namespace

namespace {

// A Thai caption makes a button as tall as the fallback font's line, taller than its ink needs
// and than a Latin button beside it: these are as tall as a Latin one, while the ink fits.
class PageButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override
    {
        QSize size = QPushButton::sizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) +
            style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        option.text = QStringLiteral("Start");
        const QSize latin = style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                                      fontMetrics().size(Qt::TextShowMnemonic, option.text), this);
        size.setHeight(std::min(size.height(), std::max(latin.height(), ink_height(font(), text()) + 2 * margin)));
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // As wide as its caption, not the style's 80-pixel minimum: the chooser column must leave
    // the 50-character fields room in an 850-pixel window. Measured again when the font
    // changes (a large desktop font), so that the caption is never cut.
    void fit()
    {
        QStyleOptionButton option;
        option.initFrom(this);
        const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) +
            style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        setMaximumWidth(std::max(fontMetrics().horizontalAdvance(text()) + 2 * margin, minimumSizeHint().width()));
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            fit();
    }
};

} // namespace

QPushButton* make_button(QWidget* page, const QString& name, const QString& text, const QString& accessible_name)
{
    auto* button = new PageButton(text, page);
    button->setObjectName(name);
    button->setAccessibleName(accessible_name);
    button->setAutoDefault(false);
    button->installEventFilter(new EnterPresses(button));
    button->fit();
    return button;
}

namespace {

double luminance(const QColor& colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The red note in the page's red where it reads well (4.5:1 or more against the window, as on
// a light desktop), lightened on a dark one and darkened on a reddish one until it does.
class Note : public QLabel {
public:
    Note(const QString& text, QWidget* page) : QLabel(text, page) { recolour(); }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            recolour();
    }

private:
    void recolour()
    {
        const QColor window = palette().color(QPalette::Window);
        const QColor red("#ae0000");
        const double light = luminance(window);
        const auto contrast = [light](const QColor& colour) {
            const double l = luminance(colour);
            return (std::max(l, light) + 0.05) / (std::min(l, light) + 0.05);
        };
        const QColor towards = contrast(Qt::white) > contrast(Qt::black) ? QColor(Qt::white) : QColor(Qt::black);
        QColor colour = red;
        for (int step = 1; step <= 20 && contrast(colour) < 4.5; ++step) {
            const double t = step / 20.0;
            colour = QColor::fromRgbF(static_cast<float>(red.redF() + (towards.redF() - red.redF()) * t),
                                      static_cast<float>(red.greenF() + (towards.greenF() - red.greenF()) * t),
                                      static_cast<float>(red.blueF() + (towards.blueF() - red.blueF()) * t));
        }
        QPalette own = palette();
        own.setColor(QPalette::WindowText, colour);
        setPalette(own); // the same colour again changes nothing
    }
};

} // namespace

void describe(QWidget* widget, const QString& text, const QString& more)
{
    widget->setToolTip(text);
    widget->setAccessibleDescription(more.isEmpty() ? text : text + "\n" + more);
}

QPushButton* add_start_and_note(QWidget* page, int page_number, const QString& note_text, QLineEdit* destination)
{
    QPushButton* start = make_button(page, "start" + QString::number(page_number), start_text, start_text);
    place(page, start, grid_row::start, grid_column::field, 0, 10);
    auto* note = new Note(note_text, page);
    note->setObjectName("destination_note");
    note->setBuddy(destination); // the field it speaks of, for screen readers
    describe(destination, destination->toolTip(), note_text);
    place(page, note, grid_row::note, grid_column::field, 5, 5, Qt::AlignLeft | Qt::AlignVCenter, 2);
    return start;
}

namespace {

// A folder dragged from a file manager onto a folder field replaces its text, as the chooser
// does. Anything else (a file, several items, a web address, plain text) is refused.
class FolderDrop : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (!field)
            return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (folder_of(drag->mimeData()).isEmpty())
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString folder = folder_of(drop->mimeData());
            if (folder.isEmpty()) {
                drop->ignore();
                return true;
            }
            field->setText(QDir::toNativeSeparators(folder));
            drop->acceptProposedAction();
            return true;
        }
        default:
            return false;
        }
    }

private:
    static QString folder_of(const QMimeData* data)
    {
        if (!data || !data->hasUrls() || data->urls().size() != 1)
            return {};
        const QUrl url = data->urls().front();
        if (!url.isLocalFile())
            return {};
        const QString path = url.toLocalFile();
        return QFileInfo(path).isDir() ? path : QString();
    }
};

} // namespace

void accept_folder_drops(QLineEdit* field)
{
    field->setAcceptDrops(true);
    field->installEventFilter(new FolderDrop(field));
}

FolderRows add_folder_rows(QWidget* page, int page_number)
{
    const QString n = QString::number(page_number);
    const auto right = Qt::AlignRight | Qt::AlignVCenter;

    place(page, make_label(page, source_label_text), grid_row::source, grid_column::label, 5, 5, right);
    QLineEdit* source = make_field(page, "input_folder_var" + n, 50, source_label_text.chopped(1));
    place(page, source, grid_row::source, grid_column::field, 5, 15);
    QPushButton* choose_source =
        make_button(page, "choose_input" + n, choose_text, choose_text + " " + source_label_text.chopped(1));
    place(page, choose_source, grid_row::source, grid_column::chooser, 5, 5);

    place(page, make_label(page, destination_label_text), grid_row::destination, grid_column::label, 5, 5, right);
    QLineEdit* destination = make_field(page, "output_folder_var" + n, 50, destination_label_text.chopped(1));
    place(page, destination, grid_row::destination, grid_column::field, 5, 15);
    QPushButton* choose_destination =
        make_button(page, "choose_output" + n, choose_text, choose_text + " " + destination_label_text.chopped(1));
    place(page, choose_destination, grid_row::destination, grid_column::chooser, 5, 5);

    // Folder names are words, with tone marks over upper vowels; the group-size field holds digits.
    make_room_for_thai(source);
    make_room_for_thai(destination);
    accept_folder_drops(source);
    accept_folder_drops(destination);
    describe(source, source_description);
    QObject::connect(choose_source, &QPushButton::clicked, page,
                     [page, source] { select_folder(page->window(), source); });
    QObject::connect(choose_destination, &QPushButton::clicked, page,
                     [page, destination] { select_folder(page->window(), destination); });
    return {source, destination};
}

void focus_if_no_folder(QLineEdit* source)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder_path(source->text()), error))
        return;
    source->setFocus();
    source->selectAll();
}

void start_on_enter(QPushButton* start, const QList<QLineEdit*>& fields)
{
    for (QLineEdit* field : fields)
        QObject::connect(field, &QLineEdit::returnPressed, start, [start] { start->click(); });
}

void select_folder(QWidget* owner, QLineEdit* field)
{
    const QString chosen = QFileDialog::getExistingDirectory(owner, QStringLiteral("เลือกโฟลเดอร์"));
    if (!chosen.isEmpty())
        field->setText(QDir::toNativeSeparators(chosen));
}

std::filesystem::path folder_path(const QString& text)
{
    return std::filesystem::path(text.toStdU16String());
}
