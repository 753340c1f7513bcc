#include "operation_support.h"

#include <algorithm>
#include <optional>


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

// What went wrong that no system call reported.
class MoveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "vlirn"; }
    std::string message(int code) const override
    {
        return code == 1 ? "changed while it was being moved; left where it was"
                         : "the copy read back from the drive differs from the original; the drive may be failing or "
                           "smaller than it claims; the original was kept";
    }
};

const MoveCategory move_category;

} // namespace

std::error_code source_changed() { return {1, move_category}; }
std::error_code copy_differs() { return {2, move_category}; }

PendingSources::PendingSources(Progress& progress)
    : progress_(progress), entry_limit_(std::min(max_entries, platform::open_file_budget()))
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
    if (pending_.size() >= entry_limit_ || bytes_ >= max_bytes)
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
    pending_.clear();
    names_.clear();
    bytes_ = 0;
    std::optional<FolderOperationError> failure;
    flush_or_drop(batch); // the content, before any name shows it
    give_names(batch, failure);
    flush_or_drop(batch); // the names, before any original goes
    read_back(batch);
    delete_sources(batch, failure);
    if (failure)
        throw *failure;
}

void PendingSources::flush_or_drop(std::vector<Pending>& batch)
{
    std::error_code ec;
    platform::flush_volume(*to_, ec);
    if (!ec)
        return;
    for (Pending& entry : batch)
        platform::drop_copy(*to_, entry.copy, entry.as);
    throw FolderOperationError("cannot flush the copies to the disk", ec, to_->path());
}

void PendingSources::give_names(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    const std::size_t limit = platform::max_name_length();
    std::error_code ec;
    for (Pending& entry : batch) {
        // Another program may have made the name meanwhile: the copy takes the next free one.
        Outcome outcome = platform::name_copy(*to_, entry.copy, entry.as, ec);
        for (unsigned long long n = 2; outcome == Outcome::name_taken; ++n) {
            entry.as = numbered_name(entry.name, n, limit);
            entry.renamed = true;
            outcome = platform::name_copy(*to_, entry.copy, entry.as, ec);
        }
        if (outcome == Outcome::refused) {
            platform::drop_copy(*to_, entry.copy, entry.as);
            if (!failure)
                failure.emplace("cannot move", ec, entry.from->path() / entry.name, to_->path() / entry.as);
        }
    }
    std::erase_if(batch, [](const Pending& entry) { return !entry.copy.named; });
}

void PendingSources::read_back(std::vector<Pending>& batch)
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
        if (platform::same_content(*entry.from, entry.name, *to_, entry.as, ec, checked))
            continue;
        // An original changed or deleted meanwhile is no fault of the drive's: deleting the
        // sources looks at it.
        std::error_code ignored;
        if (!ec && platform::source_now(*entry.from, entry.name, entry.copy.source, ignored) != platform::SourceNow::same)
            continue;
        // Later writes may have landed on copies already read: none of the batch is trusted.
        for (Pending& other : batch)
            platform::drop_copy(*to_, other.copy, other.as);
        progress_.checking(false);
        throw FolderOperationError(ec ? "cannot read back the copy" : "cannot move", ec ? ec : copy_differs(),
                                   entry.from->path() / entry.name, to_->path() / entry.as);
    }
    progress_.checking(false);
}

void PendingSources::delete_sources(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    std::uint64_t moved = 0;
    for (Pending& entry : batch) {
        const fs::path source = entry.from->path() / entry.name;
        std::error_code ec;
        platform::SourceNow now = platform::source_now(*entry.from, entry.name, entry.copy.source, ec);
        if (now == platform::SourceNow::same) {
            platform::remove_entry(*entry.from, entry.name, ec);
            // A source that vanished meanwhile is moved all the same: its copy is all there is.
            std::error_code ignored;
            if (!ec || platform::source_now(*entry.from, entry.name, entry.copy.source, ignored) == platform::SourceNow::gone) {
                now = platform::SourceNow::gone;
                ec.clear();
            }
        }
        if (now == platform::SourceNow::gone) {
            ++moved;
            if (entry.renamed)
                progress_.renamed(source, to_->path() / entry.as);
            continue;
        }
        // The source stays as it is now, and the copy goes.
        platform::drop_copy(*to_, entry.copy, entry.as);
        if (!failure && ec)
            failure.emplace("cannot remove the original after copying it", ec, source, to_->path() / entry.as);
        else if (!failure)
            failure.emplace("cannot move", source_changed(), source, to_->path() / entry.as);
    }
    progress_.moved(moved);
}

namespace {

// One attempt to put the entry at `into`/`as`. False when the name is taken there.
// `copying` is remembered across attempts: once the system refused the rename (another
// volume), each further name goes straight to the copy.
bool try_move(const Folder& from, const NativeName& name, const Folder& into, const NativeName& as, bool& copying,
              PendingSources& pending, bool renamed)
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
            return true;
        case Outcome::name_taken: return false;
        case Outcome::refused: copying = true; break;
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
                PendingSources& pending)
{
    bool copying = false;
    if (try_move(from, name, to, name, copying, pending, false))
        return;
    // A link to a folder counts as a taken name: following it would move the entry out of
    // the destination to wherever the link leads.
    if (platform::is_folder(to, name)) {
        std::error_code ec;
        const Folder inside = platform::open_subfolder(to, name, ec);
        if (ec)
            throw FolderOperationError("cannot open folder", ec, to.path() / name);
        if (!try_move(from, name, inside, name, copying, pending, true))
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
    while (!try_move(from, name, to, numbered_name(name, n, limit), copying, pending, true))
        ++n;
    if (numbers)
        (*numbers)[name] = n + 1;
}

} // namespace

void move_entry(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers,
                PendingSources* pending)
{
    if (pending)
        return move_entry(from, name, to, numbers, *pending);
    PendingSources now;
    move_entry(from, name, to, numbers, now);
    now.settle();
}

void move_file(const fs::path& source_path, const fs::path& target_path)
{
    const Folder from = open_folder_or_throw(source_path.parent_path().empty() ? "." : source_path.parent_path());
    const Folder to = open_folder_or_throw(target_path.parent_path().empty() ? "." : target_path.parent_path());
    if (platform::same_folder(from, to) && source_path.filename() == target_path.filename())
        return; // already where it is going
    move_entry(from, source_path.filename().native(), to);
}
