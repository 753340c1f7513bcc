// The words of the program's own Thai texts, where a line may break.
#include "thai_text.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The words of the window's own Thai texts. Thai is written without blanks between words, and
// a line may only break between two of them; where no dictionary is at hand (Windows), or
// where one guesses wrong ("แต่ว่า|งอยู่"), the break points come from here.
constexpr const char16_t* words[] = {
    u"กด",
    u"กลับ",
    u"กว่า",
    u"กับ",
    u"กัน",
    u"การ",
    u"กำลัง",
    u"ก่อน",
    u"ขั้น",
    u"ขึ้น",
    u"ของ",
    u"ข้อความ",
    u"ข้อผิดพลาด",
    u"ข้อมูล",
    u"ข้าง",
    u"คัดลอก",
    u"คาดคิด",
    u"ควบคุม",
    u"ควร",
    u"ความ",
    u"ความคืบหน้า",
    u"ความเร็ว",
    u"ครบ",
    u"ครั้ง",
    u"ครู่",
    u"ค้นหา",
    u"ค้าง",
    u"งาน",
    u"จะ",
    u"จาก",
    u"จำนวน",
    u"จริง",
    u"จึง",
    u"จุ",
    u"จุด",
    u"ช่อง",
    u"ช่องว่าง",
    u"ชั่วคราว",
    u"ชั่วโมง",
    u"ชื่อ",
    u"ช้า",
    u"ซ็อกเก็ต",
    u"ซ่อน",
    u"ซ่อม",
    u"ดับ",
    u"ดู",
    u"ด้วย",
    u"ตรง",
    u"ตรวจ",
    u"ตั้งแต่",
    u"ต่อ",
    u"ต้น",
    u"ต้นฉบับ",
    u"ต้อง",
    u"ถอด",
    u"ถ้า",
    u"ถึง",
    u"ถูก",
    u"ทั้งหมด",
    u"ทำ",
    u"ทำงาน",
    u"ทาง",
    u"ทุก",
    u"ท้าย",
    u"ที่",
    u"ทิ้ง",
    u"นาที",
    u"นี้",
    u"น้อย",
    u"บน",
    u"บันทึก",
    u"ประมาณ",
    u"ปลอดภัย",
    u"ปิด",
    u"ปลายทาง",
    u"ปล่อย",
    u"ป้องกัน",
    u"ผิดพลาด",
    u"พบ",
    u"พอ",
    u"พื้นที่",
    u"ภาพ",
    u"มี",
    u"ย่อย",
    u"ยกเลิก",
    u"ยัง",
    u"ยาว",
    u"ย้อน",
    u"ย้อนกลับ",
    u"ย้าย",
    u"รวม",
    u"รหัส",
    u"รอ",
    u"ระบบ",
    u"ระหว่าง",
    u"รับ",
    u"รายการ",
    u"รายละเอียด",
    u"รูป",
    u"ลง",
    u"ลงท้าย",
    u"ลบ",
    u"ลิงก์",
    u"วินาที",
    u"ว่า",
    u"ว่าง",
    u"สร้าง",
    u"สัก",
    u"สามารถ",
    u"สาเหตุ",
    u"สิทธิ์",
    u"สำเนา",
    u"หยุด",
    u"หรือ",
    u"หลัง",
    u"หน้า",
    u"อยู่",
    u"อย่าง",
    u"ออก",
    u"อักขระ",
    u"อาจ",
    u"อีก",
    u"อื่น",
    u"อุปกรณ์",
    u"อ่าน",
    u"เกิด",
    u"เกิน",
    u"เก็บ",
    u"เขียน",
    u"เข้า",
    u"เข้ารหัส",
    u"เข้าถึง",
    u"เช่น",
    u"เดิม",
    u"เดียว",
    u"เดียวกัน",
    u"เต็ม",
    u"เป็น",
    u"เปลี่ยน",
    u"เปิด",
    u"เพราะ",
    u"เพียง",
    u"เพื่อ",
    u"เรียบร้อย",
    u"เลือก",
    u"เวลา",
    u"เสร็จ",
    u"เสร็จสิ้น",
    u"เสีย",
    u"เหลือ",
    u"แก้ไข",
    u"แจ้ง",
    u"แต่",
    u"แทน",
    u"แทนที่",
    u"และ",
    u"แล้ว",
    u"แยก",
    u"แสดง",
    u"โดย",
    u"โปรแกรม",
    u"โฟลเดอร์",
    u"ใช่",
    u"ใช้",
    u"ใด",
    u"ใน",
    u"ใส่",
    u"ใหญ่",
    u"ใหม่",
    u"ให้",
    u"ไป",
    u"ไปป์",
    u"ได้",
    u"ไดรฟ์",
    u"ไฟ",
    u"ไฟล์",
    u"ไบต์",
    u"ไม่",
    u"ไว้",
    u"ๆ",
    // Qt's own texts: the folder chooser, the boxes' buttons, a field's menu.
    u"คอมพิวเตอร์",
    u"คั่น",
    u"ชนิด",
    u"ซ้ำ",
    u"ด้าน",
    u"ตกลง",
    u"ตัด",
    u"ถัด",
    u"ระดับ",
    u"ล่าสุด",
    u"วันที่",
    u"วาง",
    u"สถานที่",
    u"หนึ่ง",
    u"เลิก",
    u"แถบ",
    u"ขนาด",
    // The pages' tool tips.
    u"กลุ่ม",
    u"ละ",
    u"เรียง",
    // A share's names with % and two hexadecimal digits.
    u"กลาย",
    u"ตาม",
    u"ฐาน",
    u"สอง",
    u"สิบ",
    u"หก",
    u"หลัก",
    u"เลข",
    // Copies a drive would not let go.
    u"ทั้ง",
    u"เหล่า",
    // A card that takes ASCII names only.
    u"เฉพาะ",
    u"อักษร",
    u"อังกฤษ",
    u"ตัวเลข",
    u"เครื่องหมาย",
    u"ภาษา",
    u"ไทย",
    // Names longer than a drive takes.
    u"ตัว",
    // Names a drive writes with "?" in place of a character.
    u"อีโมจิ",
};

