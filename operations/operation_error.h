#pragma once
// The failure that ends an operation: the step that failed, the system's reason and the paths at fault.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// The step an operation failed at. The window says each in its own words.
enum class FailedStep : unsigned char {
    move, // an entry into its new place
    make_folder,
    open_folder,
    list_folder,
    remove_folder, // an emptied folder
    set_folder_times, // undo: a folder made again gets its permission bits and time back
    remove_original, // after its copy was read back
    flush_copies, // a batch's copies to the drive
    read_back_copy,
    read_original, // while its copy is read back
    flush_deletions, // a batch's deleted originals, on a stick or card
    remove_temporary, // one that an earlier run left behind
};
// Every step, in order.
inline constexpr FailedStep failed_steps[] = {
    FailedStep::move,           FailedStep::make_folder,      FailedStep::open_folder,     FailedStep::list_folder,
    FailedStep::remove_folder,  FailedStep::set_folder_times, FailedStep::remove_original, FailedStep::flush_copies,
    FailedStep::read_back_copy, FailedStep::read_original,    FailedStep::flush_deletions, FailedStep::remove_temporary,
};
// The step in English, as the failure's message and the error output give it ("cannot move").
std::string_view step_action(FailedStep step);

// A refusal of the file system. It ends the operation where it arose; whatever was done
// before it stays done.
class FolderOperationError : public std::runtime_error {
public:
    FolderOperationError(FailedStep step, std::error_code reason, std::filesystem::path path,
                         std::filesystem::path other_path = {});

    FailedStep step() const { return step_; }
    // The step in English (step_action).
    std::string action() const { return std::string(step_action(step_)); }
    std::error_code reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& other_path() const { return other_path_; }
    // A list for the box's details besides the system's line (an undo's files left alone).
    const std::string& details() const { return details_; }
    void set_details(std::string details) { details_ = std::move(details); }

private:
    FailedStep step_;
    std::error_code reason_;
    std::filesystem::path path_;
    std::filesystem::path other_path_;
    std::string details_;
};

// A path as UTF-8 text, for messages.
std::string text_of(const std::filesystem::path& path);
// The character `c` written in UTF-8 at the end of `text`.
void append_utf8(std::string& text, char32_t c);

// The reason given when a source was changed or replaced while its copy was being made: the
// source stays where it was, the copy is removed.
std::error_code source_changed();
// The reason given when a copy read back from its drive differs from its original.
std::error_code copy_differs();
// The reason given when a stale temporary is left because a file beside it holds its very
// bytes: a cut mid-rename on FAT may have left both names on one chain of clusters.
std::error_code shared_clusters();
// The reason an undo gives before anything goes back when a drive the run used is no longer
// there (a card pulled out): nothing was done, and the undo may be tried again once it is back.
std::error_code drive_gone();
