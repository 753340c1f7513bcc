/*
 * Tests the main window's placement, contents, fonts, colours and focus order by building a real
 * Window and reading back Qt's own state. The page tests compare each tab's grid with a table of
 * expected cells, using helpers that find the widget in a cell and reduce it to a string. Tests
 * that switch tabs, resize, or change the palette or font call processEvents before reading
 * geometry or colours, because Qt applies such changes through events. The palette and font are
 * application-wide, so the tests that replace them put the old value back for those that run
 * later.
 */
#include "window_test_support.h"

namespace {

// Each grid cell is expected to hold not a widget but a nested layout with exactly one item, whose
// margins act as the cell's padding. Anything else, including a widget placed straight in the
// grid, gives null and so counts as an empty cell.
QWidget* cell_widget(QWidget* page, int row, int column)
{
    auto* grid = qobject_cast<QGridLayout*>(page->layout());
    QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
    if (!item || !item->layout() || item->layout()->count() != 1)
        return nullptr;
    return item->layout()->itemAt(0)->widget();
}

// The "field:" prefix keeps an input's object name from being mistaken for a visible caption, and
// leaves its typed text to separate checks. Other widget types give "?".
QString text_of_widget(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return "field:" + field->objectName();
    return "?";
}

// One expected grid cell. The content is written as text_of_widget returns it; pad_x applies to
// both left and right, pad_y to both top and bottom.
struct Cell {
    int row, column;
    QString content;
    int pad_x, pad_y;
    Qt::Alignment alignment;
};

// Checks both directions: the count catches widgets that are not in the table, the loop catches
// listed ones that are absent or differ. An ASSERT here leaves only this helper, so the calling
// test carries on.
void expect_grid(QWidget* page, const std::vector<Cell>& cells, int rows)
{
    auto* grid = qobject_cast<QGridLayout*>(page->layout());
    ASSERT_NE(grid, nullptr);
    // A set, because itemAtPosition returns the same item for every cell that a spanning item
    // covers, and such a widget must count once.
    std::set<QWidget*> filled;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (QWidget* widget = cell_widget(page, row, column))
                filled.insert(widget);
        }
    }
    EXPECT_EQ(filled.size(), cells.size());
    for (const Cell& cell : cells) {
        SCOPED_TRACE("row " + std::to_string(cell.row) + " column " + std::to_string(cell.column));
        QWidget* widget = cell_widget(page, cell.row, cell.column);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(text_of_widget(widget), cell.content);
        QLayout* padding = grid->itemAtPosition(cell.row, cell.column)->layout();
        EXPECT_EQ(padding->contentsMargins(), QMargins(cell.pad_x, cell.pad_y, cell.pad_x, cell.pad_y));
        // The alignment is read from the item inside the padding layout, not from the grid's own
        // item.
        EXPECT_EQ(padding->itemAt(0)->alignment(), cell.alignment);
    }
}

TEST(Window, PositionIsCentredAcrossAndAHundredPixelsAboveTheMiddle)
{
    // The expected corners follow from the 850 by 300 window: x is (width - 850) / 2 and y is
    // height / 2 - 150 - 100. For 1920x1080 that is 535 and 290. A screen narrower than the window
    // gives a negative x, -25 for 800, and odd sizes round down: 1025 gives 87, not 87.5.
    const std::pair<QSize, QPoint> cases[] = {
        {{800, 600}, {-25, 50}}, {{1920, 1080}, {535, 290}}, {{1366, 768}, {258, 134}}, {{1025, 769}, {87, 134}}};
    for (const auto& [screen, corner] : cases)
        EXPECT_EQ(window_position(screen), corner) << screen.width() << "x" << screen.height();
}

