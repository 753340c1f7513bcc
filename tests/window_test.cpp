#include "main_window.h"
#include "group_size.h"
#include "qt_message_boxes.h"
#include "mix.h"
#include "page_grid.h"
#include "destination_check.h"
#include "failure_text.h"
#include "progress_window.h"
#include "run_operation.h"
#include "run_state.h"
#include "run_texts.h"
#include "time_left.h"
#include "progress.h"
#include "test_support.h"
#include "thai_text.h"
#include "line_breaks.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QtMath>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTimer>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QTabBar>
#include <QTabWidget>
#include <QAccessible>
#include <QClipboard>
#include <QTreeView>
#include <QComboBox>
#include <QMenu>
#include <QAction>
#include <QAbstractItemView>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextBoundaryFinder>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLocale>
#include <QSet>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cmath>
#include <random>
#include <chrono>
#include <thread>

#include <set>
#include <sstream>
#ifdef VLIRN_SHARE_SCRIPT
#include <cstdio>
#include <sys/wait.h>
#endif

namespace {

// The window as the program builds it, with boxes that are recorded instead of shown.
struct Window {
    QMainWindow root;
    RecordingBoxes boxes;
    Window()
    {
        build_main_window(root, boxes);
        root.show();
        QApplication::processEvents();
    }
    QTabWidget* tabs() { return root.findChild<QTabWidget*>("tab_control"); }
    QLineEdit* field(const char* name) { return root.findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) { return root.findChild<QPushButton*>(name); }
};

QWidget* cell_widget(QWidget* page, int row, int column)
{
    auto* grid = qobject_cast<QGridLayout*>(page->layout());
    QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
    if (!item || !item->layout() || item->layout()->count() != 1)
        return nullptr;
    return item->layout()->itemAt(0)->widget();
}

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

struct Cell {
    int row, column;
    QString content;
    int pad_x, pad_y;
    Qt::Alignment alignment;
};

const auto right = Qt::AlignRight | Qt::AlignVCenter;
const auto left = Qt::AlignLeft | Qt::AlignVCenter;
const auto centre = Qt::AlignCenter;

void expect_grid(QWidget* page, const std::vector<Cell>& cells, int rows)
{
    auto* grid = qobject_cast<QGridLayout*>(page->layout());
    ASSERT_NE(grid, nullptr);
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
        EXPECT_EQ(padding->itemAt(0)->alignment(), cell.alignment);
    }
}

TEST(Window, PositionIsCentredAcrossAndAHundredPixelsAboveTheMiddle)
{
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
        QApplication::processEvents();
        QWidget* page = window.tabs()->widget(tab);
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            const QString name = widget->objectName() + " " + text_of_widget(widget);
            EXPECT_GE(widget->width(), std::min(widget->sizeHint().width(), widget->maximumWidth())) << name.toStdString();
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
            orange += c.alpha() > 200 && c.red() > 200 && c.green() > 120 && c.blue() < 120;
        }
    EXPECT_GT(orange, 64 * 64 / 10);
}

TEST(Window, EveryWidgetUsesArialFourteenOrItsMetricTwin)
{
    Window window;
    for (QWidget* widget : window.root.findChildren<QWidget*>()) {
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
    EXPECT_EQ(grid->cellRect(3, 1).top(), grid->cellRect(1, 1).bottom() + 1);
}

TEST(Window, FieldsAreMeasuredInAverageCharactersAndTheNoteIsRed)
{
    Window window;
    for (const auto& [name, characters] : {std::pair{"input_folder_var1", 50}, {"output_folder_var2", 50},
                                           {"images_per_folder_var", 10}}) {
        QLineEdit* field = window.field(name);
        const int text_width = qCeil(QFontMetricsF(field->font()).horizontalAdvance('0') * characters);
        EXPECT_GE(field->width(), text_width) << name;
        EXPECT_LE(field->width(), text_width + 40) << name;
    }
    for (QLabel* note : window.root.findChildren<QLabel*>("destination_note"))
        EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor("#ae0000"));
}

double luminance_of(const QColor& colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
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
    const std::pair<const char*, bool> windows[] = {
        {"#efefef", false}, {"#2d2d2d", false}, {"#000000", false}, {"#5a0000", false}, {"#2d2d2d", true}, {"#8b0000", true},
    };
    for (const auto& [colour, changed_later] : windows) {
        SCOPED_TRACE(std::string(colour) + (changed_later ? " changed later" : ""));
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
            if (std::string(colour) == "#efefef") {
                EXPECT_EQ(text, QColor("#ae0000"));
            }
        }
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
    window.root.resize(1600, 600);
    QApplication::processEvents();
    for (const char* name : {"start1", "undo1", "choose_input1", "choose_output1", "start2", "undo2", "choose_input2"}) {
        QPushButton* button = window.button(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->font().pointSize(), 28) << name;
        EXPECT_GE(button->maximumWidth(), button->fontMetrics().horizontalAdvance(button->text()) + 8) << name;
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
    EXPECT_EQ(window.field("input_folder_var1")->geometry().top(), 15);
    auto* grid = qobject_cast<QGridLayout*>(window.tabs()->widget(0)->layout());
    EXPECT_EQ(grid->cellRect(0, 0).topLeft(), QPoint(0, 0));
}

TEST(Window, FocusMovesRowByRow)
{
    Window window;
    const std::vector<QString> expected = {"input_folder_var1", "choose_input1", "output_folder_var1",
                                           "choose_output1", "images_per_folder_var", "start1"};
    QWidget* widget = window.field("input_folder_var1");
    std::vector<QString> order;
    while (order.size() < expected.size()) {
        if (widget->focusPolicy() & Qt::TabFocus)
            order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
}

TEST(GroupSize, ConvertsWholeNumbersInAnyScript)
{
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const std::pair<QString, std::optional<std::uint64_t>> cases[] = {
        {"50", 50},           {" 50 ", 50},          {"5_0", 50},         {"๕๐", 50},
        {"５０", 50},         {"+050", 50},          {"\t50\n", 50},      {"1", 1},
        {QString(30, '9'), largest},                 {"18446744073709551615", largest},
        {"5__0", {}},         {"_50", {}},           {"50_", {}},         {"5 0", {}},
        {"5.0", {}},          {"", {}},              {"   ", {}},        {"²", {}},
        {"abc", {}},          {"0", {}},             {"-5", {}},          {"+", {}},
        {"-0", {}},           {"+-5", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_group_size(text), expected) << "'" << text.toStdString() << "'";
}

class WindowRun : public ::testing::Test {
protected:
    TempDir dir;
    Window window;
    void fill(const char* name, const QString& text) { window.field(name)->setText(text); }
    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
};

TEST_F(WindowRun, SplitFromTheWindowAndKeepTheTexts)
{
    for (int i = 0; i < 120; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"));
    fill("input_folder_var1", q(dir / "photos"));
    fill("images_per_folder_var", " ๕_๐ ");
    window.button("start1")->click();
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A50", "B50", "C20"}));
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 3 โฟลเดอร์"}}));
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "photos"));
    EXPECT_EQ(window.field("images_per_folder_var")->text(), " ๕_๐ ");
}

TEST_F(WindowRun, ABadGroupSizeStartsNothingAndSaysWhy)
{
    make_file(dir / "photos" / "a.jpg");
    for (const QString& source : {q(dir / "photos"), q(dir / "missing")}) {
        fill("input_folder_var1", source);
        fill("output_folder_var1", q(dir / "out"));
        fill("images_per_folder_var", "5.0");
        window.boxes.shown.clear();
        window.button("start1")->click();
        EXPECT_EQ(window.boxes.shown,
                  (std::vector<Box>{{"error", "Error", "จำนวนภาพต่อโฟลเดอร์ต้องเป็นจำนวนเต็มตั้งแต่ 1 ขึ้นไป"}}));
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(names_in(dir / "photos"), std::vector<std::string>{"a.jpg"});
}

TEST_F(WindowRun, AFailureIsShownOnceAndTheFieldsKeepTheirTexts)
{
    make_file(dir / "photos" / "a.jpg");
    make_file(dir / "file");
    const QString destination = q(dir / "file" / "out");
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", destination);
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const Box& box = window.boxes.shown[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "สร้างโฟลเดอร์ '" + (dir / "file" / "out").string() + "' ไม่ได้\nสาเหตุ: " +
                            cause_text(std::make_error_code(std::errc::not_a_directory)).toStdString() +
                            "\nงานหยุดที่ขั้นนี้ ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    EXPECT_EQ(box.details, "cannot make folder '" + (dir / "file" / "out").string() + "': Not a directory");
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "photos"));
    EXPECT_EQ(window.field("output_folder_var1")->text(), destination);
    EXPECT_EQ(window.field("images_per_folder_var")->text(), "50");
    EXPECT_EQ(names_in(dir / "photos"), std::vector<std::string>{"a.jpg"});
}

// The common causes in plain Thai words, with the system's own under the details button, and
// where things stand: the files moved before the failure, and those that were not.
TEST_F(WindowRun, AFailureIsSaidInThaiAndTheSystemsWordsGoUnderTheDetails)
{
    const struct {
        int error;
        const char* cause;
    } cases[] = {
        {ENOSPC, "ไดรฟ์ปลายทางเต็ม ไม่มีพื้นที่ว่างพอ"},
        {EACCES, "ไม่มีสิทธิ์เข้าถึงไฟล์หรือโฟลเดอร์นี้"},
        {EINVAL, "ไดรฟ์นี้ไม่รับชื่อนี้ (อาจมีอักขระที่ใช้ในชื่อไม่ได้)"},
        {EROFS, "ไดรฟ์นี้ถูกป้องกันการเขียน หรือเปิดไว้ให้อ่านได้อย่างเดียว"},
        {EIO, "อ่านหรือเขียนไดรฟ์ไม่ได้ ไดรฟ์อาจถูกถอดออกหรือกำลังเสีย"},
        {EFBIG, "ไฟล์ใหญ่เกินกว่าที่ไดรฟ์ปลายทางเก็บได้"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        TempDir run;
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
            make_file(run / "photos" / name, name);
        // The third file goes to another volume, as it were, whose drive refuses it as a full,
        // locked or failing drive would.
        int renames = 0;
        HookGuard hook([&](platform::Call call) {
            if (call == platform::Call::rename)
                return ++renames == 3 ? EXDEV : 0;
            return call == platform::Call::copy ? c.error : 0;
        });
        fill("input_folder_var1", q(run / "photos"));
        fill("output_folder_var1", q(run / "out"));
        fill("images_per_folder_var", "50");
        window.boxes.shown.clear();
        window.button("start1")->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        const Box& box = window.boxes.shown[0];
        const std::string third = names_in(run / "photos").at(0);
        const std::string reason = std::make_error_code(static_cast<std::errc>(c.error)).message();
        EXPECT_EQ(box.text, "ย้ายไฟล์ '" + (run / "photos" / third).string() + "' ไม่ได้\nสาเหตุ: " + c.cause +
                                "\nงานหยุดที่ขั้นนี้ ย้ายแล้ว 2 จาก 3 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่ที่ '" + (run / "out").string() +
                                "' ไฟล์ที่เหลือยังอยู่ที่เดิม");
        EXPECT_EQ(box.text.find(reason), std::string::npos) << "no English in the box";
        EXPECT_EQ(box.details, "cannot move '" + (run / "photos" / third).string() + "' -> '" +
                                   (run / "out" / "A3" / third).string() + "': " + reason);
        EXPECT_EQ(files_below(run / "out").size(), 2u);
    }
}

// A drive turned read-only under a run keeps copies that can no longer be removed: the box does
// not say that nothing moved, and lists them.
TEST_F(WindowRun, CopiesADriveWillNotLetGoAreToldAndListed)
{
    TempDir disk_folder;
    std::string why;
    const auto disk = Volume::mount("ext4", disk_folder.path(), why);
    if (!disk)
        GTEST_SKIP() << why;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        make_file(dir / "photos" / name, name);
    int read_backs = 0;
    HookGuard hook([&](platform::Call call) {
        if (call != platform::Call::verify)
            return 0;
        if (++read_backs == 1 && !disk->turn_read_only(why))
            ADD_FAILURE() << why;
        return read_backs == 2 ? EIO : 0;
    });
    const fs::path out = disk->path() / "out";
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", q(out));
    fill("images_per_folder_var", "50");
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const Box& box = window.boxes.shown[0];
    EXPECT_EQ(box.title, "Error");
    EXPECT_TRUE(box.text.ends_with("\nงานหยุดที่ขั้นนี้ ยังไม่ได้ลบต้นฉบับใด ต้นฉบับทุกไฟล์ยังอยู่ที่เดิม"
                                   "\nสำเนา 3 ไฟล์ลบออกจากไดรฟ์ปลายทางไม่ได้ (ไดรฟ์อาจกลายเป็นอ่านได้อย่างเดียว) "
                                   "ไฟล์เหล่านี้จึงอยู่ทั้งที่เดิมและที่ปลายทาง (ดูรายละเอียด)"))
        << box.text;
    const std::string heading = "\n\nสำเนาที่ลบออกไม่ได้ (ต้นฉบับยังอยู่ที่เดิม):\n";
    ASSERT_NE(box.details.find(heading), std::string::npos) << box.details;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        const std::string line = (out / "A3" / name).string() + " (ต้นฉบับ: " + (dir / "photos" / name).string() + ")";
        EXPECT_NE(box.details.find(line, box.details.find(heading)), std::string::npos) << line;
        EXPECT_EQ(read_file(out / "A3" / name), name);
    }
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
}

TEST_F(WindowRun, ASourceThatNamesAFile)
{
    make_file(dir / "photo.jpg", "photo");
    const QString file = q(dir / "photo.jpg");
    const std::string failure = "\nสาเหตุ: " + cause_text(std::make_error_code(std::errc::not_a_directory)).toStdString();
    const struct {
        const char* source;
        const char* destination;
        const char* start;
        QString destination_text;
        std::string title, text_part;
    } cases[] = {
        {"input_folder_var1", "output_folder_var1", "start1", "", "Error", failure},
        {"input_folder_var2", "output_folder_var2", "start2", "", "Error", failure},
        {"input_folder_var2", "output_folder_var2", "start2", q(dir / "out"), "Success", "รวมภาพทั้งหมด 0 รูป"},
    };
    for (const auto& c : cases) {
        window.boxes.shown.clear();
        fill(c.source, file);
        fill(c.destination, c.destination_text);
        window.button(c.start)->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u) << c.start;
        EXPECT_EQ(window.boxes.shown[0].title, c.title);
        EXPECT_NE(window.boxes.shown[0].text.find(c.text_part), std::string::npos) << window.boxes.shown[0].text;
        EXPECT_EQ(read_file(dir / "photo.jpg"), "photo");
    }
    const auto made = names_in(dir / "out");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("ALL_") && made[0].ends_with("_A0")) << made[0];
    EXPECT_TRUE(fs::is_empty(dir / "out" / made[0]));
}

