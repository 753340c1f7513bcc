// The Error box's text for a failure, chosen by the step that failed and the kind of its error.
#include "failure_text.h"

#include "message_boxes.h"
#include "thai_text.h"

#include <QString>

#include <cerrno>
#include <filesystem>
#include <string_view>

// Puts together the Error box's text from three parts: what could not be done (step_text), the
// cause (cause_text) and where the files are now. failure_text builds it for a run and
// undo_failure_text for an undo. A run's failure first passes refused_for_room, which asks the
// drive for its free space while the text is being made and can turn the cause into a full drive.
// The undo takes the reason as it came.
QString cause_text(std::error_code reason)
{
    // These codes are compared whole, before any look at the category: a code from a category of
    // its own would otherwise end at the general line below.
    if (reason == source_changed())
        return QStringLiteral("ไฟล์ถูกแก้ไขหรือถูกแทนที่ระหว่างย้าย จึงเก็บไว้ที่เดิม");
    if (reason == copy_differs())
        return copy_differs_text();
    if (reason == drive_gone())
        return QStringLiteral("ไม่พบไดรฟ์นี้แล้ว ไดรฟ์อาจถูกถอดออก");
    if (reason == shared_clusters())
        return QStringLiteral("ไฟล์ชั่วคราวนี้มีข้อมูลตรงกับไฟล์ข้าง ๆ ทุกไบต์ อาจใช้พื้นที่เดียวกันบนไดรฟ์ "
                              "เพราะไดรฟ์ถูกถอดหรือไฟดับระหว่างเปลี่ยนชื่อไฟล์");
    // Windows' errors that no errno names come with Windows' own words.
    if (reason.category().name() == std::string_view("windows"))
        return QStringLiteral("Windows แจ้งว่า: %1").arg(QString::fromStdString(reason.message()));
    // The switch reads bare errno numbers. A number from another category could match one by
    // chance and give a wrong cause, so such codes stop here.
    if (reason.category() != std::generic_category() && reason.category() != std::system_category())
        return QStringLiteral("ระบบแจ้งข้อผิดพลาด (ดูรายละเอียด)");
    // The default condition turns a system code into errno's terms where the library knows a
    // match, so one set of cases serves both categories.
    switch (reason.default_error_condition().value()) {
#ifdef EDQUOT
    // Not every platform defines this macro, hence the guard. A used-up quota is said as a full
    // drive.
    case EDQUOT:
#endif
    case ENOSPC:
        return QStringLiteral("ไดรฟ์ปลายทางเต็ม ไม่มีพื้นที่ว่างพอ");
    case EACCES:
    case EPERM:
        return QStringLiteral("ไม่มีสิทธิ์เข้าถึงไฟล์หรือโฟลเดอร์นี้");
    case EROFS:
        return QStringLiteral("ไดรฟ์นี้ถูกป้องกันการเขียน หรือเปิดไว้ให้อ่านได้อย่างเดียว");
    case EIO:
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ENOTCONN:
        return QStringLiteral("อ่านหรือเขียนไดรฟ์ไม่ได้ ไดรฟ์อาจถูกถอดออกหรือกำลังเสีย");
    case EINVAL:
    case EILSEQ:
        return QStringLiteral("ไดรฟ์นี้ไม่รับชื่อนี้ (อาจมีอักขระที่ใช้ในชื่อไม่ได้)");
    case ENAMETOOLONG:
        return QStringLiteral("ชื่อหรือที่อยู่ของไฟล์ยาวเกินกว่าที่ไดรฟ์รับได้");
    case EFBIG:
        return QStringLiteral("ไฟล์ใหญ่เกินกว่าที่ไดรฟ์ปลายทางเก็บได้");
    case ENOENT:
        return QStringLiteral("ไม่พบไฟล์หรือโฟลเดอร์นี้แล้ว อาจถูกย้ายหรือลบไประหว่างทำงาน");
    case EEXIST:
        return QStringLiteral("มีไฟล์หรือโฟลเดอร์ชื่อนี้อยู่แล้ว");
    case ENOTDIR:
        return QStringLiteral("มีไฟล์อยู่ในที่อยู่นี้ ตรงที่ควรเป็นโฟลเดอร์");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("ไฟล์หรือโฟลเดอร์นี้กำลังถูกใช้โดยโปรแกรมอื่น");
    default:
        return QStringLiteral("ระบบแจ้งข้อผิดพลาด (ดูรายละเอียด)");
    }
}