TEST(Window, IsTitledSizedAndPlaced)
{
    Window window;
    EXPECT_EQ(window.root.windowTitle(), "https://kestrova.example : Kestrova V.Lirn 2.1");
    EXPECT_EQ(window.root.size(), QSize(850, 300));
    EXPECT_EQ(window.root.pos(), window_position(QGuiApplication::primaryScreen()->size()));
    ASSERT_EQ(window.tabs()->count(), 2);
    EXPECT_EQ(window.tabs()->tabText(0), "Split Folder");
    EXPECT_EQ(window.tabs()->tabText(1), "Mix Folder");
    EXPECT_EQ(window.tabs()->currentIndex(), 0);
    EXPECT_EQ(window.tabs()->geometry(), window.root.rect());
    // Nothing is squeezed or cut off at this size, on either page.
    for (int tab = 0; tab < 2; ++tab) {
        window.tabs()->setCurrentIndex(tab);
        // The page just made current gets its final geometry only once its pending layout events
        // have run.
        QApplication::processEvents();
        QWidget* page = window.tabs()->widget(tab);
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            const QString name = widget->objectName() + " " + text_of_widget(widget);
            // A widget with a width cap below its size hint cannot reach the hint, so the smaller
            // of the two is the least it must have.
            EXPECT_GE(widget->width(), std::min(widget->sizeHint().width(), widget->maximumWidth()))
                << name.toStdString();
            EXPECT_GE(widget->height(), widget->sizeHint().height()) << name.toStdString();
            EXPECT_TRUE(page->rect().contains(widget->geometry())) << name.toStdString();
        }
    }
}

TEST(Window, CarriesTheProgramsIconAndItRenders)
{
    Window window;
    const QIcon icon = window.root.windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull());
    // The folder of the picture is orange; an icon that failed to render is empty.
    int orange = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The condition adds 1 for each nearly opaque pixel with high red, medium to high
            // green and low blue.
            orange += c.alpha() > 200 && c.red() > 200 && c.green() > 120 && c.blue() < 120;
        }
    // More than 409 pixels, a tenth of a 64 by 64 image, must be orange.
    EXPECT_GT(orange, 64 * 64 / 10);
}

TEST(Window, EveryWidgetUsesArialFourteenOrItsMetricTwin)
{
    Window window;
    for (QWidget* widget : window.root.findChildren<QWidget*>()) {
        // QFontInfo describes the font the system actually picked, while widget->font() holds what
        // was asked for. The size is checked on the request and the family on the result.
        const QFontInfo info(widget->font());
        EXPECT_EQ(widget->font().pointSize(), 14) << widget->metaObject()->className();
        EXPECT_TRUE(info.family() == "Arial" || info.family() == "Liberation Sans")
            << "resolved to " << info.family().toStdString();
    }
    // The font that Thai text falls back to covers every Thai character the window shows.
    const QRawFont thai = QRawFont::fromFont(default_font(), QFontDatabase::Thai);
    ASSERT_TRUE(thai.isValid()) << "no font here can show Thai";
    for (QWidget* widget : window.root.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        for (const QChar c : text) {
            if (c.script() == QChar::Script_Thai) {
                EXPECT_TRUE(thai.supportsCharacter(c))
                    << thai.familyName().toStdString() << " lacks U+" << std::hex << int(c.unicode());
            }
        }
    }
}

// Positions missing from the table, such as row 2 column 2, must be empty, since expect_grid
// compares the number of filled cells as well.
TEST(Window, SplitPageGrid)
{
    Window window;
    expect_grid(window.tabs()->widget(0),
                {
                    {0, 0, "โฟลเดอร์ต้นทาง:", 5, 5, right},
                    {0, 1, "field:input_folder_var1", 5, 15, centre},
                    {0, 2, "เลือก", 5, 5, centre},
                    {1, 0, "โฟลเดอร์ปลายทาง:", 5, 5, right},
                    {1, 1, "field:output_folder_var1", 5, 15, centre},
                    {1, 2, "เลือก", 5, 5, centre},
                    {2, 0, "จำนวนภาพต่อโฟลเดอร์:", 5, 5, right},
                    {2, 1, "field:images_per_folder_var", 5, 5, left},
                    {3, 1, "Start Process", 0, 10, centre},
                    {4, 1, "* ถ้า Folder ปลายทางปล่อยว่างไว้ | Folder ย่อยจะสร้างที่ Folder ต้นทาง", 5, 5, left},
                },
                5);
    EXPECT_EQ(window.field("images_per_folder_var")->text(), "50");
    EXPECT_TRUE(window.field("input_folder_var1")->text().isEmpty());
    EXPECT_TRUE(window.field("output_folder_var1")->text().isEmpty());
}

