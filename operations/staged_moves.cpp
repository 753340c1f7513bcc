// Moves copied to another volume, settled a batch at a time.
#include "staged_moves.h"

#include "numbered_names.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;
using platform::Outcome;

namespace {

// Whether the name a copy could not take is held by another entry (false, with `ec`, when it
// is not: the volume would have changed it, so the name is refused).
bool name_really_taken(const Folder& to, const NativeName& as, std::error_code& ec)
{
    std::error_code listing;
    if (platform::names_listed(to, {as}, listing)[0] == platform::Listed::absent || listing) {
        ec = listing ? listing : platform::name_refused();
        return false;
    }
    ec.clear();
    return true;
}

} // namespace

PendingSources::PendingSources(Progress& progress, RunRecord* record)
    : progress_(progress), record_(record), entry_cap_(std::min(max_entries, platform::open_file_budget())),
      entry_limit_(std::min(first_entries, entry_cap_))
{ }

PendingSources::~PendingSources()
{
    try {
        settle();
    } catch (...) {
        // a run already abandoned keeps its first failure
    }
}

platform::FolderKey PendingSources::key_of(const Folder& folder)
{
    std::error_code ec;
    const platform::FolderKey key = platform::folder_key(folder, ec);
    if (ec)
        throw FolderOperationError(FailedStep::open_folder, ec, folder.path());
    return key;
}

std::shared_ptr<Folder> PendingSources::held(const Folder& folder)
{
    std::error_code ec;
    Folder copy = platform::duplicate(folder, ec);
    if (ec)
        throw FolderOperationError(FailedStep::open_folder, ec, folder.path());
    ++folders_held_;
    return std::make_shared<Folder>(std::move(copy));
}

void PendingSources::add(const Folder& from, const NativeName& name, const Folder& to, const NativeName& as,
                         const NativeName& asked, const platform::Copied& copy, bool renamed)
{
    platform::FolderKey key;
    try {
        // Each folder is told by its key, asked once a file: the last ones met are held again.
        const platform::FolderKey from_key = key_of(from);
        if (!last_from_ || from_key != last_from_key_) {
            last_from_ = held(from);
            last_from_key_ = from_key;
        }
        key = key_of(to);
        if (!last_to_ || key != last_to_key_) {
            // A folder met before in this batch keeps its one handle, by which its copies are
            // told apart from those of other folders as the batch is settled.
            const auto known = std::find_if(destinations_.begin(), destinations_.end(),
                                            [&](const Destination& destination) { return destination.key == key; });
            if (known != destinations_.end()) {
                last_to_ = known->folder;
            } else {
                last_to_ = held(to);
                destinations_.push_back({key, last_to_});
            }
            last_to_key_ = key;
        }
        pending_.push_back({last_from_, last_to_, name, as, asked, renamed, copy});
    } catch (...) {
        // Not recorded, so settled here: the copy goes, the source stays.
        platform::Copied unrecorded = copy;
        drop(to, from, name, unrecorded, as);
        throw;
    }
    std::vector<platform::FolderKey>& folders = names_[as];
    if (std::find(folders.begin(), folders.end(), key) == folders.end())
        folders.push_back(key);
    bytes_ += copy.bytes;
    // Each waiting copy may hold its file open, and its folders: both together within the
    // budget of two a copy.
    if (pending_.size() >= entry_limit_ || bytes_ >= byte_limit_ || pending_.size() + folders_held_ >= 2 * entry_cap_)
        settle();
}

bool PendingSources::holds_name(const Folder& to, const NativeName& as) const
{
    const auto held = names_.find(as);
    if (held == names_.end())
        return false;
    std::error_code ec;
    const platform::FolderKey key = platform::folder_key(to, ec);
    return !ec && std::find(held->second.begin(), held->second.end(), key) != held->second.end();
}

