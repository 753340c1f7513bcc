// The first steps of Split, Mix and undo: the source checked, the destination chosen, folders made and opened.
#include "first_steps.h"

#include "temporaries.h"

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

fs::path given_folder(const fs::path& text)
{
    if (text.has_root_name() && !text.has_root_directory() && !text.has_relative_path())
        return text.native() + fs::path::string_type(1, fs::path::preferred_separator);
    return text;
}

bool check_source(const fs::path& input_folder, MessageBoxes& boxes)
{
    std::error_code ec;
    // A relative text is read against the working folder, which a Mix of "." may have removed:
    // the system still finds "." in it, but it names nothing any more.
    const bool working_folder_gone = input_folder.is_relative() && fs::current_path(ec).empty() && ec;
    if (!working_folder_gone && platform::entry_at(input_folder, true))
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
            throw FolderOperationError(missing.empty() && ec != std::errc::not_a_directory ? FailedStep::open_folder
                                                                                           : FailedStep::make_folder,
                                       ec, path);
        if (!name.empty())
            missing.push_back(name.native());
        at = at.parent_path();
    }
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        at /= *name;
        platform::MadeFolder inside = platform::make_and_open_folder(folder, *name, platform::IfFound::open, ec);
        if (ec)
            throw FolderOperationError(FailedStep::make_folder, ec, at);
        if (inside.made == platform::Made::made && record)
            record->folder_made(inside.folder);
        folder = std::move(inside.folder);
    }
    return folder;
}

platform::MadeFolder ensure_subfolder(const Folder& parent, const NativeName& name, RunRecord* record)
{
    std::error_code ec;
    // A folder this call made is opened as made: a link or someone else's folder swapped in
    // under its name is not used.
    platform::MadeFolder folder = platform::make_and_open_folder(parent, name, platform::IfFound::open, ec);
    const FailedStep step = folder.made == platform::Made::found ? FailedStep::open_folder : FailedStep::make_folder;
    if (ec)
        throw FolderOperationError(step, ec, parent.path() / name);
    if (folder.made == platform::Made::made && record)
        record->folder_made(folder.folder);
    return folder;
}

Folder make_fresh_folder(const Folder& parent, const NativeName& name, RunRecord* record, std::error_code& ec)
{
    platform::MadeFolder folder = platform::make_and_open_folder(parent, name, platform::IfFound::taken, ec);
    // A folder, a link or anything else there takes the name.
    if (ec == std::errc::not_a_directory)
        ec = std::make_error_code(std::errc::file_exists);
    if (ec)
        return {};
    if (record)
        record->folder_made(folder.folder);
    return std::move(folder.folder);
}

Folder open_destination(const fs::path& path, const std::function<bool(const NativeName&)>& runs_folder,
                        RunRecord* record, const SubfolderListed& listed)
{
    std::error_code ec;
    Folder destination = platform::open_folder(path, ec);
    if (!destination.is_open())
        return ensure_folder(path, record);
    if (const Folder duplicate = platform::duplicate(destination, ec); !ec)
        remove_stale_temporaries(duplicate, runs_folder, listed);
    return destination;
}

Folder open_folder_or_throw(const fs::path& path)
{
    std::error_code ec;
    Folder folder = platform::open_folder(path, ec);
    if (ec)
        throw FolderOperationError(FailedStep::open_folder, ec, path);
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