TEST(Window, MixPageGrid)
{
    Window window;
    QWidget* page = window.tabs()->widget(1);
    expect_grid(page,
                {
                    {0, 0, "โฟลเดอร์ต้นทาง:", 5, 5, right},
                    {0, 1, "field:input_folder_var2", 5, 15, centre},
                    {0, 2, "เลือก", 5, 5, centre},
                    {1, 0, "โฟลเดอร์ปลายทาง:", 5, 5, right},
                    {1, 1, "field:output_folder_var2", 5, 15, centre},
                    {1, 2, "เลือก", 5, 5, centre},
                    {3, 1, "Start Process", 0, 10, centre},
                    {4, 1, "* ถ้า Folder ปลายทางปล่อยว่างไว้ | Folder รวมจะสร้างที่ Folder ต้นทาง", 5, 5, left},
                },
                5);
    // The empty row takes no room: the start button's cell follows the destination row's.
    window.tabs()->setCurrentIndex(1);
    QApplication::processEvents();
    auto* grid = qobject_cast<QGridLayout*>(page->layout());
    // QRect::bottom() is top + height - 1, so a row directly below starts at bottom + 1. Equality
    // therefore rules out both height in row 2 and spacing between the rows.
    EXPECT_EQ(grid->cellRect(3, 1).top(), grid->cellRect(1, 1).bottom() + 1);
}

TEST(Window, FieldsAreMeasuredInAverageCharactersAndTheNoteIsRed)
{
    Window window;
    // The first entry spells out std::pair so that the list's element type can be deduced; the
    // braces after it convert to that type.
    for (const auto& [name, characters] :
         {std::pair{"input_folder_var1", 50}, {"output_folder_var2", 50}, {"images_per_folder_var", 10}}) {
        QLineEdit* field = window.field(name);
        // The width of '0' stands for an average character. The product is rounded up, so an
        // advance of 10.01 over 50 characters needs 501 pixels. The upper bound leaves 40 pixels
        // for the frame and margins.
        const int text_width = qCeil(QFontMetricsF(field->font()).horizontalAdvance('0') * characters);
        EXPECT_GE(field->width(), text_width) << name;
        EXPECT_LE(field->width(), text_width + 40) << name;
    }
    for (QLabel* note : window.root.findChildren<QLabel*>("destination_note"))
        EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor("#ae0000"));
}