void PendingSources::settle()
{
    if (pending_.empty())
        return;
    std::vector<Pending> batch = std::move(pending_);
    const std::vector<Destination> destinations = std::move(destinations_);
    const std::uint64_t bytes = bytes_;
    pending_.clear();
    names_.clear();
    destinations_.clear();
    last_to_.reset();
    last_from_.reset();
    folders_held_ = 0;
    bytes_ = 0;
    std::optional<FolderOperationError> failure;
    progress_.flushing(true);
    const auto began = std::chrono::steady_clock::now();
    flush_or_drop(batch, destinations); // the content, before any name shows it
    fit_batch(batch.size(), bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    give_names(batch, failure);
    flush_or_drop(batch, destinations); // the names, before any original goes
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
        if (std::any_of(flushed.begin(), flushed.end(),
                        [&](const Folder* done) { return platform::same_volume(*done, from); }))
            continue;
        flushed.push_back(&from);
        if (!platform::flush_after_deleting(from))
            continue;
        std::error_code ec;
        platform::flush_volume(from, ec);
        if (ec && !failure)
            failure.emplace(FailedStep::flush_deletions, ec, from.path());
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

void PendingSources::flush_or_drop(std::vector<Pending>& batch, const std::vector<Destination>& destinations)
{
    // The folders by volume: one flush a volume, made through its last folder once the others
    // have been flushed on their own where the volume asks for that.
    std::vector<std::vector<const Folder*>> volumes;
    for (const Destination& destination : destinations) {
        const Folder& folder = *destination.folder;
        const auto volume = std::find_if(volumes.begin(), volumes.end(), [&](const std::vector<const Folder*>& on) {
            return platform::same_volume(*on.front(), folder);
        });
        if (volume == volumes.end())
            volumes.push_back({&folder});
        else
            volume->push_back(&folder);
    }
    std::error_code ec;
    const Folder* failed = nullptr;
    for (const std::vector<const Folder*>& on : volumes) {
        for (const Folder* folder : on) {
            if (folder == on.back())
                platform::flush_volume(*folder, ec);
            else
                platform::flush_folder(*folder, ec);
            if (ec) {
                failed = folder;
                break;
            }
        }
        if (failed)
            break;
    }
    if (!failed)
        return;
    progress_.flushing(false);
    for (Pending& entry : batch)
        drop(entry);
    throw FolderOperationError(FailedStep::flush_copies, ec, failed->path());
}

void PendingSources::drop(const Folder& to, const Folder& from, const NativeName& name, platform::Copied& copy,
                          const NativeName& as)
{
    // An unnamed copy held open goes when it is closed; any other is looked for afterwards.
    const NativeName left = copy.named ? as : copy.temporary;
    platform::drop_copy(to, copy, as);
    if (left.empty() || !platform::has_entry(to, left))
        return;
    progress_.copy_left(from.path() / name, to.path() / left);
    if (record_)
        record_->copy_left(from, name, to, left);
}

void PendingSources::give_names(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    // The copy goes, its source stays.
    const auto refuse = [&](Pending& entry, std::error_code reason) {
        drop(entry);
        entry.copy.named = false;
        if (!failure)
            failure.emplace(FailedStep::move, reason, entry.from->path() / entry.name, entry.to->path() / entry.as);
    };
    std::error_code ec;
    // The copy takes `as`: true; false when another entry holds it (`ec` clear) or the name is
    // refused (`ec`).
    const auto take = [&](Pending& entry, const NativeName& as) {
        for (;;) {
            const Outcome outcome = platform::name_copy(*entry.to, entry.copy, as, ec);
            if (outcome != Outcome::name_taken)
                return outcome == Outcome::done;
            if (name_really_taken(*entry.to, as, ec))
                return false;
            // Said to be taken, yet the folder lists no such entry: a network drive's cache
            // may still hold a name that another computer removed there (sshfs keeps what
            // it saw for 20 s). The name is tried again as the cache runs out, a second at
            // a time, within a bound for the run and until a stop is asked.
            if (ec != platform::name_refused() || stale_waits_left_ == 0 || progress_.stop_asked())
                return false;
            --stale_waits_left_;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    };
    for (Pending& entry : batch) {
        // Another program may have made the name meanwhile: the copy takes the first free
        // numbered name of the name its move asked for.
        if (take(entry, entry.as))
            continue;
        std::error_code why = ec;
        if (!why &&
            take_numbered(
                entry.asked, 2,
                [&](const NativeName& as, std::error_code& reason) {
                    if (!take(entry, as)) {
                        reason = ec;
                        return ec ? Tried::failed : Tried::in_use;
                    }
                    entry.as = as;
                    entry.renamed = true;
                    return Tried::taken;
                },
                platform::name_limit(*entry.to), why) != 0)
            continue;
        refuse(entry, why);
    }
    // A name given is a name kept: a copy that the folder does not list under exactly its
    // name (a network share that changed it without a word) counts as refused. The folder's
    // copies lie together in the batch, and are looked for together.
    for (auto begin = batch.begin(); begin != batch.end();) {
        const auto end = std::find_if(begin, batch.end(), [&](const Pending& entry) { return entry.to != begin->to; });
        std::vector<NativeName> names;
        for (auto entry = begin; entry != end; ++entry)
            if (entry->copy.named)
                names.push_back(entry->as);
        std::error_code listing;
        const std::vector<platform::Listed> listed = platform::names_listed(*begin->to, names, listing);
        std::size_t at = 0;
        for (auto entry = begin; entry != end; ++entry) {
            if (!entry->copy.named)
                continue;
            if (listing || listed[at] != platform::Listed::exactly)
                refuse(*entry, listing ? listing : platform::name_refused());
            ++at;
        }
        begin = end;
    }
    std::erase_if(batch, [](const Pending& entry) { return !entry.copy.named; });
    // A drive may keep a name in another form than it was given (HFS+ lists a decomposed name
    // composed): a copy is known, told and recorded by the name the drive lists, which undo
    // finds it by. One the listing cannot show keeps the name it was given.
    for (auto begin = batch.begin(); begin != batch.end();) {
        const auto end = std::find_if(begin, batch.end(), [&](const Pending& entry) { return entry.to != begin->to; });
        std::vector<NativeName> names;
        for (auto entry = begin; entry != end; ++entry)
            names.push_back(entry->as);
        std::error_code listing;
        const std::vector<NativeName> kept = platform::names_kept(*begin->to, names, listing);
        for (auto entry = begin; entry != end; ++entry) {
            const NativeName& as = kept[static_cast<std::size_t>(entry - begin)];
            if (as == entry->as)
                continue;
            entry->as = as;
            entry->renamed = entry->as != entry->name;
        }
        begin = end;
    }
}

void PendingSources::read_back(std::vector<Pending>& batch, std::optional<FolderOperationError>& failure)
{
    progress_.checking(true);
    const platform::ChunkDone checked = [this](std::uint64_t bytes) {
        progress_.checked(bytes);
        return true;
    };
    // Small copies are asked of the drive a few ahead of their reading, so that their reads
    // are under way together rather than one waiting for the next; a large one reads ahead itself.
    constexpr std::uint64_t small_copy = std::uint64_t{1} << 20;
    constexpr std::size_t copies_ahead = 64;
    std::vector<bool> asked(batch.size());
    std::size_t ahead = 0;
    for (std::size_t at = 0; at < batch.size(); ++at) {
        Pending& entry = batch[at];
        for (ahead = std::max(ahead, at); ahead < batch.size() && ahead < at + copies_ahead; ++ahead)
            if (batch[ahead].copy.content && batch[ahead].copy.bytes <= small_copy)
                asked[ahead] = platform::read_ahead(*batch[ahead].to, batch[ahead].as);
        if (!entry.copy.content)
            continue;
        std::error_code ec;
        const platform::Compared compared =
            platform::same_content(*entry.from, entry.name, *entry.to, entry.as, ec, checked, asked[at]);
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
            drop(entry);
            if (!failure)
                failure.emplace(FailedStep::read_original, ec, entry.from->path() / entry.name,
                                entry.to->path() / entry.as);
            entry.from.reset();
            continue;
        }
        // Later writes may have landed on copies already read: none of the batch is trusted,
        // except the copies whose originals are gone, which are all there is of them.
        std::uint64_t kept = 0;
        for (Pending& other : batch) {
            if (!other.from)
                continue;
            if (platform::source_now(*other.from, other.name, other.copy.source, ignored) ==
                platform::SourceNow::gone) {
                ++kept;
                if (other.renamed)
                    progress_.renamed(other.from->path() / other.name, other.to->path() / other.as);
                if (record_)
                    record_->moved(*other.from, other.name, *other.to, other.as,
                                   platform::file_number_of(*other.to, other.as), &other.copy.lost);
            } else {
                drop(other);
            }
        }
        progress_.checking(false);
        progress_.moved(kept);
        throw FolderOperationError(ec ? FailedStep::read_back_copy : FailedStep::move, ec ? ec : copy_differs(),
                                   entry.from->path() / entry.name, entry.to->path() / entry.as);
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
        // One that cannot take them (its drive turned read-only) is the very file all the same:
        // its times are not worth keeping a second copy of it.
        platform::give_times(*entry->to, entry->copy, entry->as, ec);
        platform::SourceNow now = platform::source_now(*entry->from, entry->name, entry->copy.source, ec);
        if (now == platform::SourceNow::same) {
            const platform::SourceState was = entry->copy.source;
            platform::remove_source(*entry->from, entry->name, entry->copy.source, ec);
            // Other names of the same file further on in the batch saw it as it was; they see
            // the change time the deletion gave it, as the file held by itself showed it, or
            // else as each of those names shows it now.
            if (!ec && was.links > 1) {
                const bool held_shown = !entry->copy.source.same_file_as(was);
                for (auto other = entry + 1; other != batch.end(); ++other) {
                    if (!other->copy.source.same_file_as(was))
                        continue;
                    if (held_shown)
                        other->copy.source = entry->copy.source;
                    else if (const auto now = platform::other_name_now(*other->from, other->name, was))
                        other->copy.source = *now;
                }
            }
            // A source that vanished meanwhile is moved all the same: its copy is all there is.
            std::error_code ignored;
            if (!ec ||
                platform::source_now(*entry->from, entry->name, entry->copy.source, ignored) ==
                    platform::SourceNow::gone) {
                now = platform::SourceNow::gone;
                ec.clear();
            }
        }
        if (now == platform::SourceNow::gone) {
            ++moved;
            if (entry->renamed)
                progress_.renamed(source, entry->to->path() / entry->as);
            if (record_)
                record_->moved(*entry->from, entry->name, *entry->to, entry->as,
                               platform::file_number_of(*entry->to, entry->as), &entry->copy.lost);
            continue;
        }
        // The source stays as it is now, and the copy goes.
        drop(*entry);
        if (!failure && ec)
            failure.emplace(FailedStep::remove_original, ec, source, entry->to->path() / entry->as);
        else if (!failure)
            failure.emplace(FailedStep::move, source_changed(), source, entry->to->path() / entry->as);
    }
    progress_.moved(moved);
}
