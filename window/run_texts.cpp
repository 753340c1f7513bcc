// The texts of a run's end besides its failure: the Stopped box and the list of renamed files.
#include "run_texts.h"

#include "long_list.h"
#include "operation_error.h"
#include "thai_text.h"

#include <algorithm>

QString stopped_text(unsigned long long done, unsigned long long total, const std::filesystem::path& destination)
{
    // The destination is left out when none was given and also when nothing moved, so a stop at 0
    // of 12 never names a folder that no file reached.
    if (destination.empty() || done == 0)
        return QStringLiteral("หยุดแล้ว ย้ายไป %1 จาก %2 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่เดิม").arg(count_text(done), count_text(total));
    return QStringLiteral("หยุดแล้ว ย้ายไป %1 จาก %2 ไฟล์ ไปไว้ที่ '%3' ไฟล์ที่เหลือยังอยู่ที่เดิม")
        .arg(count_text(done), count_text(total), QString::fromStdString(text_of(destination)));
}

QString close_question_title()
{
    return QStringLiteral("ปิดโปรแกรม");
}
QString close_question_text()
{
    return QStringLiteral("กำลังย้ายไฟล์อยู่ หยุดการทำงานและปิดโปรแกรมหรือไม่?");
}
QString stop_and_close_text()
{
    return QStringLiteral("หยุดและปิดโปรแกรม");
}
QString go_on_text()
{
    return QStringLiteral("ทำงานต่อ");
}

std::string renamed_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& renamed,
                         const std::filesystem::path& destination, std::size_t limit, std::uint64_t total)
{
    // Both sides are normalized before they are compared, because lexically_relative works on the
    // text of the paths alone and would take "out/./A" and "out/A" for different places.
    const std::filesystem::path base = destination.lexically_normal();
    LongList list(limit);
    for (std::size_t i = 0; i < renamed.size() && i < limit; ++i) {
        // With destination D:\out, D:\out\A\1.jpg is listed as A\1.jpg. A path with another root
        // gives an empty relative path, and the full new path is written instead.
        const std::filesystem::path relative = renamed[i].second.lexically_normal().lexically_relative(base);
        list.add(text_of(renamed[i].first) + " → " + text_of(relative.empty() ? renamed[i].second : relative));
    }
    // RunState keeps only the first renamed pairs, so `total` carries the real number: 5000
    // renamed with 1000 listed leaves 4000 to announce. The max covers the default total of 0,
    // where the unsigned subtraction would otherwise wrap round for a list with entries.
    list.add_unwritten(std::max<std::uint64_t>(total, renamed.size()) - list.count());
    return list.text([](std::size_t more) { return count_text(more).toStdString(); });
}

// Each pair is (original, copy) and is written copy first. No separate total is needed, as
// RunState keeps every pair reported to copy_left.
std::string copies_left_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& left,
                             std::size_t limit)
{
    LongList list(limit);
    for (std::size_t i = 0; i < left.size() && i < limit; ++i)
        list.add(text_of(left[i].second) + " (ต้นฉบับ: " + text_of(left[i].first) + ")");
    list.add_unwritten(left.size() - list.count());
    return list.text([](std::size_t more) { return count_text(more).toStdString(); });
}
