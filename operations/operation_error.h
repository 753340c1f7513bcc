#pragma once
// The failure that ends an operation: the step, the system's reason and the paths at fault.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A refusal of the file system. It ends the operation where it arose; whatever was done
// before it stays done.
class FolderOperationError : public std::runtime_error {
public:
    FolderOperationError(const std::string& action, std::error_code reason, std::filesystem::path path,
                         std::filesystem::path other_path = {});

    const std::string& action() const { return action_; }
    std::error_code reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& other_path() const { return other_path_; }
    // A list for the box's details besides the system's line (an undo's files left alone).
    const std::string& details() const { return details_; }
    void set_details(std::string details) { details_ = std::move(details); }

private:
    std::string action_;
    std::error_code reason_;
    std::filesystem::path path_;
    std::filesystem::path other_path_;
    std::string details_;
};

// A path as UTF-8 text, for messages.
std::string text_of(const std::filesystem::path& path);

// The reason given when a source was changed or replaced while its copy was being made: the
// source stays where it was, the copy is removed.
std::error_code source_changed();
// The reason given when a copy read back from its drive differs from its original.
std::error_code copy_differs();
// The reason given when a stale temporary is left because a file beside it holds its very
// bytes: a cut mid-rename on FAT may have left both names on one chain of clusters.
std::error_code shared_clusters();
// The reason given when a volume would not keep a name as it was given (EILSEQ).
std::error_code name_refused();
