#include "operation_support.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>


namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

namespace {

std::string describe(const std::string& action, std::error_code reason, const fs::path& path,
                     const fs::path& other_path)
{
    std::string text = action + " '" + text_of(path) + "'";
    if (!other_path.empty())
        text += " -> '" + text_of(other_path) + "'";
    return text + ": " + reason.message();
}

// Characters are never cut in half: a name's last character is dropped whole when its last
// units form one (a valid UTF-8 sequence, or a UTF-16 surrogate pair); otherwise, in a name
// that is not valid text, one unit goes.
std::size_t last_character_length(const NativeName& text)
{
    const std::size_t size = text.size();
    if constexpr (sizeof(NativeName::value_type) == 2) {
        const auto low = [](auto u) { return u >= 0xDC00 && u <= 0xDFFF; };
        const auto high = [](auto u) { return u >= 0xD800 && u <= 0xDBFF; };
        return size >= 2 && low(text[size - 1]) && high(text[size - 2]) ? 2 : 1;
    } else {
        const auto unit = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        std::size_t tail = 0;
        while (tail < 3 && tail < size && (unit(size - 1 - tail) & 0xC0) == 0x80)
            ++tail;
        if (tail == 0 || tail == size)
            return 1;
        const unsigned char lead = unit(size - 1 - tail);
        const std::size_t expected = lead >= 0xF0 && lead <= 0xF4 ? 3
                                     : lead >= 0xE0 && lead <= 0xEF ? 2
                                     : lead >= 0xC2 && lead <= 0xDF ? 1
                                                                    : 0;
        if (expected != tail)
            return 1;
        // Some leads narrow the second byte: no overlong forms, no surrogates, nothing past U+10FFFF.
        const unsigned char second = unit(size - tail);
        const bool valid = (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second <= 0x9F) &&
                           (lead != 0xF0 || second >= 0x90) && (lead != 0xF4 || second <= 0x8F);
        return valid ? tail + 1 : 1;
    }
}

void drop_last_character(NativeName& text)
{
    if (!text.empty())
        text.resize(text.size() - last_character_length(text));
}

} // namespace

FolderOperationError::FolderOperationError(const std::string& action, std::error_code reason, fs::path path,
                                           fs::path other_path)
    : std::runtime_error(describe(action, reason, path, other_path)), action_(action), reason_(reason),
      path_(std::move(path)), other_path_(std::move(other_path))
{
}

std::string text_of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

bool check_source(const fs::path& input_folder, MessageBoxes& boxes)
{
    std::error_code ec;
    // A relative text is read against the working folder, which a Mix of "." may have removed:
    // the system still finds "." in it, but it names nothing any more.
    const bool working_folder_gone = input_folder.is_relative() && fs::current_path(ec).empty() && ec;
    if (!working_folder_gone && fs::exists(input_folder, ec))
        return true;
    boxes.error_box("Error", "Folder '" + text_of(input_folder) + "' ไม่พบ");
    return false;
}

fs::path resolve_destination(const fs::path& input_folder, const fs::path& output_folder)
{
    return output_folder.empty() ? input_folder : output_folder;
}

Folder ensure_folder(const fs::path& path, RunRecord* record)
{
    // The nearest folder of the path that exists is opened by the path the user gave; each
    // missing one below it is made through its parent's handle and opened as made, never
    // reached again by its path, which whoever may write above it could by then have turned
    // into a link.
    std::vector<NativeName> missing;
    fs::path at = path;
    std::error_code ec;
    Folder folder;
    for (;;) {
        folder = platform::open_folder(at.empty() ? fs::path(".") : at, ec);
        if (!ec)
            break;
        const fs::path name = at.filename();
        if (ec != std::errc::no_such_file_or_directory || !at.has_relative_path() || name == "." || name == "..")
            throw FolderOperationError(missing.empty() && ec != std::errc::not_a_directory ? "cannot open folder"
                                                                                            : "cannot make folder",
                                       ec, path);
        if (!name.empty())
            missing.push_back(name.native());
        at = at.parent_path();
    }
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        at /= *name;
        const bool made = platform::make_folder(folder, *name, ec);
        Folder inside = ec ? Folder() : made ? platform::open_made_folder(folder, *name, ec) : platform::open_subfolder(folder, *name, ec);
        if (ec)
            throw FolderOperationError("cannot make folder", ec, at);
        if (made) {
            platform::made_in(inside, folder);
            if (record)
                record->folder_made(at);
        }
        folder = std::move(inside);
    }
    return folder;
}

