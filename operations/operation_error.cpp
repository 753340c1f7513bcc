// The failure that ends an operation, its message, and the reasons no system call gives.
#include "operation_error.h"

namespace fs = std::filesystem;

namespace {

// Builds the one-line message in the shape "action 'path' -> 'other path': reason". The arrow part
// is left out when `other_path` is empty, as it is for a step that concerns a single folder. Paths
// go through text_of, so a name that is not valid UTF-16 still gives a message instead of a second
// exception.
std::string describe(std::string_view action, std::error_code reason, const fs::path& path, const fs::path& other_path)
{
    std::string text = std::string(action) + " '" + text_of(path) + "'";
    if (!other_path.empty())
        text += " -> '" + text_of(other_path) + "'";
    return text + ": " + reason.message();
}

} // namespace

// The views returned point at string literals, so they stay valid for the whole run. A step with
// no case here falls through to the general phrase at the end.
std::string_view step_action(FailedStep step)
{
    switch (step) {
    case FailedStep::move:
        return "cannot move";
    case FailedStep::make_folder:
        return "cannot make folder";
    case FailedStep::open_folder:
        return "cannot open folder";
    case FailedStep::list_folder:
        return "cannot list folder";
    case FailedStep::remove_folder:
        return "cannot remove folder";
    case FailedStep::set_folder_times:
        return "cannot set the permission bits and time of folder";
    case FailedStep::remove_original:
        return "cannot remove the original after copying it";
    case FailedStep::flush_copies:
        return "cannot flush the copies to the disk";
    case FailedStep::read_back_copy:
        return "cannot read back the copy";
    case FailedStep::read_original:
        return "cannot read the original";
    case FailedStep::flush_deletions:
        return "cannot flush the deletions to the disk";
    case FailedStep::remove_temporary:
        return "cannot remove a temporary left by an earlier run";
    }
    return "cannot go on";
}

// The order matters: the base class is initialised before the members, so describe reads `path`
// and `other_path` while they are still whole, and only then are they moved into the fields.
FolderOperationError::FolderOperationError(FailedStep step, std::error_code reason, fs::path path, fs::path other_path)
    : std::runtime_error(describe(step_action(step), reason, path, other_path)), step_(step), reason_(reason),
      path_(std::move(path)), other_path_(std::move(other_path))
{ }

// Appends one code point as one to four bytes: the lead byte tells the length and each further
// byte carries six bits. U+20AC, for example, becomes E2 82 AC. The value is not checked, so the
// caller must pass no surrogate and nothing past U+10FFFF; text_of swaps lone surrogates out
// beforehand.
void append_utf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string text_of(const fs::path& path)
{
    if constexpr (sizeof(fs::path::value_type) == 2) {
        // UTF-16, whose names NTFS keeps even with a surrogate left unpaired: that one is shown
        // as U+FFFD, never thrown over (the program moves the file by its own name).
        const auto& name = path.native();
        std::string text;
        text.reserve(name.size());
        const auto put = [&text](char32_t c) { append_utf8(text, c); };
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char32_t c = static_cast<char16_t>(name[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && static_cast<char16_t>(name[i + 1]) >= 0xDC00 &&
                static_cast<char16_t>(name[i + 1]) <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600. The `++i` consumes the low half here, so that the loop does not meet it
                // again as an unpaired one.
                put(0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(name[++i]) - 0xDC00));
            } else {
                put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
            }
        }
        return text;
    } else {
        // u8string yields char8_t units, which do not convert to std::string implicitly, hence the
        // copy unit by unit.
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    }
}

namespace {

// What went wrong that no system call reported.
enum class MoveError : int { source_changed = 1, copy_differs, shared_clusters, drive_gone };

class MoveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "vlirn"; }
    std::string message(int code) const override
    {
        switch (static_cast<MoveError>(code)) {
        case MoveError::source_changed:
            return "changed while it was being moved; left where it was";
        case MoveError::copy_differs:
            return "the copy read back from the drive differs from the original; the drive may be failing or "
                   "smaller than it claims; the original was kept";
        case MoveError::shared_clusters:
            return "a file beside it has the very same bytes and may share its clusters on the drive; the drive "
                   "needs checking and repair";
        case MoveError::drive_gone:
            return "the drive this folder was on is no longer there (taken out?); nothing was taken back, and "
                   "the undo can be tried again once the drive is back";
        }
        return "unknown";
    }
};

// Error codes keep a pointer to their category and compare it by address, so this single object
// must serve every code made here.
const MoveCategory move_category;

// The enum starts at 1 because an error_code of value 0 tests as no error.
std::error_code error_of(MoveError error)
{
    return {static_cast<int>(error), move_category};
}

} // namespace

// The enum and its category are local to this file; other code gets these reasons, and can compare
// against them, through this function and the ones below.
std::error_code source_changed()
{
    return error_of(MoveError::source_changed);
}
std::error_code copy_differs()
{
    return error_of(MoveError::copy_differs);
}
std::error_code shared_clusters()
{
    return error_of(MoveError::shared_clusters);
}
std::error_code drive_gone()
{
    return error_of(MoveError::drive_gone);
}
