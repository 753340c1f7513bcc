#include "window_test_support.h"

namespace {

// The fields draw Thai tone marks over upper vowels whole: with the marks the field's picture
// differs from the one without them by as much as a label's, which draws Thai whole.
bool is_thai(QChar c)
{
    return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F;
}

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

// The progress window's texts, cut into lines by the program at every width from narrow to
// wide: no line starts inside one of its words (with the system's dictionary Qt would cut
// "คัดลอก" as "คัด|ลอก"), none runs past the width, and Qt breaks none again.
TEST(ThaiText, TheProgressWindowsLinesBreakOnlyBetweenWords)
{
    const QString texts[] = {
        flushing_text(),
        stopping_text() + "\n" + flushing_text(),
        QStringLiteral("กำลังย้ายไฟล์ 1,234 จาก 5,678\n") + checking_text(),
        waiting_text("IMG_0001.JPG"),
    };
    const QFont font = default_font();
    const QFontMetrics metrics(font);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // Where the program's own words meet, in `text`'s places.
        std::vector<bool> between_words(text.size() + 1, false);
        const QString marked = with_break_points(text);
        for (qsizetype at = 0, in_text = 0; at < marked.size(); ++at) {
            if (marked[at] == QChar(0x200B))
                between_words[in_text] = true;
            else
                ++in_text;
        }
        for (int width = 200; width < metrics.horizontalAdvance(text) + 40; width += 7) {
            const QString shown = in_lines(text, font, width);
            ASSERT_EQ(QString(shown).remove(QChar::LineSeparator), text);
            int lines = 1;
            for (qsizetype at = 0, in_text = 0; at < shown.size(); ++at) {
                if (shown[at] == u'\n')
                    ++lines;
                if (shown[at] != QChar::LineSeparator) {
                    ++in_text;
                    continue;
                }
                ++lines;
                EXPECT_FALSE(is_thai(text[in_text - 1]) && is_thai(text[in_text]) && !between_words[in_text])
                    << "a line starts inside a word at width " << width << ": " << text.mid(in_text, 12).toStdString();
            }
            // As a label lays its plain text out, with each '\n' a line's end.
            QTextLayout layout(QString(shown).replace(u'\n', QChar::LineSeparator), font);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            int laid = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++laid) {
                line.setLineWidth(width);
                EXPECT_LE(line.naturalTextWidth(), width + 1) << "a line runs past the width " << width;
            }
            layout.endLayout();
            EXPECT_EQ(laid, lines) << "Qt broke a line again at width " << width;
        }
    }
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
        const qsizetype at =
            start - QStringView(shown).left(start).count(u'\n') + QStringView(text).left(start).count(u'\n');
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

} // namespace