TEST_F(WindowRun, MixWithBothFieldsEmptyReportsTheMissingFolder)
{
    window.tabs()->setCurrentIndex(1);
    window.button("start2")->click();
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"error", "Error", "Folder '' ไม่พบ"}}));
}

TEST_F(WindowRun, MixFromTheWindow)
{
    make_file(dir / "photos" / "a" / "1.jpg");
    make_file(dir / "photos" / "b" / "2.jpg");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "photos"));
    fill("output_folder_var2", q(dir / "out"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(window.boxes.shown[0].title, "Success");
    EXPECT_FALSE(fs::exists(dir / "photos"));
    EXPECT_EQ(files_below(dir / "out").size(), 2u);
    EXPECT_EQ(window.field("input_folder_var2")->text(), q(dir / "photos"));
}

TEST_F(WindowRun, PagesKeepTheirOwnTexts)
{
    fill("input_folder_var1", "split source");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", "mix source");
    window.tabs()->setCurrentIndex(0);
    window.tabs()->setCurrentIndex(1);
    EXPECT_EQ(window.field("input_folder_var1")->text(), "split source");
    EXPECT_EQ(window.field("input_folder_var2")->text(), "mix source");
    EXPECT_TRUE(window.field("output_folder_var1")->text().isEmpty());
    EXPECT_TRUE(window.field("output_folder_var2")->text().isEmpty());
}

// Answers the folder chooser once it is open: picks `folder`, or cancels when it is empty.
void answer_chooser(const QString& folder, QString& title)
{
    QTimer::singleShot(0, [folder, &title] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(folder);
            dialog->selectFile(folder);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
}

TEST_F(WindowRun, TheChooserReplacesTheTextOrLeavesItOnCancel)
{
    fs::create_directory(dir / "chosen");
    fill("input_folder_var1", "typed");
    QString title;
    answer_chooser("", title);
    window.button("choose_input1")->click();
    EXPECT_EQ(title, "เลือกโฟลเดอร์");
    EXPECT_EQ(window.field("input_folder_var1")->text(), "typed");

    answer_chooser(q(dir / "chosen"), title);
    window.button("choose_input1")->click();
    EXPECT_EQ(window.field("input_folder_var1")->text(), q(dir / "chosen"));
    EXPECT_TRUE(window.field("input_folder_var2")->text().isEmpty());
}

// Qt's own texts on the chooser, the boxes and a field's menu speak Thai: no English word is
// left on a label, a button, a tool tip, a column's heading or a menu item.
TEST_F(WindowRun, QtsOwnTextsAreThai)
{
    const QRegularExpression latin("[A-Za-z]");
    QStringList english, seen;
    const auto look = [&](const QString& where, const QString& text) {
        const QString shown = QString(text).remove('&');
        if (shown.isEmpty())
            return;
        seen << shown;
        if (latin.match(shown).hasMatch())
            english << where + ": " + shown;
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisibleTo(dialog))
                look("label", label->text());
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog))
                continue;
            look("button", button->text());
            look("tool tip", button->toolTip());
        }
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
            if (auto* tree = qobject_cast<QTreeView*>(view)) {
                for (int column = 0; column < tree->model()->columnCount(); ++column)
                    look("heading", tree->model()->headerData(column, Qt::Horizontal).toString());
            }
        }
        for (QComboBox* combo : dialog->findChildren<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < combo->count(); ++i)
                look("file types", combo->itemText(i));
        dialog->reject();
    });
    window.button("choose_input1")->click();
    EXPECT_TRUE(seen.contains(QStringLiteral("ดูใน:"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("เลือก"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("ยกเลิก"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("สร้างโฟลเดอร์ใหม่"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("ชื่อ"))) << seen.join(" | ").toStdString();

    QString ok;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    QtMessageBoxes(&window.root).info_box("Success", "done");
    EXPECT_EQ(ok, QStringLiteral("ตกลง"));

    std::unique_ptr<QMenu> menu(window.field("input_folder_var1")->createStandardContextMenu());
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            look("field's menu", action->text().section('\t', 0, 0));
    EXPECT_TRUE(seen.contains(QStringLiteral("วาง"))) << seen.join(" | ").toStdString();
    EXPECT_TRUE(english.isEmpty()) << english.join("\n").toStdString();
}

TEST(QtBoxes, ShowTheTextAsGivenWithTheRightIconOwnedByTheWindow)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    const std::string text = "Folder '<b>photos</b>' ไม่พบ";
    struct Seen {
        QString title, text, read_out;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
    };
    for (const auto& [show, icon] : {std::pair<std::function<void()>, QMessageBox::Icon>{[&] { boxes.error_box("Error", text); }, QMessageBox::Critical},
                                     {[&] { boxes.info_box("Success", text); }, QMessageBox::Information}}) {
        Seen seen;
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen = {box->windowTitle(), box->text(), label ? label->accessibleName() : QString(), box->textFormat(),
                    box->icon(), box->parentWidget()};
            box->button(QMessageBox::Ok)->click();
        });
        show();
        EXPECT_EQ(seen.title, icon == QMessageBox::Critical ? "Error" : "Success");
        EXPECT_EQ(QString(seen.text).remove(u'\n').toStdString(), text) << "only line ends are added";
        EXPECT_EQ(seen.read_out.toStdString(), text) << "a screen reader reads it without them";
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.icon, icon);
        EXPECT_EQ(seen.parent, &owner);
    }
}

TEST(QtBoxes, ARenamedListGoesUnderTheDetailsButtonWithItsName)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QString details, list_name, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        details = box->detailedText();
        text = box->text();
        if (auto* list = box->findChild<QTextEdit*>())
            list_name = list->accessibleName();
        box->button(QMessageBox::Ok)->click();
    });
    boxes.info_box("Success", "done", "/a/IMG_0001.JPG → ALL_020124_A2/IMG_0001 (2).JPG");
    EXPECT_EQ(text, "done");
    EXPECT_EQ(details, "/a/IMG_0001.JPG → ALL_020124_A2/IMG_0001 (2).JPG");
    EXPECT_EQ(list_name, QStringLiteral("ไฟล์ที่เปลี่ยนชื่อ"));
}

// The details button speaks Thai, shown and hidden; under an Error box lie details, not renames.
TEST(QtBoxes, TheDetailsButtonIsLabelledInThai)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QStringList labels;
    QString list_name;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) != QMessageBox::ActionRole)
                continue;
            labels << button->text();
            button->click();
            labels << button->text();
        }
        if (auto* list = box->findChild<QTextEdit*>())
            list_name = list->accessibleName();
        box->button(QMessageBox::Ok)->click();
    });
    boxes.error_box("Error", "ย้ายไฟล์ไม่ได้", "cannot move 'a' -> 'b': No space left on device");
    EXPECT_EQ(labels, (QStringList{details_button_text(false), details_button_text(true)}));
    EXPECT_EQ(details_button_text(false), QStringLiteral("แสดงรายละเอียด..."));
    EXPECT_EQ(list_name, QStringLiteral("รายละเอียด"));
}

// A long list under the details button can be read: a dozen lines or more at once, the box
// enlarged to show more, the list reached with Tab, scrolled with the keys, and copied.
TEST(QtBoxes, ALongListIsReadByKeyboardInABoxThatCanBeEnlargedAndIsCopied)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("/photos/cam%1/IMG_0001.JPG → ALL_020124_A400/IMG_0001 (%2).JPG").arg(i).arg(i + 2);
    int shown_lines = 0, enlarged_lines = 0, tabs = 0;
    bool grew = false;
    QString copied;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        QApplication::processEvents();
        auto* list = box->findChild<QTextEdit*>();
        ASSERT_NE(list, nullptr);
        const auto lines_seen = [list] { return list->viewport()->height() / list->fontMetrics().lineSpacing(); };
        shown_lines = lines_seen();
        const QSize before = box->size();
        box->resize(before.width() + 200, before.height() + 300);
        QApplication::processEvents();
        grew = box->height() >= before.height() + 300 && box->width() >= before.width() + 200;
        enlarged_lines = lines_seen();
        box->button(QMessageBox::Ok)->setFocus();
        while (QApplication::focusWidget() != list && tabs < 5) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ++tabs;
        }
        if (QApplication::focusWidget() == list) {
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
            copied = QApplication::clipboard()->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    boxes.info_box("Success", "done", lines.join('\n').toStdString());
    EXPECT_GE(shown_lines, 12);
    EXPECT_TRUE(grew);
    EXPECT_GE(enlarged_lines, shown_lines + 10);
    EXPECT_LT(tabs, 5);
    EXPECT_EQ(copied, lines.join('\n'));
}

// A path as the system writes it: with '\\' between its names on Windows.
std::string system_form(const char* path) { return fs::path(path).make_preferred().string(); }