Folder ensure_subfolder(const Folder& parent, const NativeName& name, RunRecord* record, bool* made_now)
{
    std::error_code ec;
    const bool made = platform::make_folder(parent, name, ec);
    if (ec)
        throw FolderOperationError("cannot make folder", ec, parent.path() / name);
    // A folder this call made is opened as made: a link or someone else's folder swapped in
    // under its name is not used.
    Folder folder = made ? platform::open_made_folder(parent, name, ec) : platform::open_subfolder(parent, name, ec);
    if (ec)
        throw FolderOperationError(made ? "cannot make folder" : "cannot open folder", ec, parent.path() / name);
    if (made && record)
        record->folder_made(parent.path() / name);
    if (made)
        platform::made_in(folder, parent);
    if (made_now)
        *made_now = made;
    return folder;
}

Folder make_fresh_folder(const Folder& parent, const NativeName& name, RunRecord* record, std::error_code& ec)
{
    const bool made = platform::make_folder(parent, name, ec);
    // A folder, a link or anything else there takes the name.
    if ((!ec && !made) || ec == std::errc::not_a_directory)
        ec = std::make_error_code(std::errc::file_exists);
    if (ec)
        return {};
    Folder folder = platform::open_made_folder(parent, name, ec);
    if (ec)
        return {};
    platform::made_in(folder, parent);
    if (record)
        record->folder_made(parent.path() / name);
    return folder;
}

Folder open_folder_or_throw(const fs::path& path)
{
    std::error_code ec;
    Folder folder = platform::open_folder(path, ec);
    if (ec)
        throw FolderOperationError("cannot open folder", ec, path);
    return folder;
}

Folder nearest_folder(fs::path path)
{
    for (;;) {
        std::error_code ec;
        Folder folder = platform::open_folder(path.empty() ? fs::path(".") : path, ec);
        if (ec != std::errc::no_such_file_or_directory || !path.has_relative_path())
            return folder;
        path = path.parent_path();
    }
}

std::string size_text(std::uint64_t bytes, Rounding rounding)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes);
    while (value >= 1024 * 0.9995 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 10, whole numbers above; never "needs 800 MB, 800 MB free" by rounding.
    const double scale = unit == 0 || value >= 10 ? 1 : 10;
    double shown = value * scale;
    shown = rounding == Rounding::up ? std::ceil(shown - 1e-9) : rounding == Rounding::down ? std::floor(shown + 1e-9) : std::round(shown);
    char text[32];
    const bool whole = scale == 1 || std::fmod(shown, 10) == 0;
    std::snprintf(text, sizeof text, whole ? "%.0f %s" : "%.1f %s", shown / scale, units[unit]);
    return text;
}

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
            units += (byte & 0xC0) != 0x80;  // each character once
            units += (byte & 0xF8) == 0xF0;  // and past U+FFFF, a surrogate pair
        }
        return units;
    }
}

// What `name`'s entry takes in its folder on a volume of `kind`: on exFAT a file entry, a
// stream entry and one name entry for each 15 characters; on FAT a short entry and one long
// name entry for each 13 (32 bytes each).
std::uint64_t entry_bytes_of(const NativeName& name, const std::string& kind)
{
    if (kind == "exFAT")
        return 32 * (2 + (utf16_length(name) + 14) / 15);
    if (kind.starts_with("FAT"))
        return 32 * (1 + (utf16_length(name) + 12) / 13);
    return entry_bytes;
}

// The length of the UTF-8 sequence that starts `text` (at most `left` bytes), or 0 where
// none does.
std::size_t utf8_length(const unsigned char* text, std::size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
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
    case platform::Special::link: return " (ลิงก์)";
    case platform::Special::fifo: return " (FIFO)";
    case platform::Special::socket: return " (socket)";
    default: return " (อุปกรณ์)";
    }
}

} // namespace

void DestinationCheck::list(const fs::path& path, const std::string& note, std::size_t& count)
{
    ++count;
    if (listed_++ < listed_at_most)
        files_ += shown_text(path) + note + "\n";
}

