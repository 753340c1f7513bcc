#include "operation_support.h"

#include <string_view>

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

// Characters are never cut in half: a UTF-8 continuation byte or the low half of a UTF-16
// surrogate pair goes with the unit before it.
template <class Unit> bool continues_character(Unit unit)
{
    if constexpr (sizeof(Unit) == 1)
        return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
    else
        return unit >= 0xDC00 && unit <= 0xDFFF;
}

void drop_last_character(NativeName& text)
{
    while (!text.empty() && continues_character(text.back()))
        text.pop_back();
    if (!text.empty())
        text.pop_back();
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
    if (fs::exists(input_folder, ec))
        return true;
    boxes.error_box("Error", "Folder '" + text_of(input_folder) + "' ไม่พบ");
    return false;
}

fs::path resolve_destination(const fs::path& input_folder, const fs::path& output_folder)
{
    return output_folder.empty() ? input_folder : output_folder;
}

void ensure_folder(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec && !fs::is_directory(path, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        throw FolderOperationError("cannot make folder", ec, path);
}

Folder ensure_subfolder(const Folder& parent, const NativeName& name)
{
    std::error_code ec;
    platform::make_folder(parent, name, ec);
    if (ec)
        throw FolderOperationError("cannot make folder", ec, parent.path() / name);
    Folder folder = platform::open_subfolder(parent, name, ec);
    if (ec)
        throw FolderOperationError("cannot open folder", ec, parent.path() / name);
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

// One attempt to put the entry at `into`/`as`. False when the name is taken there.
// `copying` is remembered across attempts: once the system refused the rename (another
// volume), each further name goes straight to the copy.
bool try_move(const Folder& from, const NativeName& name, const Folder& into, const NativeName& as, bool& copying)
{
    std::error_code ec;
    if (!copying) {
        switch (platform::rename_no_replace(from, name, into, as, ec)) {
        case Outcome::done: return true;
        case Outcome::name_taken: return false;
        case Outcome::refused: copying = true; break;
        }
    }
    switch (platform::copy_no_replace(from, name, into, as, ec)) {
    case Outcome::name_taken: return false;
    case Outcome::refused: throw FolderOperationError("cannot move", ec, from.path() / name, into.path() / as);
    case Outcome::done: break;
    }
    platform::remove_entry(from, name, ec);
    if (ec) {
        std::error_code ignored;
        platform::remove_entry(into, as, ignored);
        throw FolderOperationError("cannot remove the original after copying it", ec, from.path() / name,
                                   into.path() / as);
    }
    return true;
}

} // namespace

void move_entry(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers)
{
    bool copying = false;
    if (try_move(from, name, to, name, copying))
        return;
    // A link to a folder counts as a taken name: following it would move the entry out of
    // the destination to wherever the link leads.
    if (platform::is_folder(to, name)) {
        std::error_code ec;
        const Folder inside = platform::open_subfolder(to, name, ec);
        if (ec)
            throw FolderOperationError("cannot open folder", ec, to.path() / name);
        if (!try_move(from, name, inside, name, copying))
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
    while (!try_move(from, name, to, numbered_name(name, n, limit), copying))
        ++n;
    if (numbers)
        (*numbers)[name] = n + 1;
}

void move_file(const fs::path& source_path, const fs::path& target_path)
{
    const Folder from = open_folder_or_throw(source_path.parent_path().empty() ? "." : source_path.parent_path());
    const Folder to = open_folder_or_throw(target_path.parent_path().empty() ? "." : target_path.parent_path());
    move_entry(from, source_path.filename().native(), to);
}