TEST(RenamedList, OneLinePerEntryRelativeToTheDestinationAtMostAThousand)
{
    using Renamed = std::vector<std::pair<fs::path, fs::path>>;
    EXPECT_EQ(renamed_list({}, "/out"), "");
    EXPECT_EQ(renamed_list(Renamed{{"/home/a/cam2/IMG_0001.JPG", "/out/ALL_151226_A120/IMG_0001 (2).JPG"},
                                   {"/p/x.jpg", "/out/./B50/x (2).jpg"}},
                           "/out/"),
              "/home/a/cam2/IMG_0001.JPG → " + system_form("ALL_151226_A120/IMG_0001 (2).JPG") + "\n/p/x.jpg → " +
                  system_form("B50/x (2).jpg"));
    Renamed many(1003, {"/a/p.jpg", "/out/A50/p (2).jpg"});
    const std::string list = renamed_list(many, "/out");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1000);
    EXPECT_TRUE(list.ends_with("\n… และอีก 3 ไฟล์")) << list.substr(list.size() - 60);
}

// A run that renames more files than its box lists keeps only those the box lists, and counts
// the others: the window holds a thousand names, not a run's worth.
TEST(OwnTexts, ARunKeepsOnlyTheRenamedFilesItsBoxLists)
{
    RunState state;
    for (int i = 0; i < 1500; ++i)
        state.renamed("/a/IMG_" + std::to_string(i) + ".JPG", "/out/IMG_" + std::to_string(i) + " (2).JPG");
    const auto kept = state.renamed_entries();
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.back().first, fs::path("/a/IMG_999.JPG"));
    EXPECT_EQ(state.renamed_count(), 1500u);
    const std::string list = renamed_list(kept, "/out", 1000, state.renamed_count());
    EXPECT_TRUE(list.starts_with("/a/IMG_0.JPG → " + system_form("IMG_0 (2).JPG"))) << list.substr(0, 60);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1000);
    EXPECT_TRUE(list.ends_with("\n… และอีก 500 ไฟล์")) << list.substr(list.size() - 60);
}

TEST_F(WindowRun, TheEndBoxListsTheFilesThatTookANewName)
{
    make_file(dir / "photos" / "IMG_0001.JPG", "1");
    make_file(dir / "photos" / "cam" / "IMG_0001.JPG", "2");
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "photos"));
    fill("output_folder_var2", q(dir / "out"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    const std::string name = names_in(dir / "out").at(0);
    EXPECT_EQ(window.boxes.shown[0].details,
              (dir / "photos" / "cam" / "IMG_0001.JPG").string() + " → " + (fs::path(name) / "IMG_0001 (2).JPG").string());

    // Nothing met: no details.
    make_file(dir / "more" / "new.jpg", "3");
    fill("input_folder_var2", q(dir / "more"));
    window.button("start2")->click();
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1].details, "");
}

// "ย้อนกลับ" beside "Start Process" takes back the last run of its page, until a run starts on
// either page; Ctrl+Z does the same.
TEST_F(WindowRun, TheUndoButtonAndCtrlZTakeBackTheLastRun)
{
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    make_file(dir / "albums" / "a" / "IMG_0.jpg", "a");
    make_file(dir / "albums" / "b" / "IMG_0.jpg", "b");
    fs::create_directories(dir / "albums" / "empty");
    const auto photos = snapshot(dir / "photos");
    const auto albums = snapshot(dir / "albums");
    QPushButton* start1 = window.button("start1");
    QPushButton* undo1 = window.button("undo1");
    QPushButton* undo2 = window.button("undo2");
    ASSERT_TRUE(undo1 && undo2);
    EXPECT_EQ(undo1->text(), "ย้อนกลับ");
    EXPECT_EQ(undo1->accessibleName(), "ย้อนกลับ");
    // Beside the start button, on its row.
    EXPECT_GT(undo1->geometry().left(), start1->geometry().right());
    EXPECT_NEAR(undo1->geometry().center().y(), start1->geometry().center().y(), 1);
    EXPECT_FALSE(undo1->isEnabled());
    EXPECT_FALSE(undo2->isEnabled());

    // A Split, taken back by its button.
    fill("input_folder_var1", q(dir / "photos"));
    fill("images_per_folder_var", "3");
    start1->click();
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A3", "B3", "C1"}));
    EXPECT_TRUE(undo1->isEnabled());
    EXPECT_FALSE(undo2->isEnabled());
    undo1->click();
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_FALSE(undo1->isEnabled());

    // A Mix, then a Split: the Mix can no longer be taken back, the Split can, by Ctrl+Z.
    window.tabs()->setCurrentIndex(1);
    fill("input_folder_var2", q(dir / "albums"));
    window.button("start2")->click();
    EXPECT_TRUE(undo2->isEnabled());
    window.tabs()->setCurrentIndex(0);
    start1->click();
    EXPECT_FALSE(undo2->isEnabled());
    EXPECT_TRUE(undo1->isEnabled());
    ASSERT_EQ(window.boxes.shown.size(), 4u);
    QApplication::setActiveWindow(&window.root);
    QTest::keyClick(start1, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window.boxes.shown.size(), 5u);
    EXPECT_EQ(window.boxes.shown[4], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_NE(snapshot(dir / "albums"), albums);
    // Nothing is left to take back.
    QTest::keyClick(start1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window.boxes.shown.size(), 5u);
    EXPECT_FALSE(undo1->isEnabled());

    // The Mix again, taken back with its removed folders.
    window.tabs()->setCurrentIndex(1);
    fs::remove_all(dir / "albums");
    make_file(dir / "albums" / "a" / "IMG_0.jpg", "a");
    make_file(dir / "albums" / "b" / "IMG_0.jpg", "b");
    fs::create_directories(dir / "albums" / "empty");
    window.button("start2")->click();
    EXPECT_EQ(names_in(dir / "albums").size(), 1u);
    // A busy machine may have shown the progress window; the offscreen platform gives the
    // keyboard back to no window when it closes, where a desktop gives it to the main window.
    QApplication::setActiveWindow(&window.root);
    QTest::keyClick(window.button("start2"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 2 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "albums"), albums);
}

// "ย้อนกลับ" pressed while the drive the run went to is out (a card pulled out) does nothing and
// says the drive is gone; the undo stays offered, and takes the run back once the drive is in.
TEST_F(WindowRun, AnUndoWhileTheDriveIsOutStaysOfferedForWhenItIsBack)
{
    TempDir drive_folder;
    std::string why;
    const auto drive = Volume::mount("ext4", drive_folder.path(), why);
    if (!drive)
        GTEST_SKIP() << why;
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    fill("input_folder_var1", q(dir / "photos"));
    fill("output_folder_var1", q(drive->path() / "out"));
    fill("images_per_folder_var", "3");
    window.button("start1")->click();
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    ASSERT_TRUE(fs::is_empty(dir / "photos"));
    ASSERT_TRUE(drive->take_out(why)) << why;

    QPushButton* undo1 = window.button("undo1");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(undo1->isEnabled());
        undo1->click();
        ASSERT_EQ(window.boxes.shown.size(), 1u + attempt);
        const Box& box = window.boxes.shown.back();
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.text, "เปิดโฟลเดอร์ '" + drive->path().string() + "' ไม่ได้\n"
                            "สาเหตุ: ไม่พบไดรฟ์นี้แล้ว ไดรฟ์อาจถูกถอดออก\n"
                            "ยังไม่ได้ย้ายไฟล์ใดกลับ ใส่ไดรฟ์กลับเข้าไปแล้วกดย้อนกลับอีกครั้งได้");
        EXPECT_TRUE(fs::is_empty(dir / "photos"));
    }
    EXPECT_TRUE(undo1->isEnabled());

    ASSERT_TRUE(drive->remount(why)) << why;
    undo1->click();
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_FALSE(fs::exists(drive->path() / "out"));
    EXPECT_FALSE(undo1->isEnabled());
}

// A run started with Enter in a field is taken back by Ctrl+Z there, not the field's typing,
// until the field is typed in again.
TEST_F(WindowRun, CtrlZAfterEnterInAFieldTakesBackTheRunNotTheTyping)
{
    for (int i = 0; i < 120; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    QLineEdit* source = window.field("input_folder_var1");
    QApplication::setActiveWindow(&window.root);
    source->setFocus();
    source->setText(q(dir / "photo"));
    QTest::keyClicks(source, "s"); // the field's own undo now leads back to ".../photo"
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A50", "B50", "C20"}));

    source->setFocus();
    QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window.boxes.shown.size(), 2u);
    EXPECT_EQ(window.boxes.shown[1], (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 120 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_EQ(source->text().toStdString(), (dir / "photos").string());

    // After the next run, typing in the field gives Ctrl+Z back to the typing; the run stays
    // offered.
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_EQ(window.boxes.shown.size(), 3u);
    source->setFocus();
    source->setText(q(dir / "photos")); // its typing so far forgotten
    QTest::keyClicks(source, "x");
    QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(source->text().toStdString(), (dir / "photos").string());
    EXPECT_EQ(window.boxes.shown.size(), 3u);
    EXPECT_TRUE(window.button("undo1")->isEnabled());
}

// One Enter too many after the end box starts nothing: the keyboard is not on "Start Process"
// after a run. A run that changed nothing (a folder already split) leaves the last undo as it was.
TEST_F(WindowRun, AfterARunEnterStartsNothingAndARunThatChangedNothingKeepsTheUndo)
{
    for (int i = 0; i < 7; ++i)
        make_file(dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg"), std::to_string(i));
    const auto photos = snapshot(dir / "photos");
    QPushButton* start1 = window.button("start1");
    fill("input_folder_var1", q(dir / "photos"));
    fill("images_per_folder_var", "3");
    QApplication::setActiveWindow(&window.root);
    for (const char* way : {"a click", "Enter in a field", "Enter on the button"}) {
        SCOPED_TRACE(way);
        window.boxes.shown.clear();
        if (std::string(way) == "a click") {
            QTest::mouseClick(start1, Qt::LeftButton);
        } else if (std::string(way) == "Enter in a field") {
            window.field("images_per_folder_var")->setFocus();
            QTest::keyClick(window.field("images_per_folder_var"), Qt::Key_Return);
        } else {
            start1->setFocus();
            QTest::keyClick(start1, Qt::Key_Return);
        }
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        QWidget* keyboard = window.root.focusWidget();
        ASSERT_NE(keyboard, nullptr);
        EXPECT_NE(keyboard, start1);
        EXPECT_EQ(keyboard, window.tabs()->tabBar());
        QTest::keyClick(keyboard, Qt::Key_Return);
        QTest::keyClick(keyboard, Qt::Key_Enter);
        EXPECT_EQ(window.boxes.shown.size(), 1u) << window.boxes.shown.back();
    }
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"A3", "B3", "C1"}));
    // The second and third runs found nothing to move; the first is still the one taken back.
    EXPECT_EQ(window.boxes.shown[0], (Box{"info", "Success", "เสร็จสิ้น! แยกภาพเป็น 0 โฟลเดอร์"}));
    ASSERT_TRUE(window.button("undo1")->isEnabled());
    window.button("undo1")->click();
    EXPECT_EQ(window.boxes.shown.back(), (Box{"info", "Success", "ย้ายกลับที่เดิมแล้ว 7 ไฟล์"}));
    EXPECT_EQ(snapshot(dir / "photos"), photos);
    EXPECT_NE(window.root.focusWidget(), window.button("undo1"));
    EXPECT_NE(window.root.focusWidget(), start1);
}