void DestinationCheck::add(const fs::path& folder_path, const NativeName& name, const platform::EntrySpace& space)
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
    const std::uint64_t kept = rules_.keeps_holes ? space.allocated : space.size;
    needed_ += (kept + rules_.unit - 1) / rules_.unit * rules_.unit + entry_bytes_of(name, rules_.kind);
    if (space.size > rules_.largest_file)
        list(folder_path / name, " (" + size_text(space.size) + ")", too_large_);
    if (rules_.restricted_names && refused_name(name))
        list(folder_path / name, "", refused_names_);
    if (rules_.names_must_be_text && !is_text(name))
        list(folder_path / name, "", not_text_);
    if (rules_.reads_escapes && has_escape(name))
        list(folder_path / name, "", escaped_);
    if (!rules_.keeps_special && space.special != platform::Special::none)
        list(folder_path / name, special_note(space.special), special_);
}

void DestinationCheck::add_unreadable(const fs::path& path)
{
    list(path, " (อ่านไม่ได้)", unreadable_);
}

void DestinationCheck::add_held_folder(const fs::path& path)
{
    list(path, " (โฟลเดอร์)", held_);
}

bool DestinationCheck::passed(MessageBoxes& boxes) const
{
    // The new folders: each a unit of its own (which holds its entries' last part) and an
    // entry in its parent.
    const std::uint64_t needed = needed_ + folders_ * (rules_.unit + entry_bytes);
    const bool room = needed_ == 0 || needed <= rules_.free_bytes;
    const std::uint64_t entries = entries_ + folders_;
    const bool entries_room = entries_ == 0 || entries <= rules_.free_entries;
    if (room && entries_room && too_large_ == 0 && refused_names_ == 0 && escaped_ == 0 && not_text_ == 0 &&
        special_ == 0 &&
        unreadable_ == 0 && held_ == 0)
        return true;
    const std::string volume = rules_.kind.empty() ? "ไดรฟ์ปลายทาง" : "ไดรฟ์ปลายทาง (" + rules_.kind + ") ";
    std::string text;
    if (!room)
        text += "พื้นที่ว่างใน" + volume + "ไม่พอ: ต้องใช้ " + size_text(needed, Rounding::up) + " แต่ว่างอยู่ " +
                size_text(rules_.free_bytes, Rounding::down) + "\n";
    if (!entries_room)
        text += volume + "รับไฟล์และโฟลเดอร์ใหม่ได้อีกเพียง " + std::to_string(rules_.free_entries) +
                " รายการ แต่ต้องใช้ " + std::to_string(entries) + " รายการ\n";
    if (too_large_ > 0)
        text += volume + "เก็บไฟล์ที่ใหญ่เกิน " + size_text(rules_.largest_file) + " ไม่ได้: มี " +
                std::to_string(too_large_) + " ไฟล์ที่ใหญ่เกิน\n";
    if (refused_names_ > 0)
        text += volume + "ไม่รับชื่อไฟล์ที่มีอักขระ \" * : < > ? \\ | หรืออักขระควบคุม หรือชื่อที่ลงท้ายด้วยช่องว่างหรือจุด: มี " +
                std::to_string(refused_names_) + " ไฟล์\n";
    if (escaped_ > 0)
        text += volume + "เปลี่ยนชื่อไฟล์ที่มี % ตามด้วยเลขฐานสิบหกสองหลัก (เช่น %41 กลายเป็น A): มี " +
                std::to_string(escaped_) + " ไฟล์\n";
    if (not_text_ > 0)
        text += volume + "ไม่รับชื่อไฟล์ที่ไม่ใช่ข้อความ UTF-8: มี " + std::to_string(not_text_) + " ไฟล์\n";
    if (special_ > 0)
        text += volume + "เก็บลิงก์ ไปป์ (FIFO) ซ็อกเก็ต หรือไฟล์อุปกรณ์ไม่ได้: มี " + std::to_string(special_) + " รายการ\n";
    if (unreadable_ > 0)
        text += "อ่านไฟล์ต้นทางไม่ได้ (ไม่มีสิทธิ์อ่าน): มี " + std::to_string(unreadable_) + " ไฟล์\n";
    if (held_ > 0)
        text += "ย้ายไฟล์ออกจากโฟลเดอร์ต้นทางไม่ได้ (ไม่มีสิทธิ์เขียน หรือไดรฟ์อ่านได้อย่างเดียว): มี " +
                std::to_string(held_) + " โฟลเดอร์\n";
    text += "ยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม";
    std::string files = files_;
    if (listed_ > listed_at_most)
        files += "… และอีก " + std::to_string(listed_ - listed_at_most) + " ไฟล์\n";
    if (!files.empty())
        files.pop_back();
    if (files.empty())
        boxes.error_box("Error", text);
    else
        boxes.error_box_with_details("Error", text, files);
    return false;
}