// Relative luminance from 0 for black to 1 for white: each channel is converted from sRGB to
// linear light, then weighted by how bright it looks.
double luminance_of(const QColor& colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
// The lighter colour always goes on top, so argument order does not matter. The result runs from 1
// for equal colours to 21 for black on white.
double contrast_of(const QColor& a, const QColor& b)
{
    const double x = luminance_of(a), y = luminance_of(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The red note reads on any desktop's palette, set before the window is made or changed while
// it is up: the page's red where it reads (a light desktop), another red where it does not.
TEST(Window, TheNoteReadsOnAnyPalette)
{
    const QPalette before = QApplication::palette();
    // One fixed red cannot pass everywhere: #ae0000 has a contrast of about 6.5 on #efefef but
    // only 2.8 on #000000, below the 4.5 required. The flag picks whether the palette is set
    // before the window is built or while it exists.
    const std::pair<const char*, bool> windows[] = {
        {"#efefef", false}, {"#2d2d2d", false}, {"#000000", false},
        {"#5a0000", false}, {"#2d2d2d", true},  {"#8b0000", true},
    };
    for (const auto& [colour, changed_later] : windows) {
        SCOPED_TRACE(std::string(colour) + (changed_later ? " changed later" : ""));
        // The arguments are the button colour and the window colour; Qt derives the other roles
        // from them. Only the window colour varies between cases.
        QPalette palette(QColor("#808080"), QColor(colour));
        if (!changed_later)
            QApplication::setPalette(palette);
        Window window;
        if (changed_later)
            QApplication::setPalette(palette);
        QApplication::processEvents();
        const auto notes = window.root.findChildren<QLabel*>("destination_note");
        ASSERT_EQ(notes.size(), 2);
        for (QLabel* note : notes) {
            const QColor text = note->palette().color(QPalette::WindowText);
            EXPECT_GE(contrast_of(text, note->palette().color(QPalette::Window)), 4.5) << text.name().toStdString();
            EXPECT_GT(text.red(), text.green() + 40) << text.name().toStdString(); // still red
            // The colour is a C string, so it is wrapped in std::string to compare the text rather
            // than the addresses.
            if (std::string(colour) == "#efefef") {
                EXPECT_EQ(text, QColor("#ae0000"));
            }
        }
        // Restored on every pass, so the next window starts from the original palette, which
        // matters for the cases that change it later.
        QApplication::setPalette(before);
    }
}

// A large desktop font, given while the window is up, cuts no button's caption.
TEST(Window, ButtonsStayAsWideAsTheirCaptionsInALargeFont)
{
    Window window;
    const QFont before = QApplication::font();
    QApplication::setFont(QFont("Arial", 28));
    QApplication::processEvents();
    // Gives the enlarged captions room, so that a narrow window is not what limits the button
    // widths.
    window.root.resize(1600, 600);
    QApplication::processEvents();
    for (const char* name :
         {"start1", "undo1", "choose_input1", "choose_output1", "start2", "undo2", "choose_input2"}) {
        QPushButton* button = window.button(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->font().pointSize(), 28) << name;
        EXPECT_GE(button->maximumWidth(), button->fontMetrics().horizontalAdvance(button->text()) + 8) << name;
        // Buttons on the tab that is not current are not visible and may not have been laid out
        // again, so for them only the width cap is checked.
        if (button->isVisible()) {
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8) << name;
        }
    }
    QApplication::setFont(before);
}

TEST(Window, WidgetsKeepTheirSizeInTheTopLeftWhenTheWindowGrows)
{
    Window window;
    QWidget* start = window.button("start1");
    const QRect before = start->geometry();
    window.root.resize(1400, 700);
    QApplication::processEvents();
    EXPECT_EQ(window.tabs()->size(), QSize(1400, 700));
    EXPECT_EQ(start->geometry(), before);
    // 15 is the vertical padding of this field's cell, so the first row still begins at the very
    // top of the page and the extra height went elsewhere.
    EXPECT_EQ(window.field("input_folder_var1")->geometry().top(), 15);
    auto* grid = qobject_cast<QGridLayout*>(window.tabs()->widget(0)->layout());
    EXPECT_EQ(grid->cellRect(0, 0).topLeft(), QPoint(0, 0));
}

TEST(Window, FocusMovesRowByRow)
{
    Window window;
    const std::vector<QString> expected = {"input_folder_var1", "choose_input1",         "output_folder_var1",
                                           "choose_output1",    "images_per_folder_var", "start1"};
    QWidget* widget = window.field("input_folder_var1");
    std::vector<QString> order;
    while (order.size() < expected.size()) {
        // The focus chain also links widgets that Tab skips, such as labels, so only those
        // accepting Tab focus are recorded. The chain is circular, so the walk never reaches a
        // null widget and stops once six names are collected.
        if (widget->focusPolicy() & Qt::TabFocus)
            order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
}

} // namespace