// What each page does is said where a user and a screen reader find it: tool tips and
// descriptions in Thai on the start buttons and the fields, the note tied to its field.
TEST_F(WindowRun, EachPageSaysWhatItDoesInThai)
{
    const QRegularExpression thai(QStringLiteral("[\\x{0E00}-\\x{0E7F}]"));
    for (const char* name : {"start1", "start2", "input_folder_var1", "output_folder_var1", "images_per_folder_var",
                             "input_folder_var2", "output_folder_var2"}) {
        SCOPED_TRACE(name);
        auto* widget = window.root.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(thai.match(widget->toolTip()).hasMatch()) << widget->toolTip().toStdString();
        EXPECT_TRUE(widget->accessibleDescription().startsWith(widget->toolTip()))
            << widget->accessibleDescription().toStdString();
    }
    EXPECT_TRUE(window.button("start1")->toolTip().contains(QStringLiteral("โฟลเดอร์ย่อย")));
    EXPECT_TRUE(window.button("start2")->toolTip().contains(QStringLiteral("ลบโฟลเดอร์ที่ว่าง")));
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        QWidget* tab = window.tabs()->widget(page - 1);
        auto* note = tab->findChild<QLabel*>("destination_note");
        QLineEdit* destination = window.field(page == 1 ? "output_folder_var1" : "output_folder_var2");
        EXPECT_EQ(note->buddy(), destination);
        EXPECT_TRUE(destination->accessibleDescription().endsWith(note->text()));
        // The field is labelled by the note, as a screen reader asks.
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(destination);
        ASSERT_NE(field, nullptr);
        bool labelled = false;
        for (const auto& [other, relation] : field->relations(QAccessible::Label))
            labelled = labelled || (other && other->object() == note);
        EXPECT_TRUE(labelled);
    }
}

// After a refused entry the keyboard goes to the field that was wrong, its text chosen to be
// typed over; after a run that moved things, not to a field (one Enter too many).
TEST_F(WindowRun, AfterARefusalTheKeyboardGoesToTheFieldThatWasWrong)
{
    make_file(dir / "albums" / "a" / "IMG_0.jpg");
    fill("output_folder_var2", q(dir / "out"));
    QApplication::setActiveWindow(&window.root);
    struct Case {
        int page;
        QString source, group_size;
        const char* wrong;
    };
    const Case cases[] = {
        {1, q(dir / "albums"), "5.0", "images_per_folder_var"},
        {1, q(dir / "missing"), "5", "input_folder_var1"},
        {1, "", "5", "input_folder_var1"},
        {2, q(dir / "missing"), "", "input_folder_var2"},
        {2, q(dir / "albums"), "", nullptr}, // a Mix that moved its photo and removed the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " " + c.group_size.toStdString());
        window.tabs()->setCurrentIndex(c.page - 1);
        fill(c.page == 1 ? "input_folder_var1" : "input_folder_var2", c.source);
        if (c.page == 1)
            fill("images_per_folder_var", c.group_size);
        QPushButton* start = window.button(c.page == 1 ? "start1" : "start2");
        start->setFocus();
        window.boxes.shown.clear();
        QTest::keyClick(start, Qt::Key_Return);
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        QWidget* keyboard = window.root.focusWidget();
        if (c.wrong) {
            EXPECT_EQ(window.boxes.shown[0].title, "Error");
            ASSERT_EQ(keyboard, window.root.findChild<QWidget*>(c.wrong));
            auto* field = static_cast<QLineEdit*>(keyboard);
            EXPECT_EQ(field->selectedText(), field->text());
        } else {
            EXPECT_EQ(window.boxes.shown[0].title, "Success");
            EXPECT_FALSE(fs::exists(dir / "albums"));
            EXPECT_EQ(keyboard, window.tabs()->tabBar());
        }
    }
}

// Drops a drag of `data` on `field` as a file manager would; tells whether it was taken.
bool drop_on(QLineEdit* field, QMimeData* data)
{
    const QPoint at(field->width() / 2, field->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &drop);
    return drop.isAccepted();
}

TEST_F(WindowRun, AFolderDroppedOnAFolderFieldReplacesItsText)
{
    fs::create_directories(dir / "dropped");
    fs::create_directories(dir / "second");
    make_file(dir / "photo.jpg");
    const auto urls = [](std::vector<QUrl> list) {
        auto* data = new QMimeData;
        data->setUrls(QList<QUrl>(list.begin(), list.end()));
        return data;
    };
    const QUrl folder = QUrl::fromLocalFile(q(dir / "dropped"));
    const struct {
        const char* what;
        QMimeData* data;
        bool taken;
    } cases[] = {
        {"a folder", urls({folder}), true},
        {"a file", urls({QUrl::fromLocalFile(q(dir / "photo.jpg"))}), false},
        {"two folders", urls({folder, QUrl::fromLocalFile(q(dir / "second"))}), false},
        {"a web address", urls({QUrl("https://kestrova.example/photos/")}), false},
        {"plain text", [] {
             auto* data = new QMimeData;
             data->setText("/tmp");
             return data;
         }(), false},
    };
    for (const char* name : {"input_folder_var1", "output_folder_var1", "input_folder_var2", "output_folder_var2"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + name);
            fill(name, "typed");
            EXPECT_EQ(drop_on(window.field(name), c.data), c.taken);
            EXPECT_EQ(window.field(name)->text(), c.taken ? QDir::toNativeSeparators(q(dir / "dropped")) : "typed");
        }
    }
    EXPECT_FALSE(window.field("images_per_folder_var")->acceptDrops());
    for (const auto& c : cases)
        delete c.data;

    // While a run is under way, drops are ignored like clicks.
    fill("input_folder_var1", "typed");
    bool taken = true;
    QMimeData* data = urls({folder});
    QTimer::singleShot(100, qApp, [&] { taken = drop_on(window.field("input_folder_var1"), data); });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    delete data;
    EXPECT_FALSE(taken);
    EXPECT_EQ(window.field("input_folder_var1")->text(), "typed");
}

// ---- long runs ------------------------------------------------------------------------------

// Counts the times the progress window is shown.
struct ShowCounter : QObject {
    int shown = 0;
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        shown += event->type() == QEvent::Show && watched->objectName() == "progress_window";
        return false;
    }
};

QDialog* progress_window(QWidget& root) { return root.findChild<QDialog*>("progress_window"); }
// The progress window's text as it reads, without its break points and with its no-break
// spaces as spaces (which a screen reader does not hear either).
QString text_of(QDialog* dialog)
{
    const auto* label = dialog->findChild<QLabel*>("progress_text");
    EXPECT_EQ(QString(label->text()).remove(QChar(0x200B)).replace(QChar(0x00A0), QLatin1Char(' ')).toStdString(),
              label->accessibleName().toStdString());
    return label->accessibleName();
}
QProgressBar* bar_of(QDialog* dialog) { return dialog->findChild<QProgressBar*>("progress_bar"); }

// A stand-in for a long run: `total` entries, one every 20 ms, gathered first for `gather_ms`.
Operation slow_run(std::atomic<std::uint64_t>& moved, std::uint64_t total, int gather_ms = 0)
{
    return [&moved, total, gather_ms](MessageBoxes& boxes, Progress& progress) {
        progress.found(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(gather_ms));
        progress.begin(total, 0);
        for (std::uint64_t i = 0; i < total; ++i) {
            stop_if_asked(progress);
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            progress.moved(1);
            ++moved;
        }
        boxes.info_box("Success", "done");
    };
}

// Runs `check` on the window's thread `ms` after the run starts.
void after(int ms, const std::function<void()>& check) { QTimer::singleShot(ms, qApp, check); }

TEST(LongRun, ShowsItsProgressOnceItLastsAndStopsOnRequest)
{
    Window window;
    ShowCounter counter;
    std::atomic<std::uint64_t> moved{0};
    int clicks = 0;
    auto* probe = new QPushButton("probe", window.tabs()->widget(0)); // a button of the main window
    probe->show();
    QObject::connect(probe, &QPushButton::clicked, [&] { ++clicks; });
    QString title, text, bar_name;
    bool visible = false;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        visible = dialog->isVisible();
        title = dialog->windowTitle();
        text = text_of(dialog);
        bar_name = dialog->findChild<QProgressBar*>()->accessibleName();
        // The main window takes no clicks while the run is under way.
        QPushButton* button = probe;
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton, {}, {});
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 200));
    EXPECT_TRUE(visible);
    EXPECT_EQ(counter.shown, 1);
    EXPECT_EQ(title, "Mix Folder");
    EXPECT_TRUE(text.startsWith(QStringLiteral("กำลังย้ายไฟล์ "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" จาก 200\nIMG_"))) << text.toStdString();
    EXPECT_EQ(bar_name, QStringLiteral("ความคืบหน้า"));
    EXPECT_EQ(clicks, 0);
    EXPECT_LT(moved.load(), 200u);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, 200).toStdString()}}));
    EXPECT_EQ(stopped_text(3, 10), QStringLiteral("หยุดแล้ว ย้ายไป 3 จาก 10 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_FALSE(progress_window(window.root));
}

// One kind of digit in the whole progress window: where the system's own digits are not
// Arabic, the bar's percent is still written as the counts above it.
TEST(LongRun, TheBarsPercentHasTheDigitsOfTheText)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    ASSERT_NE(QLocale().toString(5), "5") << "this locale writes Arabic digits; the test needs one that does not";
    Window window;
    std::atomic<std::uint64_t> moved{0};
    QString percent, text;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        percent = bar_of(dialog)->text();
        text = text_of(dialog);
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 200));
    QLocale::setDefault(before);
    EXPECT_TRUE(QRegularExpression("^[0-9]{1,3}%$").match(percent).hasMatch()) << percent.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^กำลังย้ายไฟล์ [0-9]+ จาก 200\n")).match(text).hasMatch())
        << text.toStdString();
}

TEST(LongRun, WhileGatheringTheBarIsBusyAndCountsWhatWasFound)
{
    Window window;
    std::atomic<std::uint64_t> moved{0};
    QString text;
    int maximum = -1;
    after(800, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        maximum = bar_of(dialog)->maximum();
    });
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 3, 1200));
    EXPECT_EQ(text, QStringLiteral("กำลังค้นหาไฟล์ พบแล้ว 7 ไฟล์"));
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// Copies read back from the drive count in the bar and are named in the text; one that
// differs ends the run with the Thai cause before the technical line.
TEST(LongRun, CopiesBeingCheckedShowAndADifferenceIsSaidInThai)
{
    Window window;
    QString text;
    int value = -1;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        value = bar_of(dialog)->value();
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(1, 4000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.copied(4000);
        progress.checking(true);
        progress.checked(2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1400));
        progress.checking(false);
        throw FolderOperationError(FailedStep::move, copy_differs(), "/card/IMG_1.JPG", "/stick/A1/IMG_1.JPG");
    });
    EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 1\n") + checking_text());
    EXPECT_EQ(value, 750);
    ASSERT_EQ(window.boxes.shown.size(), 1u);
    EXPECT_EQ(window.boxes.shown[0].title, "Error");
    EXPECT_EQ(window.boxes.shown[0].text, "ย้ายไฟล์ '/card/IMG_1.JPG' ไม่ได้\nสาเหตุ: " + copy_differs_text().toStdString() +
                                              "\nงานหยุดที่ขั้นนี้ ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    EXPECT_TRUE(window.boxes.shown[0].details.starts_with("cannot move '/card/IMG_1.JPG' -> '/stick/A1/IMG_1.JPG'"))
        << window.boxes.shown[0].details;
}

