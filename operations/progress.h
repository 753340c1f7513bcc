#pragma once
// How a run reports how far it is, and learns that the user wants it to stop. The window
// shows it; the headless driver passes no_progress(). Calls come from the thread the run is
// on, as often as things happen: whoever shows them decides how often to look.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

class Progress {
public:
    virtual ~Progress() = default;
    // Mix's gathering: `found` entries so far; the total is not known yet.
    virtual void found(std::uint64_t) { }
    // The totals: entries to move, and the bytes to copy when they go to another volume (0
    // when they are renamed).
    virtual void begin(std::uint64_t, std::uint64_t) { }
    // The name of the entry now under way, in the system's own form (converted only by a
    // reader that shows it).
    virtual void entry(const std::filesystem::path::string_type&) { }
    // `count` more entries moved: their sources are gone.
    virtual void moved(std::uint64_t) { }
    // `count` more bytes copied inside a copy.
    virtual void copied(std::uint64_t) { }
    // The copies of a batch are being written out to the drive (`under_way`), or that is
    // done: on a slow drive this is where a run waits longest.
    virtual void flushing(bool) { }
    // The copies of a batch are being read back from the drive and compared with their
    // originals (`under_way`), or that is done. Each copied byte is read back once.
    virtual void checking(bool) { }
    // `count` more bytes read back and compared.
    virtual void checked(std::uint64_t) { }
    // The run waits a few seconds for `file`, which another program holds for a moment without
    // sharing it (`under_way`), or that wait is over.
    virtual void waiting(const std::filesystem::path&, bool) { }
    virtual bool stop_asked() { return false; }
    // An entry whose move finished under another name than its own (its name was taken), or
    // inside a folder of its own name: where it was and where it is now.
    virtual void renamed(const std::filesystem::path&, const std::filesystem::path&) { }
    // A copy whose original stays, yet which its drive would not let go (a drive turned
    // read-only): the file is in both places, the original and the copy left.
    virtual void copy_left(const std::filesystem::path&, const std::filesystem::path&) { }
};

Progress& no_progress();

// A run ended at a safe point because the user asked it to stop. What was moved stays moved;
// nothing later runs.
class RunStopped : public std::runtime_error {
public:
    RunStopped() : std::runtime_error("stopped at the user's request") { }
};

// Throws RunStopped when a stop was asked.
inline void stop_if_asked(Progress& progress)
{
    if (progress.stop_asked())
        throw RunStopped();
}
