// The failure that ends an operation, its message, and the reasons no system call gives.
#include "operation_error.h"

namespace fs = std::filesystem;

namespace {

// The second path and its arrow appear only when `other_path` is not empty: moving a/x.jpg to
// b/x.jpg gives "cannot move 'a/x.jpg' -> 'b/x.jpg': " and then the reason's own text.
std::string describe(std::string_view action, std::error_code reason, const fs::path& path, const fs::path& other_path)
{
    std::string text = std::string(action) + " '" + text_of(path) + "'";
    if (!other_path.empty())
        text += " -> '" + text_of(other_path) + "'";
    return text + ": " + reason.message();
}

} // namespace

std::string_view step_action(FailedStep step)
{
    // There is no default case, so a compiler that checks switches over enums can point out a step
    // added without its words. A value outside the enumerators falls through to the general phrase
    // at the end.
    switch (step) {
    case FailedStep::move: return "cannot move";
    case FailedStep::make_folder: return "cannot make folder";
    case FailedStep::open_folder: return "cannot open folder";
    case FailedStep::list_folder: return "cannot list folder";
    case FailedStep::remove_folder: return "cannot remove folder";
    case FailedStep::set_folder_times: return "cannot set the permission bits and time of folder";
    case FailedStep::remove_original: return "cannot remove the original after copying it";
    case FailedStep::flush_copies: return "cannot flush the copies to the disk";
    case FailedStep::read_back_copy: return "cannot read back the copy";
    case FailedStep::read_original: return "cannot read the original";
    case FailedStep::flush_deletions: return "cannot flush the deletions to the disk";
    case FailedStep::remove_temporary: return "cannot remove a temporary left by an earlier run";
    }
    return "cannot go on";
}

// The base class is initialised before the members, so the message is built while `path` and
// `other_path` still hold their values; only afterwards are they moved from.
FolderOperationError::FolderOperationError(FailedStep step, std::error_code reason, fs::path path, fs::path other_path)
    : std::runtime_error(describe(step_action(step), reason, path, other_path)), step_(step), reason_(reason),
      path_(std::move(path)), other_path_(std::move(other_path))
{
}

std::string text_of(const fs::path& path)
{
    // In C++20 u8string() yields char8_t units, which do not convert to std::string, so they are
    // copied one by one with their values unchanged.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

namespace {

// What went wrong that no system call reported.
enum class MoveError : int { source_changed = 1, copy_differs, shared_clusters };

class MoveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "vlirn"; }
    std::string message(int code) const override
    {
        switch (static_cast<MoveError>(code)) {
        case MoveError::source_changed: return "changed while it was being moved; left where it was";
        case MoveError::copy_differs:
            return "the copy read back from the drive differs from the original; the drive may be failing or "
                   "smaller than it claims; the original was kept";
        case MoveError::shared_clusters:
            return "a file beside it has the very same bytes and may share its clusters on the drive; the drive "
                   "needs checking and repair";
        }
        return "unknown";
    }
};

// Categories compare by address and an error_code keeps only a pointer to its category, so the
// codes made here must share this one long-lived object.
const MoveCategory move_category;

// The enumerators start at 1 because an error_code of value 0 tests false and would pass for
// success.
std::error_code error_of(MoveError error) { return {static_cast<int>(error), move_category}; }

} // namespace

// Value 1 may equal a system error's number, but the category differs, so the two codes never
// compare equal.
std::error_code source_changed() { return error_of(MoveError::source_changed); }
std::error_code copy_differs() { return error_of(MoveError::copy_differs); }
std::error_code shared_clusters() { return error_of(MoveError::shared_clusters); }