// A file another program holds for a moment is named while the run waits for it.
TEST(LongRun, AWaitForAFileInUseIsSaid)
{
    Window window;
    QString text;
    std::atomic<bool> seen{false};
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        seen = true;
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [&](MessageBoxes& boxes, Progress& progress) {
        progress.begin(2, 0);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.waiting(std::filesystem::path("photos") / "IMG_1.JPG", true);
        // Until the window has been looked at; the bound is against hanging, not a pace.
        for (int i = 0; i < 3000 && !seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        progress.waiting(std::filesystem::path("photos") / "IMG_1.JPG", false);
        boxes.info_box("Success", "done");
    });
    EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 2\n") + waiting_text("IMG_1.JPG"));
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// A run that copies to a slow drive counts the files whose move is over, as a stop's box would
// count them, not the copies waiting in memory for the drive; and the bar is never behind the
// count (three small files moved of ten are three tenths, however few bytes they held).
TEST(LongRun, TheCountAndTheBarTellOneStory)
{
    Window window;
    QString text;
    int value = -1;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        text = text_of(dialog);
        value = bar_of(dialog)->value();
        dialog->findChild<QPushButton*>("stop_button")->click();
    });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(10, 10'000);
        // Three small files on the drive, checked and named.
        for (int i = 1; i <= 3; ++i) {
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            progress.copied(100);
            progress.checked(100);
        }
        progress.moved(3);
        // Four more copied into memory, waiting for the drive.
        for (int i = 4; i <= 7; ++i) {
            progress.entry(std::filesystem::path("IMG_" + std::to_string(i) + ".JPG").native());
            progress.copied(100);
        }
        while (!progress.stop_asked())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw RunStopped();
    });
    EXPECT_EQ(text.section('\n', 0, 0), QStringLiteral("กำลังย้ายไฟล์ 3 จาก 10"));
    EXPECT_EQ(value, 300);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(3, 10).toStdString()}}));
}

// "ยกเลิก" is heard at once: the text says the run is stopping and the button goes grey, while
// the run waits for its batch to reach the drive (said too) before the Stopped box.
TEST(LongRun, AStopIsAnsweredAtOnceAndTheWaitForTheDriveIsSaid)
{
    Window window;
    QString before, at_once, while_flushing, in_a_run;
    bool enabled_at_once = true;
    after(900, [&] {
        QDialog* dialog = progress_window(window.root);
        ASSERT_NE(dialog, nullptr);
        before = text_of(dialog);
        auto* stop = dialog->findChild<QPushButton*>("stop_button");
        stop->click();
        at_once = text_of(dialog);
        enabled_at_once = stop->isEnabled();
    });
    after(1600, [&] { while_flushing = text_of(progress_window(window.root)); });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(10, 10'000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        while (!progress.stop_asked())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The batch under way is written out before the run ends, as a slow stick would.
        progress.flushing(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        progress.flushing(false);
        throw RunStopped();
    });
    EXPECT_EQ(before, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 10\nIMG_1.JPG"));
    EXPECT_EQ(at_once, stopping_text());
    EXPECT_FALSE(enabled_at_once);
    EXPECT_EQ(while_flushing, stopping_text() + "\n" + flushing_text());
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(0, 10).toStdString()}}));

    // While a batch is written out in a run going on, the second line says so.
    after(900, [&] { in_a_run = text_of(progress_window(window.root)); });
    run_operation(&window.root, "Split Folder", "", window.boxes, [](MessageBoxes&, Progress& progress) {
        progress.begin(3, 3'000);
        progress.entry(std::filesystem::path("IMG_1.JPG").native());
        progress.copied(1'000);
        progress.flushing(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        progress.flushing(false);
    });
    EXPECT_EQ(in_a_run, QStringLiteral("กำลังย้ายไฟล์ 0 จาก 3\n") + flushing_text());
}

// From five seconds into a run, a last line gives the speed and the time left.
TEST(LongRun, FromFiveSecondsTheSpeedAndTheTimeLeftShow)
{
    Window window;
    QString at_four, at_six;
    after(4000, [&] { at_four = text_of(progress_window(window.root)); });
    after(6000, [&] { at_six = text_of(progress_window(window.root)); });
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 325)); // 20 ms each: 6.5 s
    EXPECT_EQ(at_four.count('\n'), 1) << at_four.toStdString();
    const QStringList lines = at_six.split('\n');
    ASSERT_EQ(lines.size(), 3) << at_six.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ความเร็ว "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" ไฟล์/วินาที  เหลืออีกประมาณ "))) << lines[2].toStdString();
}

TEST(TimeLeft, IsSilentAtFirstThenCloseToTheTruthAndRunsDownWithoutJumps)
{
    // 1 MB/s on average, but each tick's amount swings between half and one and a half.
    TimeLeft estimate(true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> swing(0.5, 1.5);
    const std::uint64_t total = 120'000'000;
    double done = 0, previous = -1;
    for (int tick = 1; tick <= 600; ++tick) {
        const double seconds = tick * 0.1;
        done += 100'000 * swing(random);
        const QString line = estimate.line(seconds, static_cast<std::uint64_t>(done), total);
        if (seconds < 5) {
            EXPECT_TRUE(line.isEmpty()) << seconds;
            continue;
        }
        ASSERT_FALSE(line.isEmpty()) << seconds;
        const double left = estimate.seconds_left();
        if (previous >= 0) {
            // Down by about the tick, never up or down by a jump.
            EXPECT_LT(std::abs(left - (previous - 0.1)), 1.0) << seconds;
        }
        previous = left;
        if (seconds >= 20) {
            const double truth = (total - done) / 1e6;
            EXPECT_NEAR(left, truth, truth * 0.15) << seconds;
        }
    }
    // Each byte counts twice in the bar (copied, then read back): half the pace is the speed.
    const QString line = estimate.line(60.1, static_cast<std::uint64_t>(done), total);
    EXPECT_TRUE(line.startsWith(QStringLiteral("ความเร็ว ")) && line.contains(QStringLiteral(" KB/s  เหลืออีกประมาณ ")))
        << line.toStdString();
}

// A copy to a slow stick: each batch lands in memory at once, then waits for the drive to write
// it out, then is read back at the drive's reading pace. From the first batch on the drive the
// time left is within a quarter of the truth, and the speed is the drive's write rate.
TEST(TimeLeft, FollowsTheDrivesOwnPace)
{
    const double write_rate = 2.5 * 1024 * 1024, read_rate = 20.0 * 1024 * 1024;
    for (const double swing : {0.0, 0.3}) {
        SCOPED_TRACE(swing);
        const std::uint64_t total = 60ull << 20;
        // The batches: 16 MiB first, then what two seconds of writing take.
        std::vector<std::uint64_t> batches{16ull << 20};
        for (std::uint64_t sum = batches[0]; sum < total; sum += batches.back())
            batches.push_back(std::min<std::uint64_t>(5ull << 20, total - sum));
        // When each batch is written out and read back, the drive's pace swinging by `swing`
        // from one batch to the next.
        std::vector<std::pair<double, DrivePace>> marks;
        DrivePace pace;
        double now = 0.2;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const double factor = 1 + (i % 2 ? swing : -swing);
            now += batches[i] / (write_rate * factor);
            pace.flushed += batches[i];
            pace.write_seconds = now - 0.2 - pace.check_seconds;
            pace.at = now;
            marks.emplace_back(now, pace);
            const double reading = batches[i] / (read_rate * factor);
            now += reading;
            pace.checked += batches[i];
            pace.check_seconds += reading;
            pace.at = now;
            marks.emplace_back(now, pace);
        }
        const double end = now;
        TimeLeft estimate(true);
        DrivePace seen;
        std::size_t next = 0;
        std::set<QString> units;
        for (double t = 0.1; t < end; t += 0.1) {
            while (next < marks.size() && marks[next].first <= t)
                seen = marks[next++].second;
            const QString line = estimate.line(t, seen, total);
            if (seen.flushed == 0) {
                EXPECT_TRUE(line.isEmpty()) << t;
                continue;
            }
            ASSERT_FALSE(line.isEmpty()) << t;
            const double truth = end - t, left = estimate.seconds_left();
            EXPECT_LE(std::abs(left - truth), std::max(truth * 0.25 + swing * truth, 2.0)) << t << " s: " << left << " for " << truth;
            const QStringList words = line.split(' ');
            ASSERT_GE(words.size(), 3);
            const double speed = QLocale().toDouble(words[1]);
            EXPECT_GE(speed, 2.5 * (1 - swing) * 0.9) << line.toStdString();
            EXPECT_LE(speed, 2.5 * (1 + swing) * 1.1) << line.toStdString();
            units.insert(words[2]);
        }
        EXPECT_EQ(units, std::set<QString>{"MB/s"});
    }
    // A pace that wavers round 1 MB/s does not flip to KB/s and back; one that starts slow is
    // said in MB/s once it reaches one, and stays in them.
    TimeLeft estimate(true);
    const QString first = estimate.speed_text(1.02 * 1024 * 1024), then = estimate.speed_text(0.97 * 1024 * 1024);
    EXPECT_EQ(first, QLocale().toString(1.0, 'f', 1) + " MB/s");
    EXPECT_EQ(then, QLocale().toString(1.0, 'f', 1) + " MB/s");
    TimeLeft slow(true);
    const std::pair<double, QString> figures[] = {
        {900 * 1024, "900 KB/s"},
        {2186 * 1024, decimal_text(2.1) + " MB/s"},
        {900 * 1024, decimal_text(0.9) + " MB/s"},
        {25.4 * 1024 * 1024, "25 MB/s"},
    };
    for (const auto& [bytes_per_second, said] : figures)
        EXPECT_EQ(slow.speed_text(bytes_per_second).toStdString(), said.toStdString()) << bytes_per_second;
}

