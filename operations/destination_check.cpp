// The check before anything moves, and its Error box.
#include "destination_check.h"

#include "size_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

namespace {

// Characters that FAT, exFAT and NTFS refuse in a name, besides control characters.
bool refused_name(const NativeName& name)
{
    constexpr std::string_view refused = "\"*:<>?\\|";
    for (const auto unit : name) {
        const auto code = static_cast<std::make_unsigned_t<NativeName::value_type>>(unit);
        if (code < 0x20 || (code < 0x80 && refused.find(static_cast<char>(code)) != std::string_view::npos))
            return true;
    }
    return !name.empty() && (name.back() == ' ' || name.back() == '.');
}

// A device name of Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9), alone or before a
// dot, in any case.
bool device_name(const NativeName& name)
{
    const std::size_t dot = name.find('.');
    const NativeName base = name.substr(0, dot);
    if (base.size() != 3 && base.size() != 4)
        return false;
    std::string upper;
    for (const auto unit : base) {
        if (static_cast<std::uint32_t>(unit) >= 0x80)
            return false;
        const char c = static_cast<char>(unit);
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (upper.size() == 3)
        return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
    return (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

// "%" and two hexadecimal digits, which a share that reads them as an escape (smbnetfs) turns
// into the character they stand for.
bool has_escape(const NativeName& name)
{
    const auto hex = [](auto unit) {
        return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
    };
    for (std::size_t at = 0; at + 2 < name.size(); ++at)
        if (name[at] == '%' && hex(name[at + 1]) && hex(name[at + 2]))
            return true;
    return false;
}

// A character past U+FFFF: four bytes in UTF-8, a surrogate pair in UTF-16.
bool past_bmp(const NativeName& name)
{
    return std::any_of(name.begin(), name.end(), [](auto unit) {
        const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<NativeName::value_type>>(unit));
        return sizeof(NativeName::value_type) == 1 ? code >= 0xF0 : code >= 0xD800 && code <= 0xDFFF;
    });
}

bool is_ascii(const NativeName& name)
{
    return std::all_of(name.begin(), name.end(), [](auto unit) { return static_cast<std::uint32_t>(unit) < 0x80; });
}

// What a file's entry in its folder takes where the name's length is not known to matter.
constexpr std::uint64_t entry_bytes = 96;

// A name's length in UTF-16 units, as FAT and exFAT keep it.
std::uint64_t utf16_length(const NativeName& name)
{
    if constexpr (sizeof(NativeName::value_type) != 1) {
        return name.size();
    } else {
        std::uint64_t units = 0;
        for (const auto unit : name) {
            const auto byte = static_cast<unsigned char>(unit);
            units += (byte & 0xC0) != 0x80; // each character once
            units += (byte & 0xF8) == 0xF0; // and past U+FFFF, a surrogate pair
        }
        return units;
    }
}

// What `name`'s entry takes in its folder where its volume's kind keeps names in entries of 32
// bytes: on exFAT a file entry, a stream entry and one name entry for each 15 characters; on
// FAT a short entry and one long name entry for each 13.
std::uint64_t entry_bytes_of(const NativeName& name, const platform::VolumeRules& rules)
{
    if (rules.units_per_entry == 0)
        return entry_bytes;
    return 32 * (rules.name_entries + (utf16_length(name) + rules.units_per_entry - 1) / rules.units_per_entry);
}

// The length of the UTF-8 sequence that starts `text` (at most `left` bytes), or 0 where
// none does.
std::size_t utf8_length(const unsigned char* text, std::size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2
        : lead >= 0xE0 && lead <= 0xEF                      ? 3
        : lead >= 0xF0 && lead <= 0xF4                      ? 4
                                                            : 0;
    if (length == 0 || length > left)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    const unsigned char second = text[1];
    const bool valid = (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second <= 0x9F) &&
        (lead != 0xF0 || second >= 0x90) && (lead != 0xF4 || second <= 0x8F);
    return valid ? length : 0;
}

bool is_text(const NativeName& name)
{
    if constexpr (sizeof(NativeName::value_type) == 1) {
        const auto* units = reinterpret_cast<const unsigned char*>(name.data());
        for (std::size_t at = 0, length; at < name.size(); at += length)
            if ((length = utf8_length(units + at, name.size() - at)) == 0)
                return false;
    }
    return true;
}

// A path for a box: UTF-8 as it is, a byte that is no part of UTF-8 as "\xE9".
std::string shown_text(const fs::path& path)
{
    const std::string text = text_of(path);
    std::string shown;
    const auto* units = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_length(units + at, text.size() - at);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", units[at]);
            shown += escaped;
            ++at;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}

const char* special_note(platform::Special special)
{
    switch (special) {
    case platform::Special::link:
        return " (ลิงก์)";
    case platform::Special::fifo:
        return " (FIFO)";
    case platform::Special::socket:
        return " (socket)";
    default:
        return " (อุปกรณ์)";
    }
}

} // namespace

void DestinationCheck::list(const fs::path& path, const std::string& note, Problem problem)
{
    ++found_[problem];
    files_.add(shown_text(path) + note);
}

void DestinationCheck::add(const fs::path& folder_path, const NativeName& name, const platform::EntrySpace& space,
                           bool shares_blocks)
{
    if (!looked_ && volume_.is_open()) {
        std::error_code ec;
        rules_ = platform::volume_rules(volume_, ec);
        if (ec)
            rules_ = {};
    }
    looked_ = true;
    bytes_ += space.size;
    ++entries_;
    std::uint64_t kept = shares_blocks ? 0 : rules_.keeps_holes ? space.allocated : space.size;
    // A file with holes: its copy writes each of the units its data lies in, and one of those
    // smaller than the destination's unit takes a whole unit there.
    if (!shares_blocks && rules_.keeps_holes && space.cluster != 0)
        kept = std::min(space.size,
                        (space.allocated + space.cluster - 1) / space.cluster * std::max(space.cluster, rules_.unit));
    needed_ += (kept + rules_.unit - 1) / rules_.unit * rules_.unit + entry_bytes_of(name, rules_);
    if (space.size > rules_.largest_file)
        list(folder_path / name, " (" + size_text(space.size) + ")", too_large);
    const bool drive_takes = names_ == Names::drive_takes && rules_.takes_restricted_names;
    if (rules_.restricted_names && !drive_takes && refused_name(name))
        list(folder_path / name, "", refused_names);
    if (rules_.refuses_device_names && !drive_takes && device_name(name))
        list(folder_path / name, "", device_names);
    const std::uint64_t length = rules_.name_length_in_utf16 ? utf16_length(name) : text_of(fs::path(name)).size();
    if (length > rules_.longest_name)
        list(folder_path / name, " (" + grouped_count(length) + (rules_.name_length_in_utf16 ? " ตัวอักษร)" : " ไบต์)"),
             too_long);
    const bool text = is_text(name);
    if (rules_.names_must_be_text && !text)
        list(folder_path / name, "", not_text);
    if (rules_.reads_escapes && has_escape(name))
        list(folder_path / name, "", escaped);
    // A name that is not text at all is listed as such already.
    if (rules_.names_must_be_ascii && text && !is_ascii(name))
        list(folder_path / name, "", not_ascii);
    if (rules_.names_must_be_bmp && text && past_bmp(name))
        list(folder_path / name, "", outside_bmp);
    if (!rules_.keeps_special && space.special != platform::Special::none)
        list(folder_path / name, special_note(space.special), special);
    if (!rules_.keeps_encryption && space.encrypted)
        list(folder_path / name, " (เข้ารหัสด้วย EFS)", encrypted);
}

void DestinationCheck::add_unreadable(const fs::path& path)
{
    list(path, " (อ่านไม่ได้)", unreadable);
}

void DestinationCheck::add_in_use(const fs::path& path)
{
    list(path, " (กำลังถูกใช้โดยโปรแกรมอื่น)", in_use);
}

void DestinationCheck::add_unreadable(const Folder& folder, const NativeName& name)
{
    if (platform::in_use(folder, name))
        add_in_use(folder.path() / name);
    else
        add_unreadable(folder.path() / name);
}

DestinationCheck::Way DestinationCheck::way_between(const Folder& from, const Folder& to)
{
    if (platform::same_volume(from, to))
        return Way::renamed;
    return platform::shares_blocks(from, to) ? Way::copied_sharing_blocks : Way::copied;
}

void DestinationCheck::add_entry(const Folder& folder, const NativeName& name, Way way)
{
    if (way == Way::renamed) {
        // A rename refuses a file another program holds: found now, the run does not stop part way.
        if (platform::files_may_be_held() && platform::in_use(folder, name))
            add_in_use(folder.path() / name);
        return;
    }
    const platform::EntrySpace space = platform::entry_space(folder, name);
    add(folder.path(), name, space, way == Way::copied_sharing_blocks);
    if (space.special == platform::Special::none && !platform::may_read(folder, name))
        add_unreadable(folder, name);
}

void DestinationCheck::add_held_folder(const fs::path& path)
{
    list(path, " (โฟลเดอร์)", held_folder);
}

bool DestinationCheck::passed(MessageBoxes& boxes) const
{
    // The box's line for each kind of problem, in the order the box gives them: whether it is
    // the destination's drive that refuses the files (named first) or the source that holds
    // them, what is refused, with the drive's own figure in place of "{}" where its rule has
    // one, and what the count counts. Every kind found stops the run before anything moves.
    using Rules = platform::VolumeRules;
    static constexpr struct {
        Problem problem;
        bool drive;
        const char* what;
        const char* counted;
        std::string (*figure)(const Rules&) = nullptr;
    } lines[] = {
        {too_large, true, "เก็บไฟล์ที่ใหญ่เกิน {} ไม่ได้", "ไฟล์ที่ใหญ่เกิน",
         [](const Rules& rules) { return size_text(rules.largest_file); }},
        {refused_names, true,
         "ไม่รับชื่อไฟล์ที่มีอักขระ \" * : < > ? \\ | หรืออักขระควบคุม "
         "หรือชื่อที่ลงท้ายด้วยช่องว่างหรือจุด",
         "ไฟล์"},
        {device_names, true, "ไม่รับชื่อไฟล์ที่ตรงกับชื่ออุปกรณ์ของ Windows (CON PRN AUX NUL COM1-COM9 LPT1-LPT9)", "ไฟล์"},
        {too_long, true, "ไม่รับชื่อไฟล์ที่ยาวเกิน {}", "ไฟล์",
         [](const Rules& rules) {
             return grouped_count(rules.longest_name) +
                 (rules.name_length_in_utf16 ? " ตัวอักษร" : " ไบต์ (อักษรไทยตัวละ 3 ไบต์)");
         }},
        {escaped, true, "เปลี่ยนชื่อไฟล์ที่มี % ตามด้วยเลขฐานสิบหกสองหลัก (เช่น %41 กลายเป็น A)", "ไฟล์"},
        {not_text, true, "ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8", "ไฟล์"},
        {not_ascii, true,
         "รับเฉพาะชื่อไฟล์ที่เป็นอักษรอังกฤษ ตัวเลข และเครื่องหมาย (ASCII) "
         "ไม่รับชื่อภาษาไทยหรืออักขระอื่น",
         "ไฟล์"},
        {outside_bmp, true, "ไม่รับชื่อไฟล์ที่มีอักขระเกิน U+FFFF (เช่น อีโมจิ จะกลายเป็น ?)", "ไฟล์"},
        {special, true, "เก็บลิงก์ ไปป์ (FIFO) ซ็อกเก็ต หรือไฟล์อุปกรณ์ไม่ได้", "รายการ"},
        {encrypted, true, "เก็บไฟล์ที่เข้ารหัสด้วย EFS ของ Windows ไม่ได้ (ถอดการเข้ารหัสก่อน หรือย้ายไปไดรฟ์ NTFS)", "ไฟล์"},
        {unreadable, false, "อ่านไฟล์ต้นทางไม่ได้ (ไม่มีสิทธิ์อ่าน)", "ไฟล์"},
        {in_use, false, "ไฟล์ต้นทางกำลังถูกใช้โดยโปรแกรมอื่น", "ไฟล์"},
        {held_folder, false, "ย้ายไฟล์ออกจากโฟลเดอร์ต้นทางไม่ได้ (ไม่มีสิทธิ์เขียน หรือไดรฟ์อ่านได้อย่างเดียว)", "โฟลเดอร์"},
    };
    static_assert(std::size(lines) == problem_kinds, "a line for each kind of problem");

    // The new folders: each a unit of its own (which holds its entries' last part) and an
    // entry in its parent.
    const std::uint64_t needed = needed_ + folders_ * (rules_.unit + entry_bytes);
    const bool room = needed_ == 0 || needed <= rules_.free_bytes;
    const std::uint64_t entries = entries_ + folders_;
    const bool entries_room = entries_ == 0 || entries <= rules_.free_entries;
    const bool found = std::any_of(found_.begin(), found_.end(), [](std::size_t count) { return count > 0; });
    if (room && entries_room && !found)
        return true;
    const std::string volume = rules_.kind_name.empty() ? "ไดรฟ์ปลายทาง" : "ไดรฟ์ปลายทาง (" + rules_.kind_name + ") ";
    std::string text;
    if (!room)
        text += "พื้นที่ว่างใน" + volume + "ไม่พอ: ต้องใช้ " + size_text(needed, Rounding::up) + " แต่ว่างอยู่ " +
            size_text(rules_.free_bytes, Rounding::down) + "\n";
    if (!entries_room)
        text += volume + "รับไฟล์และโฟลเดอร์ใหม่ได้อีกเพียง " + grouped_count(rules_.free_entries) + " รายการ แต่ต้องใช้ " +
            grouped_count(entries) + " รายการ\n";
    for (const auto& line : lines) {
        const std::size_t count = found_[line.problem];
        if (count == 0)
            continue;
        std::string what = line.what;
        if (line.figure)
            what.replace(what.find("{}"), 2, line.figure(rules_));
        text +=
            (line.drive ? volume : std::string()) + what + ": มี " + grouped_count(count) + " " + line.counted + "\n";
    }
    text += "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม";
    const std::string files = files_.text([](std::size_t more) { return grouped_count(more); });
    boxes.error_box("Error", text, files);
    return false;
}
