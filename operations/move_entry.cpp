// The move rule: one entry into a folder, never replacing anything, numbered when its name is taken.
#include "move_entry.h"

#include "first_steps.h"

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

namespace {

// One entry on its way into a folder: where it is, what it is, what it is given there, and how
// far its attempts have got.
struct Move {
    const Folder& from;
    const NativeName& name;
    std::uint64_t identity;
    const platform::Attributes* give;
    PendingSources& pending;
    // Remembered across attempts: once the system refused the rename (another volume), each
    // further name goes straight to the copy.
    bool copying = false;

    // One attempt to put the entry at `into`/`as`. False when the name is taken there.
    bool try_at(const Folder& into, const NativeName& as, const NativeName& asked, bool renamed);
    // Puts the entry at the first free numbered name of `base` in `into`, from number `first`
    // on; the number it took.
    unsigned long long numbered(const Folder& into, const NativeName& base, unsigned long long first);
};

bool Move::try_at(const Folder& into, const NativeName& as, const NativeName& asked, bool renamed)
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
                record->moved(from, name, into, as, identity, nullptr);
            return true;
        case Outcome::name_taken:
            return false;
        case Outcome::refused:
            // A name the volume would have changed is refused here as it would be by a copy.
            if (ec == platform::name_refused())
                throw FolderOperationError(FailedStep::move, ec, from.path() / name, into.path() / as);
            // A file in use is refused by a copy as well, or copied and then kept by its holder.
            if (ec == std::errc::device_or_resource_busy)
                throw EntryInUse(FailedStep::move, ec, from.path() / name, into.path() / as);
            copying = true;
            break;
        }
    }
    platform::Copied copy;
    const platform::ChunkDone chunk_done = [&progress](std::uint64_t bytes) {
        progress.copied(bytes);
        return !progress.stop_asked();
    };
    switch (platform::copy_no_replace(from, name, into, as, copy, ec, chunk_done, give)) {
    case Outcome::name_taken:
        return false;
    case Outcome::refused:
        if (ec == std::errc::operation_canceled)
            throw RunStopped();
        if (ec == std::errc::device_or_resource_busy)
            throw EntryInUse(FailedStep::move, ec, from.path() / name, into.path() / as);
        throw FolderOperationError(FailedStep::move, ec, from.path() / name, into.path() / as);
    case Outcome::done:
        break;
    }
    pending.add(from, name, into, as, asked, copy, renamed);
    return true;
}

unsigned long long Move::numbered(const Folder& into, const NativeName& base, unsigned long long first)
{
    std::error_code ec;
    const unsigned long long n = take_numbered(
        base, first,
        [&](const NativeName& as, std::error_code&) {
            return try_at(into, as, base, true) ? Tried::taken : Tried::in_use;
        },
        platform::name_limit(into), ec);
    if (n == 0)
        throw FolderOperationError(FailedStep::move, ec, from.path() / name, into.path() / base);
    return n;
}

void move_through(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers,
                  PendingSources& pending, std::uint64_t identity)
{
    Move move{from, name, identity, nullptr, pending};
    if (move.try_at(to, name, name, false))
        return;
    // A link to a folder counts as a taken name: following it would move the entry out of
    // the destination to wherever the link leads.
    if (platform::is_folder(to, name)) {
        std::error_code ec;
        const Folder inside = platform::open_subfolder(to, name, ec);
        if (ec)
            throw FolderOperationError(FailedStep::open_folder, ec, to.path() / name);
        if (!move.try_at(inside, name, name, true))
            throw FolderOperationError(FailedStep::move, std::make_error_code(std::errc::file_exists),
                                       from.path() / name, inside.path() / name);
        return;
    }
    unsigned long long first = 2;
    if (numbers) {
        if (const auto known = numbers->find(name); known != numbers->end())
            first = known->second;
    }
    const unsigned long long n = move.numbered(to, name, first);
    if (numbers)
        (*numbers)[name] = n + 1;
}

} // namespace

void move_entry(const Folder& from, const NativeName& name, const Folder& to, NextNumbers* numbers,
                PendingSources* pending, std::uint64_t identity)
{
    if (pending)
        return move_through(from, name, to, numbers, *pending, identity);
    PendingSources now;
    move_through(from, name, to, numbers, now, identity);
    now.settle();
}

void move_entry_as(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                   PendingSources& pending, const platform::Attributes* give)
{
    Move move{from, name, 0, give, pending};
    if (!move.try_at(to, as, as, false))
        move.numbered(to, as, 2);
}

void move_entry_numbered(const Folder& from, const NativeName& name, const Folder& to, unsigned long long first,
                         PendingSources& pending, std::uint64_t identity)
{
    Move move{from, name, identity, nullptr, pending};
    move.numbered(to, name, first);
}

void move_file(const fs::path& source_path, const fs::path& target_path)
{
    const Folder from = open_folder_or_throw(source_path.parent_path().empty() ? "." : source_path.parent_path());
    const Folder to = open_folder_or_throw(target_path.parent_path().empty() ? "." : target_path.parent_path());
    if (platform::same_folder(from, to) && source_path.filename() == target_path.filename())
        return; // already where it is going
    move_entry(from, source_path.filename().native(), to);
}