// The program's own texts give counts with thousands separators and say where moved files are.
TEST(OwnTexts, CountsAreGroupedAndTheDestinationIsNamed)
{
    EXPECT_EQ(count_text(6305), "6,305");
    EXPECT_EQ(count_text(150000), "150,000");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(stopped_text(1500, 150000, "/media/stick/out"),
              QStringLiteral("หยุดแล้ว ย้ายไป 1,500 จาก 150,000 ไฟล์ ไปไว้ที่ '/media/stick/out' ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    // Nothing moved: nothing to find anywhere else.
    EXPECT_EQ(stopped_text(0, 10, "/media/stick/out"), QStringLiteral("หยุดแล้ว ย้ายไป 0 จาก 10 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_EQ(where_things_are(1200, 5000, "/media/stick/out"),
              QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายแล้ว 1,200 จาก 5,000 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่ที่ '/media/stick/out' "
                             "ไฟล์ที่เหลือยังอยู่ที่เดิม"));
    EXPECT_EQ(undo_where_things_are(1099, 1200),
              QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายกลับที่เดิมแล้ว 1,099 จาก 1,200 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป "
                             "และย้อนกลับต่อไม่ได้อีก"));
    std::vector<std::pair<fs::path, fs::path>> renamed(1500, {"/a/IMG.JPG", "/out/IMG (2).JPG"});
    EXPECT_TRUE(renamed_list(renamed, "/out").ends_with("… และอีก 500 ไฟล์"));
    renamed.resize(2500, renamed[0]);
    EXPECT_TRUE(renamed_list(renamed, "/out").ends_with("… และอีก 1,500 ไฟล์"));
}

// A write that a drive with no room left refuses as "not permitted" (as a FAT card through FUSE
// does) is said to be a full drive; the same refusal where there is room stays a refusal.
TEST(OwnTexts, AWriteRefusedOnAFullDriveIsSaidToBeFull)
{
#ifdef _WIN32
    GTEST_SKIP() << "a small full drive is mounted as Linux mounts one";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small full drive needs root";
#endif
    TempDir dir;
    const fs::path drive = dir / "drive";
    fs::create_directories(drive);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + drive.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    {
        std::ofstream fill(drive / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            ;
    }
    fs::create_directories(dir / "roomy");
    const QString full = cause_text(std::make_error_code(std::errc::no_space_on_device));
    const QString refused = cause_text(std::make_error_code(std::errc::operation_not_permitted));
    const struct {
        FailedStep step;
        fs::path path, other;
        QString cause;
    } cases[] = {
        {FailedStep::move, "/photos/IMG_1.JPG", drive / "A1" / "IMG_1.JPG", full},
        {FailedStep::make_folder, drive / "A1", {}, full},
        {FailedStep::flush_copies, drive, {}, full},
        {FailedStep::move, "/photos/IMG_1.JPG", dir / "roomy" / "IMG_1.JPG", refused},
        {FailedStep::remove_original, drive / "IMG_1.JPG", {}, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(step_action(c.step)) + " " + (c.other.empty() ? c.path : c.other).string());
        const FolderOperationError error(c.step, std::make_error_code(std::errc::operation_not_permitted), c.path, c.other);
        EXPECT_TRUE(failure_text(error, 0, 1).contains(QStringLiteral("สาเหตุ: ") + c.cause)) << failure_text(error, 0, 1).toStdString();
    }
    std::system(("umount '" + drive.string() + "'").c_str());
}

TEST(OwnTexts, EveryFailedStepHasItsOwnThaiTextNamingThePath)
{
    // A failure of every step, on one real file: the box names the step in Thai and the file,
    // and no two steps read alike.
    TempDir dir;
    const fs::path file = dir / "IMG_1.JPG";
    make_file(file, "photo");
    std::set<QString> seen;
    for (const FailedStep step : failed_steps) {
        SCOPED_TRACE(std::string(step_action(step)));
        const FolderOperationError error(step, std::make_error_code(std::errc::permission_denied), file);
        const QString first_line = failure_text(error, 0, 1).section('\n', 0, 0);
        EXPECT_TRUE(first_line.contains(QString::fromStdString(::text_of(file)))) << first_line.toStdString();
        EXPECT_FALSE(first_line.startsWith(QStringLiteral("ทำงานกับ"))) << first_line.toStdString();
        EXPECT_TRUE(seen.insert(step_text(step)).second) << step_text(step).toStdString();
        EXPECT_EQ(undo_failure_text(error, 0, 1).section('\n', 0, 0), first_line);
    }
    EXPECT_EQ(seen.size(), std::size(failed_steps));
}

TEST(TimeLeft, DurationsAreRoundedAsAPersonSaysThem)
{
    const std::pair<double, const char16_t*> cases[] = {
        {0.4, u"ประมาณ 5 วินาที"},        {42, u"ประมาณ 40 วินาที"},           {43, u"ประมาณ 45 วินาที"},
        {58, u"ประมาณ 1 นาที"},           {66, u"ประมาณ 1 นาที 10 วินาที"},   {125, u"ประมาณ 2 นาที 10 วินาที"},
        {600, u"ประมาณ 10 นาที"},         {3600, u"ประมาณ 1 ชั่วโมง"},         {5000, u"ประมาณ 1 ชั่วโมง 23 นาที"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(duration_text(seconds), QString::fromUtf16(text)) << seconds;
}

TEST(LongRun, AShortRunShowsNoProgressWindow)
{
    Window window;
    ShowCounter counter;
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Split Folder", "", window.boxes, slow_run(moved, 5));
    EXPECT_EQ(counter.shown, 0);
    EXPECT_EQ(moved.load(), 5u);
    EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
}

// The close question of a run under way, once it is up.
QMessageBox* close_question(QMainWindow& root) { return root.findChild<QMessageBox*>("close_question"); }

// Closing the main window mid-run asks first, in Thai. "ทำงานต่อ" (or Esc) leaves the run going
// to its end; "หยุดและปิดโปรแกรม" stops it at its next safe point, its Stopped box is shown, and
// then the window closes. A run that ends while the question is up takes the question away.
TEST(LongRun, ClosingTheWindowAsksFirstAndAYesShowsTheStoppedBoxBeforeTheWindowCloses)
{
    const char* const answers[] = {"go_on", "Esc", "stop_and_close", "none"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        Window window;
        std::atomic<std::uint64_t> moved{0};
        QString title, text, shown;
        QStringList buttons;
        std::uint64_t at_question = 0, after_question = 0;
        bool gone_before_the_box = false;
        after(300, [&] { window.root.close(); });
        after(500, [&] {
            QMessageBox* question = close_question(window.root);
            ASSERT_NE(question, nullptr);
            title = question->windowTitle();
            text = question->findChild<QLabel*>("qt_msgbox_label")->accessibleName();
            shown = question->findChild<QLabel*>("qt_msgbox_label")->text();
            for (QAbstractButton* button : question->buttons())
                buttons << button->text();
            at_question = moved;
            if (std::string(answer) == "Esc") {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(question, &escape);
            } else if (std::string(answer) != "none") {
                question->findChild<QPushButton*>(answer)->click();
            }
        });
        after(700, [&] { after_question = moved; });
        struct Watching : RecordingBoxes {
            QMainWindow* root = nullptr;
            bool* question_gone = nullptr;
            void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
            {
                *question_gone = !close_question(*root) || !close_question(*root)->isVisible();
                RecordingBoxes::info_box(title, text, details);
            }
        } boxes;
        boxes.root = &window.root;
        boxes.question_gone = &gone_before_the_box;
        const std::uint64_t total = std::string(answer) == "none" ? 35 : 60; // 0.7 s or 1.2 s
        testing::internal::CaptureStderr();
        run_operation(&window.root, "Split Folder", "", boxes, slow_run(moved, total));
        const std::string said = testing::internal::GetCapturedStderr();
        QApplication::processEvents(); // the window's close, once the run is over
        QApplication::processEvents();
        EXPECT_EQ(title, close_question_title());
        EXPECT_EQ(text, QStringLiteral("กำลังย้ายไฟล์อยู่ หยุดการทำงานและปิดโปรแกรมหรือไม่?"));
        EXPECT_EQ(QString(shown).remove(u'\n'), text) << "shown in lines, with no invisible marks";
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("หยุดและปิดโปรแกรม"), QStringLiteral("ทำงานต่อ")}));
        EXPECT_GT(at_question, 0u);
        EXPECT_TRUE(gone_before_the_box);
        EXPECT_FALSE(close_question(window.root));
        if (std::string(answer) == "stop_and_close") {
            EXPECT_LT(moved.load(), total);
            EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, total).toStdString()}}));
            EXPECT_NE(said.find(stopped_text(moved, total).toStdString()), std::string::npos) << said;
            EXPECT_FALSE(window.root.isVisible());
        } else {
            // The run went on while asking, and after.
            EXPECT_EQ(moved.load(), total);
            if (std::string(answer) != "none") {
                EXPECT_GT(after_question, at_question);
            }
            EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
            EXPECT_TRUE(window.root.isVisible());
        }
    }
}

// No progress window comes up after a short run, neither while its box is up nor later (Qt's
// own progress dialog would show itself four seconds after it was made).
TEST(LongRun, NoProgressWindowAppearsAfterAShortRunOrOverItsBox)
{
    struct SlowToDismiss : RecordingBoxes {
        void info_box(const std::string& title, const std::string& text, const std::string& details = {}) override
        {
            RecordingBoxes::info_box(title, text, details);
            QEventLoop wait;
            QTimer::singleShot(4500, &wait, &QEventLoop::quit);
            wait.exec();
        }
    };
    Window window;
    ShowCounter counter;
    SlowToDismiss boxes;
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Split Folder", "", boxes, slow_run(moved, 3));
    QEventLoop later;
    QTimer::singleShot(500, &later, &QEventLoop::quit);
    later.exec();
    EXPECT_EQ(counter.shown, 0);
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{"info", "Success", "done"}}));
    EXPECT_FALSE(progress_window(window.root));
}

// "ยกเลิก", Esc, the progress window's close and the main window's close (once its question is
// answered) are one way to stop: the stopping text and the grey button at once, then the run
// ends at its safe point with its box.
TEST(LongRun, EveryWayOfStoppingIsAnsweredAtOnceTheSameWay)
{
    const std::pair<const char*, std::function<void(QMainWindow&, QDialog*)>> ways[] = {
        {"the button", [](QMainWindow&, QDialog* dialog) { dialog->findChild<QPushButton*>("stop_button")->click(); }},
        {"Esc", [](QMainWindow&, QDialog*) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(QApplication::focusWidget(), &escape);
         }},
        {"the progress window's close", [](QMainWindow&, QDialog* dialog) { dialog->close(); }},
        {"the main window's close", [](QMainWindow& root, QDialog*) {
             root.close();
             close_question(root)->findChild<QPushButton*>("stop_and_close")->click();
         }},
    };
    for (const auto& [way, stop] : ways) {
        SCOPED_TRACE(way);
        Window window;
        std::atomic<std::uint64_t> moved{0};
        QString at_once;
        bool enabled = true, shown = false, focused = false;
        after(900, [&, stop = stop] {
            QDialog* dialog = progress_window(window.root);
            ASSERT_NE(dialog, nullptr);
            shown = dialog->isVisible();
            focused = QApplication::focusWidget() && QApplication::focusWidget()->window() == dialog;
            stop(window.root, dialog);
            at_once = text_of(dialog);
            enabled = dialog->findChild<QPushButton*>("stop_button")->isEnabled();
        });
        const bool quits = std::string(way) == "the main window's close";
        testing::internal::CaptureStderr();
        run_operation(&window.root, "Mix Folder", "", window.boxes, slow_run(moved, 400));
        const std::string said = testing::internal::GetCapturedStderr();
        QApplication::processEvents();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(focused);
        EXPECT_EQ(at_once, stopping_text());
        EXPECT_FALSE(enabled);
        EXPECT_LT(moved.load(), 400u);
        EXPECT_EQ(window.boxes.shown, (std::vector<Box>{{"info", "Stopped", stopped_text(moved, 400).toStdString()}}));
        // After its box, the main window's close is done.
        EXPECT_EQ(window.root.isVisible(), !quits);
        if (quits) {
            EXPECT_NE(said.find(stopped_text(moved, 400).toStdString()), std::string::npos) << said;
        }
    }
}

// The progress window keeps one size whatever its lines say, inside the main window.
TEST(LongRun, TheProgressWindowKeepsItsSizeInsideTheMainWindow)
{
    Window window;
    std::vector<QRect> seen;
    const auto look = [&] { seen.push_back(progress_window(window.root)->frameGeometry()); };
    after(700, look);
    after(2000, look);
    after(5600, look); // with the time-left line
    after(5700, [&] {
        look();
        progress_window(window.root)->findChild<QPushButton*>("stop_button")->click();
        // The stopping text, looked at before the run can reach its next safe point and end.
        QApplication::processEvents();
        look();
    });
    std::atomic<std::uint64_t> moved{0};
    run_operation(&window.root, "Mix Folder", "", window.boxes, [&moved](MessageBoxes& boxes, Progress& progress) {
        progress.begin(1000, 0);
        for (int i = 0; i < 1000; ++i) {
            stop_if_asked(progress);
            // A long name, as cameras and phones give them.
            progress.entry(std::filesystem::path(std::string(i * 2 % 300 + 1, 'n') + ".JPG").native());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            progress.moved(1);
            ++moved;
        }
        boxes.info_box("Success", "done");
    });
    ASSERT_EQ(seen.size(), 5u);
    for (const QRect& place : seen) {
        EXPECT_EQ(place.size(), seen.front().size());
        EXPECT_TRUE(window.root.frameGeometry().contains(place))
            << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    }
}

// The fields draw Thai tone marks over upper vowels whole: with the marks the field's picture
// differs from the one without them by as much as a label's, which draws Thai whole.
bool is_thai(QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; }

// The check's Error box as it says `fill`'s findings, the check looking at the drive of `folder`.
QString check_text(const fs::path& folder, const std::function<void(DestinationCheck&)>& fill)
{
    std::error_code ec;
    const platform::Folder volume = folder.empty() ? platform::Folder() : platform::open_folder(folder, ec);
    EXPECT_FALSE(ec) << ec.message();
    DestinationCheck check(volume);
    fill(check);
    RecordingBoxes boxes;
    EXPECT_FALSE(check.passed(boxes));
    EXPECT_EQ(boxes.shown.size(), 1u);
    return boxes.shown.empty() ? QString() : QString::fromStdString(boxes.shown.front().text);
}