// What could not be done, by the step that failed; %1 is the path.
QString step_text(FailedStep step)
{
    // Each text must keep its %1, since failure_text and undo_failure_text fill in the path with
    // one arg call.
    switch (step) {
    case FailedStep::move:
        return QStringLiteral("ย้ายไฟล์ '%1' ไม่ได้");
    case FailedStep::make_folder:
        return QStringLiteral("สร้างโฟลเดอร์ '%1' ไม่ได้");
    case FailedStep::open_folder:
        return QStringLiteral("เปิดโฟลเดอร์ '%1' ไม่ได้");
    case FailedStep::list_folder:
        return QStringLiteral("อ่านรายการไฟล์ในโฟลเดอร์ '%1' ไม่ได้");
    case FailedStep::remove_folder:
        return QStringLiteral("ลบโฟลเดอร์ว่าง '%1' ไม่ได้");
    case FailedStep::set_folder_times:
        return QStringLiteral("ให้สิทธิ์และเวลาเดิมกับโฟลเดอร์ '%1' ไม่ได้");
    case FailedStep::remove_original:
        return QStringLiteral("ลบไฟล์ต้นฉบับ '%1' หลังคัดลอกแล้วไม่ได้");
    case FailedStep::flush_copies:
        return QStringLiteral("บันทึกสำเนาลงไดรฟ์ที่ '%1' ให้ครบไม่ได้");
    case FailedStep::read_back_copy:
        return QStringLiteral("อ่านสำเนาของ '%1' กลับจากไดรฟ์ไม่ได้");
    case FailedStep::read_original:
        return QStringLiteral("อ่านไฟล์ต้นฉบับ '%1' ไม่ได้");
    case FailedStep::flush_deletions:
        return QStringLiteral("บันทึกการลบไฟล์ต้นฉบับลงไดรฟ์ที่ '%1' ให้ครบไม่ได้");
    case FailedStep::remove_temporary:
        return QStringLiteral(
            "ลบไฟล์ชั่วคราว '%1' ที่ค้างจากการย้ายครั้งก่อนไม่ได้ ควรตรวจและซ่อมไดรฟ์นี้ก่อน (เช่น ด้วย fsck หรือ chkdsk) แล้วจึงย้ายใหม่");
    }
    // Reached only by a value that none of the cases names; it still takes the path.
    return QStringLiteral("ทำงานกับ '%1' ไม่ได้");
}

QString copies_left_line(std::uint64_t left)
{
    // Empty for none, so where_things_are can append the result unasked. Otherwise the text brings
    // its own leading line break.
    if (left == 0)
        return {};
    return QStringLiteral("\nสำเนา %1 ไฟล์ลบออกจากไดรฟ์ปลายทางไม่ได้ (ไดรฟ์อาจกลายเป็นอ่านได้อย่างเดียว) "
                          "ไฟล์เหล่านี้จึงอยู่ทั้งที่เดิมและที่ปลายทาง (ดูรายละเอียด)")
        .arg(count_text(left));
}

QString where_things_are(std::uint64_t moved, std::uint64_t total, const std::filesystem::path& destination,
                         std::uint64_t left)
{
    // Copies left behind are somewhere else than where things were: "nothing moved" would hide them.
    if (moved == 0 && left != 0)
        return QStringLiteral("งานหยุดที่ขั้นนี้ ยังไม่ได้ลบต้นฉบับใด ต้นฉบับทุกไฟล์ยังอยู่ที่เดิม") + copies_left_line(left);
    if (moved == 0)
        return QStringLiteral("งานหยุดที่ขั้นนี้ ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม");
    // This goes in at %3, which follows the sentence without a space. With no destination given it
    // says only that the files are in the new place.
    const QString place = destination.empty()
        ? QStringLiteral("ที่ใหม่")
        : QStringLiteral("ที่ '%1'").arg(QString::fromStdString(text_of(destination)));
    // One arg call with all three values fills the marks in a single pass, so a folder whose name
    // holds "%1" is not itself filled in.
    return QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายแล้ว %1 จาก %2 ไฟล์ ไฟล์ที่ย้ายแล้วอยู่%3 ไฟล์ที่เหลือยังอยู่ที่เดิม")
               .arg(count_text(moved), count_text(total), place) +
        copies_left_line(left);
}