namespace {

// A cut in the middle of a rename on FAT or exFAT can leave the new name and the temporary's
// both pointing at one chain of clusters: removing the temporary would free the photo's
// clusters under its real name. A stale temporary with the very bytes of a file beside it is
// taken for such a pair; the drive's repair tool sorts it out, not a move.
bool shares_a_file_beside_it(const Folder& folder, const NativeName& temporary, const std::vector<platform::Entry>& listing,
                             const std::function<bool(const NativeName&)>& own)
{
    const std::uint64_t size = platform::entry_space(folder, temporary).size;
    for (const platform::Entry& entry : listing) {
        if (entry.kind != platform::Kind::regular || entry.is_link || own(entry.name) ||
            platform::entry_space(folder, entry.name).size != size)
            continue;
        std::error_code ec;
        if (platform::same_content(folder, temporary, folder, entry.name, ec) == platform::Compared::same)
            return true;
    }
    return false;
}

} // namespace

void remove_stale_temporaries(const Folder& folder, std::vector<platform::Entry>& listing)
{
    // An 8.3 alias is the program's only on FAT; elsewhere a name of that shape is the user's.
    // The volume is asked once, and only when such a name is there.
    signed char fat = -1;
    const std::function<bool(const NativeName&)> own = [&](const NativeName& name) {
        if (platform::is_own_temporary(name))
            return true;
        if (!platform::cut_alias_shape(name))
            return false;
        if (fat == -1)
            fat = platform::keeps_short_aliases(folder) ? 1 : 0;
        return fat == 1;
    };
    bool removed = false;
    for (const platform::Entry& entry : listing) {
        if (entry.kind == platform::Kind::folder || !own(entry.name) || platform::temporary_in_use(entry.name))
            continue;
        std::error_code ec;
        if (entry.kind == platform::Kind::regular && shares_a_file_beside_it(folder, entry.name, listing, own))
            ec = shared_clusters();
        else
            platform::remove_entry(folder, entry.name, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw FolderOperationError("cannot remove a temporary left by an earlier run", ec, folder.path() / entry.name);
        removed = true;
    }
    std::erase_if(listing, [&own](const platform::Entry& entry) { return entry.kind != platform::Kind::folder && own(entry.name); });
    if (!removed)
        return;
    std::error_code ec;
    platform::flush_volume(folder, ec);
    if (!ec && platform::read_only_volume(folder))
        ec = std::make_error_code(std::errc::read_only_file_system);
    if (ec)
        throw FolderOperationError("cannot remove a temporary left by an earlier run", ec, folder.path());
}

void remove_stale_temporaries(const Folder& destination, const std::function<bool(const NativeName&)>& runs_folder)
{
    std::vector<platform::Entry> listing, inside;
    std::error_code ec;
    platform::list_folder(destination, listing, ec);
    if (ec)
        return;
    remove_stale_temporaries(destination, listing);
    for (const platform::Entry& entry : listing) {
        if (entry.kind != platform::Kind::folder || entry.is_link || !runs_folder(entry.name))
            continue;
        const Folder folder = platform::open_subfolder(destination, entry.name, ec);
        inside.clear();
        if (!ec)
            platform::list_folder(folder, inside, ec);
        if (!ec)
            remove_stale_temporaries(folder, inside);
    }
}

NativeName numbered_name(const NativeName& name, unsigned long long n, std::size_t limit)
{
    const auto dot = name.rfind('.');
    const bool has_extension = dot != NativeName::npos && dot != 0;
    NativeName stem = has_extension ? name.substr(0, dot) : name;
    NativeName extension = has_extension ? name.substr(dot) : NativeName();
    const fs::path suffix_path(" (" + std::to_string(n) + ")");
    const NativeName& suffix = suffix_path.native();
    if (suffix.size() + extension.size() > limit) {
        // An extension this long cannot be kept whole; shorten the name as one piece.
        stem += extension;
        extension.clear();
    }
    while (!stem.empty() && stem.size() + suffix.size() + extension.size() > limit)
        drop_last_character(stem);
    return stem + suffix + extension;
}

namespace {

// What went wrong that no system call reported.
class MoveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "vlirn"; }
    std::string message(int code) const override
    {
        if (code == 3)
            return "a file beside it has the very same bytes and may share its clusters on the drive; the drive "
                   "needs checking and repair";
        return code == 1 ? "changed while it was being moved; left where it was"
                         : "the copy read back from the drive differs from the original; the drive may be failing or "
                           "smaller than it claims; the original was kept";
    }
};

