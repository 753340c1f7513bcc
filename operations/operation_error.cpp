// The failure that ends an operation, its message, and the reasons no system call gives.
#include "operation_error.h"

namespace fs = std::filesystem;

namespace {

std::string describe(const std::string& action, std::error_code reason, const fs::path& path,
                     const fs::path& other_path)
{
    std::string text = action + " '" + text_of(path) + "'";
    if (!other_path.empty())
        text += " -> '" + text_of(other_path) + "'";
    return text + ": " + reason.message();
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