// Thai has no blanks between words: a line may break only between two of them. The
// program's texts, laid out as a box lays them out at every width from narrow to wide, start
// no line inside a word (with the system's Thai dictionary, Qt would break "แต่ว่างอยู่" as
// "แต่ว่า|งอยู่"; without one, as on Windows, it would not break a run of Thai at all).
TEST(ThaiText, LinesBreakOnlyBetweenWords)
{
    TempDir dir;
    const QString texts[] = {
        // More than the temporary folder's drive holds: the check says so in numbers.
        check_text(dir.path(),
                   [&](DestinationCheck& check) {
                       platform::EntrySpace space;
                       space.size = space.allocated = fs::space(dir.path()).capacity + (std::uint64_t{1} << 30);
                       check.add(dir.path(), fs::path("IMG_0001.JPG").native(), space);
                   }),
        // What the source will not let go, whatever the drive.
        check_text({},
                   [](DestinationCheck& check) {
                       check.add_unreadable("/photos/IMG_0001.JPG");
                       check.add_in_use("/photos/IMG_0002.JPG");
                       check.add_held_folder("/photos/2566");
                   }),
        copy_differs_text(),
        stopping_text(),
    };
    const QFont font = default_font();
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString shown = with_break_points(text);
        EXPECT_EQ(QString(shown).remove(QChar(0x200B)).replace(QChar(0x00A0), u' '), text)
            << "only break points and no-break spaces are added";
        const int widest = QFontMetrics(font).horizontalAdvance(shown);
        for (int width = 120; width < widest; width += 9) {
            QTextLayout layout(shown, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                const int start = line.textStart();
                EXPECT_FALSE(start > 0 && is_thai(shown[start - 1]) && is_thai(shown[start]))
                    << "a line starts inside a word at width " << width << ": "
                    << shown.mid(start, 12).remove(QChar(0x200B)).toStdString();
                // Nor between a number and its unit.
                EXPECT_FALSE(shown.mid(start).startsWith(u"MB") || shown.mid(start).startsWith(u"GB"))
                    << "a line starts with a unit at width " << width;
                // Every word of the program's own fits a line this wide.
                EXPECT_LE(line.naturalTextWidth(), width + 1) << "a line runs past the width " << width;
            }
            layout.endLayout();
        }
    }
    // A name between quotes is the user's and stays as typed; so does Thai the program does
    // not know.
    EXPECT_EQ(with_break_points(QStringLiteral("ย้ายไฟล์ 'ไฟล์ใหม่' ไม่ได้")),
              QStringLiteral("ย้าย\u200Bไฟล์ 'ไฟล์ใหม่' ไม่\u200Bได้"));
    EXPECT_EQ(with_break_points(QStringLiteral("พี่สมศักดิ์")), QStringLiteral("พี่สมศักดิ์"));
    // A number keeps its unit on its line; other blanks, and names between quotes, stay as they are.
    EXPECT_EQ(with_break_points(QStringLiteral("ใช้ 11 MB '2 GB' 3 MBX 4 bytes")),
              QStringLiteral("ใช้ 11\u00A0MB '2 GB' 3 MBX 4\u00A0bytes"));
}

// The run without a dictionary is only worth its name when Qt has none: then Thai letters
// in a row offer no place to break a line.
TEST(ThaiText, TheRunWithoutADictionaryHasNone)
{
    if (qEnvironmentVariableIsEmpty("VLIRN_WITHOUT_THAI_DICTIONARY"))
        GTEST_SKIP() << "this run may use the system's dictionary of Thai words";
    const QString words = QStringLiteral("แต่ว่างอยู่");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, words);
    EXPECT_EQ(finder.toNextBoundary(), words.size()) << "Qt found a break inside Thai words";
}

// The texts of boxes that name a path: folders with Thai names, a space, a Windows path, and one
// part of a path wider than any line.
const QString texts_with_paths[] = {
    QStringLiteral("ย้ายไฟล์ '/home/สมชาย/ภาพ/ทริปเชียงใหม่ 2566/ไม่ได้ตั้งชื่อ/IMG_0001.JPG' ไม่ได้"),
    QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายแล้ว 1,200 จาก 5,000 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่ที่ "
                   "'/media/สมชาย/แฟลชไดรฟ์/ภาพงานแต่งพี่สาว/ALL_020124_A1200'"),
    QStringLiteral("ย้ายไฟล์ 'D:\\ภาพ\\ทริปเชียงใหม่ 2566\\วันแรกที่ดอยสุเทพ\\IMG_0001.JPG' ไม่ได้"),
    QStringLiteral("Folder '/home/สมชาย/ภาพถ่ายทริปเชียงใหม่เชียงรายลำปางลำพูนแม่ฮ่องสอนน่านแพร่พะเยาอุตรดิตถ์ตาก/"
                   "ปีใหม่' ไม่พบ"),
};

// Where `shown` (`text` with line ends put in) starts its lines as Qt lays it out in `font` at
// `width`, checked against the rules of a box's text: Qt breaks no line of it again, no line runs
// past the width, and a line starts inside a quoted path only after a separator or a blank, or,
// in a part of a path wider than a whole line, not before a mark or a following vowel nor after a
// vowel written before its consonant. Gives how many lines started inside a path.
int check_lines(const QString& text, const QString& shown, const QFont& font, int width)
{
    EXPECT_EQ(QString(shown).remove(u'\n'), QString(text).remove(u'\n')) << "only line ends are put in";
    EXPECT_FALSE(shown.contains(QChar(0x200B)) || shown.contains(QChar(0x2060))) << "no invisible marks";
    QString laid = shown;
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Where the program's own Thai words start.
    QSet<qsizetype> word_starts;
    const QString marked = with_break_points(text);
    for (qsizetype mark = 0, at = 0; mark < marked.size(); ++mark) {
        if (marked[mark] == QChar(0x200B))
            word_starts.insert(at);
        else
            ++at;
    }
    int lines = 0, in_paths = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
        EXPECT_LE(line.naturalTextWidth(), width + 1) << "a line runs past the width " << width;
        const qsizetype start = line.textStart();
        if (start == 0)
            continue;
        // The same place in the text as written.
        const qsizetype at = start - QStringView(shown).left(start).count(u'\n') +
                             QStringView(text).left(start).count(u'\n');
        const bool quoted = QStringView(text).left(at).count(u'\'') % 2 == 1;
        const QChar before = text[at - 1], here = text[at];
        const std::string near = text.mid(std::max<qsizetype>(0, at - 8), 16).toStdString();
        if (!quoted) {
            EXPECT_FALSE(is_thai(before) && is_thai(here) && !word_starts.contains(at))
                << "a line starts inside a word at width " << width << ": " << near;
            continue;
        }
        ++in_paths;
        if (before == u'/' || before == u'\\' || before == u' ')
            continue;
        // A part of a path wider than a line, cut where it must be: before its closing quote when
        // the name alone fits.
        qsizetype from = at, to = at;
        while (from > 0 && !QStringLiteral("/\\ ").contains(text[from - 1]))
            --from;
        while (to < text.size() && !QStringLiteral("/\\ ").contains(text[to]))
            ++to;
        const QString name = text.mid(from, to - from).remove(u'\'');
        // Whether Qt lays the name out on one line of the width, marks standing out past its last
        // letter counted, as the box lays it out.
        const auto fits_a_line = [&](const QString& part) {
            QTextLayout alone(part, font);
            QTextOption anywhere;
            anywhere.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            alone.setTextOption(anywhere);
            alone.beginLayout();
            QTextLine only = alone.createLine();
            only.setLineWidth(width);
            const bool one = only.textLength() >= part.size() && only.naturalTextWidth() <= width;
            alone.endLayout();
            return one;
        };
        // Cut before its closing quote or its separator, the name must not fit a line with it.
        const bool closes_name = here == u'\'' || here == u'/' || here == u'\\';
        EXPECT_FALSE(fits_a_line(closes_name ? name + here : name))
            << "a line starts inside a name that fits a line, at width " << width << ": " << near;
        EXPECT_FALSE(here.isMark() || QStringLiteral("ะาำๅๆ").contains(here))
            << "a line starts with a mark or a following vowel: " << near;
        EXPECT_FALSE(QStringLiteral("เแโใไ").contains(before))
            << "a line ends with a vowel written before its consonant: " << near;
    }
    layout.endLayout();
    EXPECT_EQ(lines, shown.count(u'\n') + 1) << "Qt broke a line of the box again at width " << width;
    return in_paths;
}

// A path in a box breaks at its separators and blanks, never inside a name: Qt would break its
// Thai names where libthai guesses a word ends ("ทริป|เชียงใหม่"), or anywhere once one part is
// wider than the box ("เชียงให|ม่"). Checked at every width from narrow to wide, as the lines are
// chosen, and Qt laying them out finds nothing more to break.
TEST(ThaiText, APathBreaksOnlyAtItsSeparatorsAndBlanks)
{
    const QFont font = default_font();
    for (const QString& text : texts_with_paths) {
        SCOPED_TRACE(text.toStdString());
        int in_paths = 0;
        for (int width = 120; width < QFontMetrics(font).horizontalAdvance(text); width += 13) {
            const QList<qsizetype> starts = line_starts(text, font, width);
            QString shown = text;
            for (qsizetype line = starts.size() - 1; line > 0; --line)
                if (text[starts[line] - 1] != u'\n')
                    shown.insert(starts[line], u'\n');
            in_paths += check_lines(text, shown, font, width);
        }
        EXPECT_GT(in_paths, 0) << "no width broke a path";
    }
}

// So it is in a box as Qt shows it, at this scale and with or without a dictionary; what is
// copied from the box is the text and the path as written.
TEST(ThaiText, APathInABoxIsShownWholeAndCopiedAsWritten)
{
    QMainWindow owner;
    QtMessageBoxes boxes(&owner);
    for (const QString& text : texts_with_paths) {
        SCOPED_TRACE(text.toStdString());
        QString shown, read_out, copied, copied_path, copied_by_menu;
        QStringList menu_items;
        QFont font;
        int width = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            shown = label->text();
            read_out = label->accessibleName();
            font = label->font();
            width = label->contentsRect().width();
            QApplication::clipboard()->clear();
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            copied = QApplication::clipboard()->text();
            // The path chosen with the mouse, from its first quote to the last.
            const qsizetype from = shown.indexOf(u'\'') + 1, to = shown.lastIndexOf(u'\'');
            label->setSelection(static_cast<int>(from), static_cast<int>(to - from));
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            copied_path = QApplication::clipboard()->text();
            // And through the text's own menu.
            QApplication::clipboard()->clear();
            QTimer::singleShot(0, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* action : menu->actions()) {
                        menu_items << action->text();
                        if (action->text() == QStringLiteral("คัดลอก"))
                            action->trigger();
                    }
                    menu->close();
                }
            });
            emit label->customContextMenuRequested(QPoint(2, 2));
            copied_by_menu = QApplication::clipboard()->text();
            box->button(QMessageBox::Ok)->click();
        });
        boxes.error_box("Error", text.toStdString());
        EXPECT_GT(check_lines(text, shown, font, width), 0) << "the path was not broken at width " << width;
        EXPECT_EQ(read_out, text);
        EXPECT_EQ(copied, text);
        EXPECT_EQ(copied_path, text.section(u'\'', 1, 1));
        EXPECT_EQ(menu_items, (QStringList{QStringLiteral("คัดลอก"), QStringLiteral("เลือกทั้งหมด")}));
        EXPECT_EQ(copied_by_menu, text.section(u'\'', 1, 1));
    }
}