const MoveCategory move_category;

} // namespace

std::error_code source_changed() { return {1, move_category}; }
std::error_code copy_differs() { return {2, move_category}; }
std::error_code shared_clusters() { return {3, move_category}; }
std::error_code name_refused() { return std::make_error_code(std::errc::illegal_byte_sequence); }

namespace {

// Whether the name a copy could not take is held by another entry (false, with `ec`, when it
// is not: the volume would have changed it, so the name is refused), and `n`, the next number
// to try, is still within bounds (false, with `ec` "exists", past them).
bool name_really_taken(const Folder& to, const NativeName& as, unsigned long long n, std::error_code& ec)
{
    std::error_code listing;
    if (platform::names_listed(to, {as}, listing)[0] == platform::Listed::absent || listing) {
        ec = listing ? listing : name_refused();
        return false;
    }
    if (n - 1 > most_numbers) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    return true;
}

} // namespace

PendingSources::PendingSources(Progress& progress, RunRecord* record)
    : progress_(progress), record_(record), entry_cap_(std::min(max_entries, platform::open_file_budget())),
      entry_limit_(std::min(first_entries, entry_cap_))
{
}

PendingSources::~PendingSources()
{
    try {
        settle();
    } catch (...) {
        // a run already abandoned keeps its first failure
    }
}

std::shared_ptr<Folder> PendingSources::held(std::shared_ptr<Folder>& last, const Folder& folder)
{
    if (!last || !platform::same_folder(*last, folder)) {
        std::error_code ec;
        Folder copy = platform::duplicate(folder, ec);
        if (ec)
            throw FolderOperationError("cannot open folder", ec, folder.path());
        last = std::make_shared<Folder>(std::move(copy));
    }
    return last;
}

void PendingSources::add(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                         const platform::Copied& copy, bool renamed)
{
    try {
        // One batch, one destination folder, whose entries are flushed with the files.
        if (to_ && !platform::same_folder(*to_, to))
            settle();
        std::shared_ptr<Folder> source = held(last_from_, from);
        held(to_, to);
        pending_.push_back({std::move(source), name, as, renamed, copy});
    } catch (...) {
        // Not recorded, so settled here: the copy goes, the source stays.
        platform::Copied unrecorded = copy;
        platform::drop_copy(to, unrecorded, as);
        throw;
    }
    names_.insert(as);
    bytes_ += copy.bytes;
    if (pending_.size() >= entry_limit_ || bytes_ >= byte_limit_)
        settle();
}

bool PendingSources::holds_name(const Folder& to, const NativeName& as) const
{
    return names_.contains(as) && platform::same_folder(*to_, to);
}

