// Thai for the texts of Qt's own that the program shows.
#include "qt_texts.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstring>

namespace {

// Answers Qt's requests for its own interface texts with Thai. Qt passes a context (a class name)
// and the English source to the installed translator, which looks the pair up in a fixed table and
// hands back the Thai. The two texts of a message box's details button come from a function of
// their own instead, so other code can ask for the same words. The application object must exist
// before the translator is installed.
struct QtText {
    const char* context;
    const char* source;
    const char16_t* thai;
};

// Each text as Qt asks for it (its class and its English words), and the Thai shown instead.
// Mnemonics are left out: Thai letters take none.
constexpr QtText qt_texts[] = {
    {"QPlatformTheme", "OK", u"ตกลง"},
    {"QPlatformTheme", "Cancel", u"ยกเลิก"},
    {"QPlatformTheme", "Open", u"เปิด"},
    {"QFileDialog", "Look in:", u"ดูใน:"},
    {"QFileDialog", "Back", u"ก่อนหน้า"},
    {"QFileDialog", "Go back", u"ไปโฟลเดอร์ก่อนหน้า"},
    {"QFileDialog", "Forward", u"ถัดไป"},
    {"QFileDialog", "Go forward", u"ไปโฟลเดอร์ถัดไป"},
    {"QFileDialog", "Parent Directory", u"ขึ้นไปหนึ่งระดับ"},
    {"QFileDialog", "Go to the parent directory", u"ขึ้นไปหนึ่งระดับ"},
    {"QFileDialog", "Create New Folder", u"สร้างโฟลเดอร์ใหม่"},
    {"QFileDialog", "Create a New Folder", u"สร้างโฟลเดอร์ใหม่"},
    {"QFileDialog", "New Folder", u"โฟลเดอร์ใหม่"},
    {"QFileDialog", "&New Folder", u"โฟลเดอร์ใหม่"},
    {"QFileDialog", "List View", u"แสดงเป็นรายการ"},
    {"QFileDialog", "Change to list view mode", u"แสดงเป็นรายการ"},
    {"QFileDialog", "Detail View", u"แสดงรายละเอียด"},
    {"QFileDialog", "Change to detail view mode", u"แสดงรายละเอียด"},
    {"QFileDialog", "Sidebar", u"แถบด้านข้าง"},
    {"QFileDialog", "List of places and bookmarks", u"รายการสถานที่และที่คั่นหน้า"},
    {"QFileDialog", "Files", u"ไฟล์"},
    {"QFileDialog", "Files of type:", u"ชนิดไฟล์:"},
    {"QFileDialog", "File &name:", u"ชื่อไฟล์:"},
    {"QFileDialog", "Directory:", u"โฟลเดอร์:"},
    {"QFileDialog", "Directories", u"โฟลเดอร์"},
    {"QFileDialog", "All Files (*)", u"ทุกไฟล์ (*)"},
    {"QFileDialog", "&Open", u"เปิด"},
    {"QFileDialog", "&Choose", u"เลือก"},
    {"QFileDialog", "&Rename", u"เปลี่ยนชื่อ"},
    {"QFileDialog", "&Delete", u"ลบ"},
    {"QFileDialog", "Show &hidden files", u"แสดงไฟล์ที่ซ่อนไว้"},
    {"QFileDialog", "Recent Places", u"ที่ที่เปิดล่าสุด"},
    {"QFileSystemModel", "Computer", u"คอมพิวเตอร์"},
    {"QFileSystemModel", "My Computer", u"คอมพิวเตอร์"},
    {"QFileSystemModel", "Name", u"ชื่อ"},
    {"QFileSystemModel", "Size", u"ขนาด"},
    {"QFileSystemModel", "Type", u"ชนิด"},
    {"QFileSystemModel", "Date Modified", u"วันที่แก้ไข"},
    {"QAbstractFileIconProvider", "Drive", u"ไดรฟ์"},
    {"QAbstractFileIconProvider", "Folder", u"โฟลเดอร์"},
    {"QLineEdit", "&Undo", u"เลิกทำ"},
    {"QLineEdit", "&Redo", u"ทำซ้ำ"},
    {"QLineEdit", "Cu&t", u"ตัด"},
    {"QLineEdit", "&Copy", u"คัดลอก"},
    {"QLineEdit", "&Paste", u"วาง"},
    {"QLineEdit", "Delete", u"ลบ"},
    {"QLineEdit", "Select All", u"เลือกทั้งหมด"},
};

class ThaiQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // A translator that has loaded no translation file counts as empty, and Qt sends no
    // LanguageChange event when an empty one is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // strcmp below must not be given a null pointer.
        if (!context || !source)
            return {};
        if (std::strcmp(context, "QMessageBox") == 0) {
            if (std::strcmp(source, "Show Details...") == 0)
                return details_button_text(false);
            if (std::strcmp(source, "Hide Details...") == 0)
                return details_button_text(true);
        }
        // Both strings must match exactly, "&" included: "New Folder" and "&New Folder" each need
        // their own row. The disambiguation and the plural count play no part.
        for (const QtText& text : qt_texts) {
            if (std::strcmp(context, text.context) == 0 && std::strcmp(source, text.source) == 0)
                return QString::fromUtf16(text.thai);
        }
        // A null string, not just an empty one, tells Qt that nothing was found here, so it goes
        // on to other translators and then to the source text.
        return {}; // Qt's English, and its left-to-right layout
    }
};

} // namespace

// The text names what a click will do, so it is the opposite of the list's state: with `shown`
// false it offers to show the details.
QString details_button_text(bool shown)
{
    return shown ? QStringLiteral("ซ่อนรายละเอียด...") : QStringLiteral("แสดงรายละเอียด...");
}

void install_thai_qt_texts()
{
    // The static's initializer runs on the first call only, which keeps a second translator from
    // being installed. The application object is the translator's parent and deletes it.
    static const bool installed = QCoreApplication::installTranslator(new ThaiQtTexts(QCoreApplication::instance()));
    (void)installed;
}