namespace {

// A FAT card through FUSE says "not permitted" (EPERM) when a write finds no room; so may others.
// A write refused where the drive has next to nothing left is said as what it is.
bool refused_for_room(const FolderOperationError& error)
{
    const int code = error.reason().default_error_condition().value();
    const bool generic =
        error.reason().category() == std::generic_category() || error.reason().category() == std::system_category();
    // Only codes that may hide a lack of room go on to the drive. ENOSPC needs no help, as
    // cause_text already says it.
    if (!generic || (code != EPERM && code != EACCES && code != EIO && code != EFBIG))
        return false;
    // Only steps that write at the destination: the place written is the move's target, or the
    // folder made or flushed.
    const bool moving = error.step() == FailedStep::move;
    if (!moving && error.step() != FailedStep::make_folder && error.step() != FailedStep::flush_copies)
        return false;
    // For a move, path() is the file named in the message and other_path() the target, whose drive
    // is the one that may be full.
    std::filesystem::path place = moving ? error.other_path() : error.path();
    if (place.empty())
        return false;
    std::error_code ec;
    // space() needs a path that exists, and the target of a refused write often does not. So this
    // climbs to the nearest existing folder: for card/A3/a.jpg with A3 not made, it asks about
    // card.
    while (!place.empty() && !std::filesystem::exists(place, ec)) {
        // A root is its own parent; without this test the loop would never end on a root that is
        // gone.
        if (place == place.parent_path())
            return false;
        place = place.parent_path();
    }
    const std::filesystem::space_info space = std::filesystem::space(place, ec);
    constexpr std::uintmax_t next_to_nothing = std::uintmax_t{1} << 20;
    // A capacity of 0 tells nothing about room, so it does not count as full. The limit is 1 MiB:
    // 1048575 bytes available count as no room, 1048576 do not. An error left in ec by exists()
    // does no harm, as space() clears it on success.
    return !ec && space.capacity > 0 && space.available < next_to_nothing;
}

} // namespace

QString failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total,
                     const std::filesystem::path& destination, std::uint64_t left)
{
    const QString cause = refused_for_room(error) ? cause_text(std::make_error_code(std::errc::no_space_on_device))
                                                  : cause_text(error.reason());
    // The path is filled in before the other parts are joined with +, so a "%1" in a file name
    // stays as it is.
    return step_text(error.step()).arg(QString::fromStdString(text_of(error.path()))) + "\n" +
        QStringLiteral("สาเหตุ: ") + cause + "\n" + where_things_are(moved, total, destination, left);
}

QString undo_where_things_are(std::uint64_t moved, std::uint64_t total)
{
    // There is no separate wording for zero, which reads as 0 of the total. The text says the undo
    // cannot go on, as its record is handed out once.
    return QStringLiteral("งานหยุดที่ขั้นนี้ ย้ายกลับที่เดิมแล้ว %1 จาก %2 ไฟล์ ไฟล์ที่เหลือยังอยู่ที่ที่งานก่อนหน้าย้ายไป "
                          "และย้อนกลับต่อไม่ได้อีก")
        .arg(count_text(moved), count_text(total));
}

// With drive_gone() the counts are left unused. add_undo_button tests the same reason to keep the
// record and offer the button again, so the promise made here and that test must change together.
QString undo_failure_text(const FolderOperationError& error, std::uint64_t moved, std::uint64_t total)
{
    // A drive that is out stops the undo before anything goes back: it is offered again.
    const QString where = error.reason() == drive_gone()
        ? QStringLiteral("ยังไม่ได้ย้ายไฟล์ใดกลับ ใส่ไดรฟ์กลับเข้าไปแล้วกดย้อนกลับอีกครั้งได้")
        : undo_where_things_are(moved, total);
    return step_text(error.step()).arg(QString::fromStdString(text_of(error.path()))) + "\n" +
        QStringLiteral("สาเหตุ: ") + cause_text(error.reason()) + "\n" + where;
}

QString copy_differs_text()
{
    return QStringLiteral("สำเนาที่อ่านกลับจากไดรฟ์ไม่ตรงกับต้นฉบับ ไดรฟ์อาจเสียหรือมีความจุจริงน้อยกว่าที่แจ้งไว้ "
                          "ต้นฉบับยังอยู่ที่เดิม");
}