// Every Thai text of the program is made of words it knows, so that each gets its break
// points: a text added later with a new word fails here until the word is listed.
TEST(ThaiText, EveryOwnTextIsMadeOfKnownWords)
{
    const std::filesystem::path root = VLIRN_SOURCE_DIR;
    int runs = 0;
    for (const char* folder : {"operations", "window"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            const std::string file = entry.path().filename().string();
            // The ink samples and the word list itself are no texts.
            if (!file.ends_with(".cpp") || file == "thai_text.cpp" || file == "thai_words.cpp")
                continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const auto comment = line.find("//");
                if (comment != std::string::npos && line.find('"') > comment)
                    continue;
                const QString text = QString::fromStdString(line);
                for (qsizetype at = 0; at < text.size();) {
                    if (!is_thai(text[at])) {
                        ++at;
                        continue;
                    }
                    qsizetype end = at;
                    while (end < text.size() && is_thai(text[end]))
                        ++end;
                    const QString run = text.mid(at, end - at);
                    ++runs;
                    EXPECT_FALSE(thai_words_of(run).isEmpty()) << file << ": " << run.toStdString();
                    at = end;
                }
            }
        }
    }
    EXPECT_GT(runs, 100);
}

TEST(ThaiText, TheFolderFieldsDrawToneMarksWhole)
{
    Window window;
    const std::pair<QString, QString> words[] = {
        {QStringLiteral("ที่นี่"), QStringLiteral("ทีนี")},
        {QStringLiteral("พี่สมศักดิ์"), QStringLiteral("พีสมศักดิ")},
        {QStringLiteral("ปี๊บ"), QStringLiteral("ปีบ")},
    };
    const auto differing = [](const QImage& a, const QImage& b) {
        int count = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    };
    QLabel label;
    label.setFixedSize(600, 60);
    label.show();
    const auto picture = [](QWidget* widget) {
        QApplication::processEvents();
        return widget->grab().toImage();
    };
    for (const char* name : {"input_folder_var1", "output_folder_var1", "input_folder_var2", "output_folder_var2"}) {
        QLineEdit* field = window.field(name);
        window.tabs()->setCurrentWidget(field->parentWidget());
        for (const auto& [marked, bare] : words) {
            SCOPED_TRACE(std::string(name) + " " + marked.toStdString());
            field->setText(marked);
            field->setCursorPosition(0);
            const QImage with_marks = picture(field);
            field->setText(bare);
            field->setCursorPosition(0);
            const QImage without_marks = picture(field);
            label.setText(marked);
            const QImage label_with = picture(&label);
            label.setText(bare);
            const QImage label_without = picture(&label);
            const int in_label = differing(label_with, label_without);
            ASSERT_GT(in_label, 5);
            EXPECT_GE(differing(with_marks, without_marks), in_label * 9 / 10);
        }
    }
}

// The keyboard starts in the source field; Enter in a field or on a focused button presses it.
TEST(Keyboard, FocusStartsInTheSourceFieldAndEnterStartsTheRun)
{
    Window window;
    window.root.activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(window.root.focusWidget(), window.field("input_folder_var1"));
    const auto press = [](QWidget* widget, int key) {
        widget->setFocus();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r");
        QApplication::sendEvent(widget, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r");
        QApplication::sendEvent(widget, &up);
    };
    const std::pair<const char*, int> cases[] = {
        {"input_folder_var1", Qt::Key_Return},  {"output_folder_var1", Qt::Key_Enter},
        {"images_per_folder_var", Qt::Key_Return}, {"start1", Qt::Key_Return},
        {"start1", Qt::Key_Enter},              {"start1", Qt::Key_Space},
        {"input_folder_var2", Qt::Key_Return},  {"output_folder_var2", Qt::Key_Enter},
        {"start2", Qt::Key_Return},
    };
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(key));
        QWidget* widget = window.root.findChild<QWidget*>(name);
        window.tabs()->setCurrentWidget(widget->parentWidget());
        window.boxes.shown.clear();
        window.root.findChild<QLineEdit*>(QString(name).endsWith('2') ? "input_folder_var2" : "input_folder_var1")
            ->setText("/no such folder");
        press(widget, key);
        // The run's not-found box says the run started.
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        EXPECT_EQ(window.boxes.shown[0].text, "Folder '/no such folder' ไม่พบ");
    }
    // Enter on a chooser button opens the chooser, as a click does.
    bool opened = false;
    QTimer::singleShot(300, qApp, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            chooser->reject();
        }
    });
    press(window.button("choose_input1"), Qt::Key_Return);
    EXPECT_TRUE(opened);
}

#ifdef VLIRN_SHARE_SCRIPT
// ---- a NAS behind a link ----------------------------------------------------------------------

// "ประมาณ 1 นาที 10 วินาที" as seconds.
double seconds_said(const QString& text)
{
    const QStringList words = QString(text).remove(QStringLiteral("ประมาณ")).split(' ', Qt::SkipEmptyParts);
    double seconds = 0;
    for (qsizetype at = 0; at + 1 < words.size(); at += 2) {
        const double number = QString(words[at]).remove(',').toDouble();
        const QString& unit = words[at + 1];
        seconds += number * (unit == QStringLiteral("ชั่วโมง") ? 3600 : unit == QStringLiteral("นาที") ? 60 : 1);
    }
    return seconds;
}

// Runs the share script; its output's first line, or nothing with the reason in `why` (and
// `skipped` when the machine cannot serve).
std::optional<std::string> serve_share(const std::string& arguments, std::string& why, bool& skipped)
{
    FILE* out = popen((std::string(VLIRN_SHARE_SCRIPT) + " " + arguments + " 2>&1").c_str(), "r");
    if (!out) {
        why = "cannot run the share script";
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    const int status = pclose(out);
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = text;
        return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

// The bytes the link has carried both ways so far, as the server's end of it counts them
// (tests/shares/serve.sh names it vlirn-nas, in the namespace its holder process keeps).
double link_bytes(const fs::path& work)
{
    std::ifstream holder(work / "holder.pid");
    int pid = 0;
    holder >> pid;
    std::ifstream counters("/proc/" + std::to_string(pid) + "/net/dev");
    for (std::string line; std::getline(counters, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.substr(0, colon).find("vlirn-nas") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        double received = 0, sent = 0, skipped = 0;
        fields >> received;
        for (int i = 0; i < 7; ++i)
            fields >> skipped;
        fields >> sent;
        return received + sent;
    }
    return -1;
}

// A Mix onto an SFTP and an SMB share behind a link shaped to 16 Mbit/s each way (the server in
// a network namespace of its own): the progress window's last line, read every half second
// from 6 s on, against how long the bytes the link still carried to the run's end took at the
// pace the link had delivered so far (the servers and clients slow down on a busy machine, and
// the link with them: the program can know only what it has seen; on a quiet machine, this is
// the moment the run really ended). Reading back takes as long as writing there; the time left
// is off by more than half (or 5 s near the end) in no more than a fifth of the looks, and
// within a quarter at the median, beyond the half step to which the line rounds it, of the
// looks with 10 s or more left: nearer the end the line's 5-second steps and its floor of 5 s
// make the error, and would hide one of the estimate. 300 photos, so that most looks have that.
TEST(LinkedShare, TheTimeLeftHoldsOnAShareBehindALink)
{
    for (const std::string kind : {"sftp", "smb"}) {
        SCOPED_TRACE(kind);
        TempDir dir, server;
        fs::create_directory(dir / "export");
        std::string why;
        bool skipped = false;
        const auto share = serve_share("start " + kind + " '" + server.path().string() + "' '" +
                                           (dir / "export").string() + "' 16mbit", why, skipped);
        if (!share && skipped)
            GTEST_SKIP() << why;
        ASSERT_TRUE(share) << why;
        struct Stop {
            std::string work;
            ~Stop()
            {
                std::string why;
                bool skipped;
                serve_share("stop '" + work + "'", why, skipped);
            }
        } stop{server.path().string()};

        std::mt19937_64 random(3);
        for (int i = 0; i < 300; ++i) {
            std::string bytes(160'000 + i, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            make_file(dir / "photos" / ("cam" + std::to_string(i % 4)) / ("IMG_" + std::to_string(i) + ".JPG"), bytes);
        }
        const std::multiset<std::string> before = inventory(dir / "photos");

        Window window;
        const double first_bytes = link_bytes(server.path());
        ASSERT_GE(first_bytes, 0) << "no vlirn-nas link to count";
        const auto began = std::chrono::steady_clock::now();
        const auto since = [&began] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
        std::atomic<double> ended{0}, last_bytes{0};
        struct Sample {
            double at, bytes;
            QString text;
        };
        std::vector<Sample> samples;
        std::function<void()> sample = [&] {
            if (ended > 0)
                return;
            if (QDialog* dialog = progress_window(window.root))
                samples.push_back({since(), link_bytes(server.path()), text_of(dialog)});
            after(500, sample);
        };
        after(6000, sample);
        run_operation(&window.root, "Mix Folder", *share, window.boxes, [&](MessageBoxes& boxes, Progress& progress) {
            combine_images_to_single_folder(dir / "photos", *share, boxes, platform::local_today, progress);
            last_bytes = link_bytes(server.path());
            ended = since();
        });
        ASSERT_EQ(window.boxes.shown.size(), 1u);
        EXPECT_EQ(window.boxes.shown[0].title, "Success") << window.boxes.shown[0].text;
        EXPECT_EQ(inventory(dir / "export"), before);
        EXPECT_FALSE(fs::exists(dir / "photos"));

        std::vector<double> relative, against_end;
        std::string far_off; // the samples off by more than half
        std::size_t far_off_count = 0;
        for (const auto& [at, bytes, text] : samples) {
            const QStringList lines = text.split('\n');
            if (ended - at < 1 || bytes <= first_bytes)
                continue; // the run's last moments: its box is on its way
            const double expected = (last_bytes - bytes) / ((bytes - first_bytes) / at);
            ASSERT_EQ(lines.size(), 3) << at << " s: " << text.toStdString();
            const qsizetype left_at = lines[2].indexOf(QStringLiteral("เหลืออีก"));
            ASSERT_TRUE(lines[2].startsWith(QStringLiteral("ความเร็ว ")) && left_at > 0) << lines[2].toStdString();
            const double said = seconds_said(lines[2].mid(left_at + QStringLiteral("เหลืออีก").size()));
            if (std::abs(said - expected) > std::max(expected / 2, 5.0)) {
                ++far_off_count;
                far_off += std::to_string(at) + " s: " + lines[2].toStdString() + ", " + std::to_string(expected) + " s left\n";
            }
            // The line says whole steps (5 s under a minute): half a step off is no error of the estimate.
            const double step = expected < 60 ? 5 : expected < 3600 ? 10 : 60;
            if (expected >= 10)
                relative.push_back(std::max(0.0, std::abs(said - expected) - step / 2) / expected);
            against_end.push_back(std::abs(said - (ended - at)) / (ended - at));
        }
        ASSERT_GE(relative.size(), 10u) << ended << " s run";
        std::sort(relative.begin(), relative.end());
        const double median = relative[relative.size() / 2];
        std::sort(against_end.begin(), against_end.end());
        std::cout << "[ LINK     ] " << kind << ": " << ended << " s run, the link carrying "
                  << (last_bytes - first_bytes) / ended / 1e6 << " MB/s, " << relative.size()
                  << " samples, median error " << std::lround(100 * median) << "% ("
                  << std::lround(100 * against_end[against_end.size() / 2]) << "% against the run's real end)\n";
        EXPECT_LE(median, 0.25);
        // While the first batch is written out the line runs down with the clock; a busy
        // machine that stalls that batch takes it down to a few seconds for a while.
        EXPECT_LE(far_off_count * 5, against_end.size()) << far_off;
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#ifdef _WIN32
    // Offscreen, Qt for Windows knows only the font files of its font folder, where Arial is
    // there as its metric twin, as in the Wine prefix and on Linux.
    if (QGuiApplication::platformName() == "offscreen")
        QFont::insertSubstitution("Arial", "Liberation Sans");
#endif
    QApplication::setFont(default_font());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