void PendingSources::settle()
{
    if (pending_.empty())
        return;
    std::vector<Pending> batch = std::move(pending_);
    const std::uint64_t bytes = bytes_;
    pending_.clear();
    names_.clear();
    bytes_ = 0;
    std::optional<FolderOperationError> failure;
    progress_.flushing(true);
    const auto began = std::chrono::steady_clock::now();
    flush_or_drop(batch); // the content, before any name shows it
    fit_batch(batch.size(), bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    give_names(batch, failure);
    flush_or_drop(batch); // the names, before any original goes
    progress_.flushing(false);
    read_back(batch, failure);
    delete_sources(batch, failure);
    flush_sources(batch, failure);
    if (failure)
        throw *failure;
}

void PendingSources::flush_sources(const std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    std::vector<const Folder*> flushed;
    for (const Pending& entry : batch) {
        const Folder& from = *entry.from;
        if (std::any_of(flushed.begin(), flushed.end(), [&](const Folder* done) { return platform::same_volume(*done, from); }))
            continue;
        flushed.push_back(&from);
        if (!platform::flush_after_deleting(from))
            continue;
        std::error_code ec;
        platform::flush_volume(from, ec);
        if (ec && !failure)
            failure.emplace("cannot flush the deletions to the disk", ec, from.path());
    }
}

void PendingSources::fit_batch(std::size_t entries, std::uint64_t bytes, double seconds)
{
    const double scale = std::clamp(flush_seconds / std::max(seconds, 0.001), 0.25, 4.0);
    const auto fit = [scale](auto limit, auto done, auto least, auto most) {
        using T = decltype(limit);
        const T paced = static_cast<T>(static_cast<double>(done) * scale);
        // A batch cut short (a Split's group, say) that flushed quickly says nothing against
        // the size reached so far.
        return std::clamp(scale >= 1 ? std::max(limit, paced) : paced, least, most);
    };
    entry_limit_ = fit(entry_limit_, entries, std::min(least_entries, entry_cap_), entry_cap_);
    byte_limit_ = fit(byte_limit_, bytes, least_bytes, max_bytes);
}

void PendingSources::flush_or_drop(std::vector<Pending>& batch)
{
    std::error_code ec;
    platform::flush_volume(*to_, ec);
    if (!ec)
        return;
    progress_.flushing(false);
    for (Pending& entry : batch)
        platform::drop_copy(*to_, entry.copy, entry.as);
    throw FolderOperationError("cannot flush the copies to the disk", ec, to_->path());
}

void PendingSources::give_names(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    const std::size_t limit = platform::max_name_length();
    // The copy goes, its source stays.
    const auto refuse = [&](Pending& entry, std::error_code reason) {
        platform::drop_copy(*to_, entry.copy, entry.as);
        entry.copy.named = false;
        if (!failure)
            failure.emplace("cannot move", reason, entry.from->path() / entry.name, to_->path() / entry.as);
    };
    for (Pending& entry : batch) {
        // Another program may have made the name meanwhile: the copy takes the next free one.
        std::error_code ec;
        Outcome outcome = platform::name_copy(*to_, entry.copy, entry.as, ec);
        for (unsigned long long n = 2; outcome == Outcome::name_taken; ++n) {
            if (!name_really_taken(*to_, entry.as, n, ec)) {
                // Said to be taken, yet the folder lists no such entry: a network drive's cache
                // may still hold a name that another computer removed there (sshfs keeps what
                // it saw for 20 s). The name is tried again as the cache runs out, a second at
                // a time, within a bound for the run and until a stop is asked.
                if (ec != name_refused() || stale_waits_left_ == 0 || progress_.stop_asked())
                    break;
                --stale_waits_left_;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                outcome = platform::name_copy(*to_, entry.copy, entry.as, ec);
                --n;
                continue;
            }
            entry.as = numbered_name(entry.name, n, limit);
            entry.renamed = true;
            outcome = platform::name_copy(*to_, entry.copy, entry.as, ec);
        }
        if (outcome != Outcome::done)
            refuse(entry, ec);
    }
    // A name given is a name kept: a copy that the folder does not list under exactly its
    // name (a network share that changed it without a word) counts as refused.
    std::vector<NativeName> names;
    for (const Pending& entry : batch)
        if (entry.copy.named)
            names.push_back(entry.as);
    std::error_code listing;
    const std::vector<platform::Listed> listed = platform::names_listed(*to_, names, listing);
    std::size_t at = 0;
    for (Pending& entry : batch) {
        if (!entry.copy.named)
            continue;
        if (listing || listed[at] != platform::Listed::exactly)
            refuse(entry, listing ? listing : name_refused());
        ++at;
    }
    std::erase_if(batch, [](const Pending& entry) { return !entry.copy.named; });
}

void PendingSources::read_back(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    progress_.checking(true);
    const platform::ChunkDone checked = [this](std::uint64_t bytes) {
        progress_.checked(bytes);
        return true;
    };
    for (Pending& entry : batch) {
        if (!entry.copy.content)
            continue;
        std::error_code ec;
        const platform::Compared compared = platform::same_content(*entry.from, entry.name, *to_, entry.as, ec, checked);
        if (compared == platform::Compared::same)
            continue;
        // An original changed, replaced or deleted meanwhile (by another program, or by another
        // run of this one) is no fault of the drive's: deleting the sources looks at it.
        std::error_code ignored;
        if (compared != platform::Compared::copy_unreadable &&
            platform::source_now(*entry.from, entry.name, entry.copy.source, ignored) != platform::SourceNow::same)
            continue;
        if (compared == platform::Compared::original_unreadable) {
            // The original is still there, as it was, but cannot be read: it stays, its copy goes.
            platform::drop_copy(*to_, entry.copy, entry.as);
            if (!failure)
                failure.emplace("cannot read the original", ec, entry.from->path() / entry.name, to_->path() / entry.as);
            entry.from.reset();
            continue;
        }
        // Later writes may have landed on copies already read: none of the batch is trusted,
        // except the copies whose originals are gone, which are all there is of them.
        std::uint64_t kept = 0;
        for (Pending& other : batch) {
            if (!other.from)
                continue;
            if (platform::source_now(*other.from, other.name, other.copy.source, ignored) == platform::SourceNow::gone) {
                ++kept;
                if (other.renamed)
                    progress_.renamed(other.from->path() / other.name, to_->path() / other.as);
                if (record_)
                    record_->moved(*other.from, other.name, *to_, other.as, platform::identity_of(*to_, other.as));
            } else {
                platform::drop_copy(*to_, other.copy, other.as);
            }
        }
        progress_.checking(false);
        progress_.moved(kept);
        throw FolderOperationError(ec ? "cannot read back the copy" : "cannot move", ec ? ec : copy_differs(),
                                   entry.from->path() / entry.name, to_->path() / entry.as);
    }
    std::erase_if(batch, [](const Pending& entry) { return !entry.from; });
    progress_.checking(false);
}

void PendingSources::delete_sources(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    std::uint64_t moved = 0;
    for (auto entry = batch.begin(); entry != batch.end(); ++entry) {
        const fs::path source = entry->from->path() / entry->name;
        std::error_code ec;
        // Read back, the copy takes its source's times (the read-back may have changed them).
        platform::give_times(*to_, entry->copy, entry->as, ec);
        if (ec) {
            platform::drop_copy(*to_, entry->copy, entry->as);
            if (!failure)
                failure.emplace("cannot move", ec, source, to_->path() / entry->as);
            continue;
        }
        platform::SourceNow now = platform::source_now(*entry->from, entry->name, entry->copy.source, ec);
        if (now == platform::SourceNow::same) {
            const platform::SourceState was = entry->copy.source;
            platform::remove_source(*entry->from, entry->name, entry->copy.source, ec);
            // Other names of the same file further on in the batch saw it as it was; they see
            // the change time the deletion gave it.
            if (!ec && was.links > 1) {
                for (auto other = entry + 1; other != batch.end(); ++other)
                    if (other->copy.source.same_file_as(was))
                        other->copy.source = entry->copy.source;
            }
            // A source that vanished meanwhile is moved all the same: its copy is all there is.
            std::error_code ignored;
            if (!ec || platform::source_now(*entry->from, entry->name, entry->copy.source, ignored) == platform::SourceNow::gone) {
                now = platform::SourceNow::gone;
                ec.clear();
            }
        }
        if (now == platform::SourceNow::gone) {
            ++moved;
            if (entry->renamed)
                progress_.renamed(source, to_->path() / entry->as);
            if (record_)
                record_->moved(*entry->from, entry->name, *to_, entry->as, platform::identity_of(*to_, entry->as));
            continue;
        }
        // The source stays as it is now, and the copy goes.
        platform::drop_copy(*to_, entry->copy, entry->as);
        if (!failure && ec)
            failure.emplace("cannot remove the original after copying it", ec, source, to_->path() / entry->as);
        else if (!failure)
            failure.emplace("cannot move", source_changed(), source, to_->path() / entry->as);
    }
    progress_.moved(moved);
}

namespace {

// One attempt to put the entry at `into`/`as`. False when the name is taken there.
// `copying` is remembered across attempts: once the system refused the rename (another
// volume), each further name goes straight to the copy.
bool try_move(const Folder& from, const NativeName& name, const Folder& into, const NativeName& as, bool& copying,
              PendingSources& pending, bool renamed, std::uint64_t identity)
{
    if (pending.holds_name(into, as))
        return false;
    Progress& progress = pending.progress();
    std::error_code ec;
    if (!copying) {
        switch (platform::rename_no_replace(from, name, into, as, ec)) {
        case Outcome::done:
            progress.moved(1);
            if (renamed)
                progress.renamed(from.path() / name, into.path() / as);
            if (RunRecord* record = pending.record())
                record->moved(from, name, into, as, identity);
            return true;
        case Outcome::name_taken: return false;
        case Outcome::refused:
            // A name the volume would have changed is refused here as it would be by a copy.
            if (ec == name_refused())
                throw FolderOperationError("cannot move", ec, from.path() / name, into.path() / as);
            copying = true;
            break;
        }
    }
    platform::Copied copy;
    const platform::ChunkDone chunk_done = [&progress](std::uint64_t bytes) {
        progress.copied(bytes);
        return !progress.stop_asked();
    };
    switch (platform::copy_no_replace(from, name, into, as, copy, ec, chunk_done)) {
    case Outcome::name_taken: return false;
    case Outcome::refused:
        if (ec == std::errc::operation_canceled)
            throw RunStopped();
        throw FolderOperationError("cannot move", ec, from.path() / name, into.path() / as);
    case Outcome::done: break;
    }
    pending.add(from, name, into, as, copy, renamed);
    return true;
}

void move_entry(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers,
                PendingSources& pending, std::uint64_t identity)
{
    bool copying = false;
    if (try_move(from, name, to, name, copying, pending, false, identity))
        return;
    // A link to a folder counts as a taken name: following it would move the entry out of
    // the destination to wherever the link leads.
    if (platform::is_folder(to, name)) {
        std::error_code ec;
        const Folder inside = platform::open_subfolder(to, name, ec);
        if (ec)
            throw FolderOperationError("cannot open folder", ec, to.path() / name);
        if (!try_move(from, name, inside, name, copying, pending, true, identity))
            throw FolderOperationError("cannot move", std::make_error_code(std::errc::file_exists),
                                       from.path() / name, inside.path() / name);
        return;
    }
    const std::size_t limit = platform::max_name_length();
    unsigned long long n = 2;
    if (numbers) {
        if (const auto known = numbers->find(name); known != numbers->end())
            n = known->second;
    }
    for (unsigned long long tried = 1;
         !try_move(from, name, to, numbered_name(name, n, limit), copying, pending, true, identity); ++n, ++tried) {
        if (tried >= most_numbers)
            throw FolderOperationError("cannot move", std::make_error_code(std::errc::file_exists), from.path() / name,
                                       to.path() / numbered_name(name, n, limit));
    }
    if (numbers)
        (*numbers)[name] = n + 1;
}

} // namespace

void move_entry(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers,
                PendingSources* pending, std::uint64_t identity)
{
    if (pending)
        return move_entry(from, name, to, numbers, *pending, identity);
    PendingSources now;
    move_entry(from, name, to, numbers, now, identity);
    now.settle();
}

void move_entry_as(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                   PendingSources& pending)
{
    bool copying = false;
    if (try_move(from, name, to, as, copying, pending, false, 0))
        return;
    const std::size_t limit = platform::max_name_length();
    for (unsigned long long n = 2; n <= most_numbers + 1; ++n) {
        if (try_move(from, name, to, numbered_name(as, n, limit), copying, pending, true, 0))
            return;
    }
    throw FolderOperationError("cannot move", std::make_error_code(std::errc::file_exists), from.path() / name,
                               to.path() / as);
}

void move_file(const fs::path& source_path, const fs::path& target_path)
{
    const Folder from = open_folder_or_throw(source_path.parent_path().empty() ? "." : source_path.parent_path());
    const Folder to = open_folder_or_throw(target_path.parent_path().empty() ? "." : target_path.parent_path());
    if (platform::same_folder(from, to) && source_path.filename() == target_path.filename())
        return; // already where it is going
    move_entry(from, source_path.filename().native(), to);
}