bool is_thai(QChar c)
{
    return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F;
}

const QSet<QStringView>& word_set(qsizetype& longest)
{
    static qsizetype longest_word = 0;
    static const QSet<QStringView> set = [] {
        QSet<QStringView> all;
        for (const char16_t* word : words) {
            all.insert(QStringView(word));
            longest_word = std::max(longest_word, QStringView(word).size());
        }
        return all;
    }();
    longest = longest_word;
    return set;
}

} // namespace

QStringList thai_words_of(QStringView run)
{
    qsizetype longest = 0;
    const QSet<QStringView>& known = word_set(longest);
    // Fewest words first: "ว่าง" rather than "ว่า" and a stray "ง".
    constexpr int none = std::numeric_limits<int>::max();
    std::vector<int> fewest(run.size() + 1, none);
    std::vector<qsizetype> start(run.size() + 1, 0);
    fewest[0] = 0;
    for (qsizetype end = 1; end <= run.size(); ++end) {
        for (qsizetype length = 1; length <= std::min(longest, end); ++length) {
            const qsizetype begin = end - length;
            if (fewest[begin] != none && fewest[begin] + 1 < fewest[end] && known.contains(run.mid(begin, length))) {
                fewest[end] = fewest[begin] + 1;
                start[end] = begin;
            }
        }
    }
    QStringList found;
    if (fewest[run.size()] == none)
        return found;
    for (qsizetype end = run.size(); end > 0; end = start[end])
        found.prepend(run.mid(start[end], end - start[end]).toString());
    return found;
}

namespace {

// True when a unit of size or speed begins at `at` in `text`.
bool is_unit_at(const QString& text, qsizetype at)
{
    static const QStringView units[] = {u"bytes", u"KB", u"MB", u"GB", u"TB", u"PB"};
    const QStringView rest = QStringView(text).mid(at);
    for (const QStringView unit : units) {
        if (rest.startsWith(unit) && (rest.size() == unit.size() || !rest[unit.size()].isLetter()))
            return true;
    }
    return false;
}

} // namespace

QString with_break_points(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 4);
    bool quoted = false; // a name between quotes is the user's, shown as it is
    for (qsizetype at = 0; at < text.size();) {
        if (quoted || !is_thai(text[at])) {
            if (text[at] == u'\'')
                quoted = !quoted;
            // A number and its unit ("11 MB") stay on one line.
            if (!quoted && text[at] == u' ' && at > 0 && text[at - 1].isDigit() && is_unit_at(text, at + 1))
                out += QChar(0x00A0);
            else
                out += text[at];
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && is_thai(text[end]))
            ++end;
        const QStringView run = QStringView(text).mid(at, end - at);
        const QStringList found = thai_words_of(run);
        if (found.isEmpty())
            out += run;
        else
            out += found.join(QChar(0x200B)); // a zero-width space: a break point, no more
        at = end;
    }
    return out;
}
