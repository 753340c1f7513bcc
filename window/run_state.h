#pragma once
// What a run's worker reports, read by the window's thread: counts, bytes, the drive's pace, the renamed.

#include "long_list.h"
#include "operation_error.h"
#include "progress.h"
#include "time_left.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

// The progress bar's steps.
inline constexpr int bar_steps = 1000;

// What the worker reports, read by the window's thread on its timer.
class RunState : public Progress {
public:
    RunState() : start_(std::chrono::steady_clock::now()) { }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    void found(std::uint64_t count) override { found_ = count; }
    void begin(std::uint64_t entries, std::uint64_t bytes) override
    {
        total_ = entries;
        total_bytes_ = bytes;
        begun_at_ = seconds();
        begun_ = true;
    }
    void entry(const std::filesystem::path::string_type& name) override
    {
        ++started_;
        const std::lock_guard lock(mutex_);
        current_ = name;
    }
    void moved(std::uint64_t count) override { done_ += count; }
    void copied(std::uint64_t count) override { bytes_ += count; }
    void checking(bool under_way) override
    {
        const double now = seconds();
        const std::lock_guard lock(mutex_);
        if (under_way && !checking_) {
            check_began_ = now;
        } else if (!under_way && checking_) {
            pace_.check_seconds += now - check_began_;
            pace_.checked = checked_;
            pace_.at = now;
        }
        checking_ = under_way;
    }
    void flushing(bool under_way) override
    {
        if (!under_way && flushing_) {
            // Every copy made so far is on the drive now.
            const double now = seconds();
            const std::lock_guard lock(mutex_);
            pace_.flushed = bytes_;
            pace_.write_seconds = now - begun_at_ - pace_.check_seconds;
            pace_.at = now;
        }
        flushing_ = under_way;
    }
    DrivePace pace() const
    {
        const std::lock_guard lock(mutex_);
        DrivePace now = pace_;
        now.begun = begun_at_;
        now.copied = bytes_;
        now.flushing = flushing_;
        if (checking_) {
            now.checking = checked_ - pace_.checked;
            now.checking_seconds = seconds() - check_began_;
        }
        return now;
    }
    void checked(std::uint64_t count) override { checked_ += count; }
    void waiting(const std::filesystem::path& file, bool under_way) override
    {
        const std::lock_guard lock(mutex_);
        waiting_for_ = under_way ? file.filename() : std::filesystem::path();
    }
    bool stop_asked() override { return stop_; }
    // The box lists the first renamed entries, as many as a long list writes out, and counts
    // the others: only those are kept, whatever the run renames.
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const std::lock_guard lock(mutex_);
        ++renamed_count_;
        if (renamed_.size() < LongList::at_most)
            renamed_.emplace_back(from, to);
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed_entries() const
    {
        const std::lock_guard lock(mutex_);
        return renamed_;
    }
    std::uint64_t renamed_count() const
    {
        const std::lock_guard lock(mutex_);
        return renamed_count_;
    }

    void copy_left(const std::filesystem::path& original, const std::filesystem::path& copy) override
    {
        const std::lock_guard lock(mutex_);
        left_.emplace_back(original, copy);
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies_left() const
    {
        const std::lock_guard lock(mutex_);
        return left_;
    }

    void ask_stop() { stop_ = true; }
    bool stopping() const { return stop_; }
    bool flushing() const { return flushing_; }
    bool by_bytes() const { return total_bytes_ != 0; }
    // The work done and the whole, as the bar counts them: each byte copied, then read back,
    // when the run copies; entries when it renames.
    std::uint64_t work_done() const
    {
        return total_bytes_ ? std::min(bytes_.load() + checked_.load(), work_total()) : done_.load();
    }
    std::uint64_t work_total() const { return total_bytes_ ? 2 * total_bytes_.load() : total_.load(); }
    std::uint64_t total_bytes() const { return total_bytes_; }
    double begun_seconds() const { return begun_at_; }
    bool begun() const { return begun_; }
    std::uint64_t found_count() const { return found_; }
    std::uint64_t done() const { return done_; }
    // For the progress window: entries placed at their new place, whose originals may still
    // wait for the flush of their batch.
    std::uint64_t placed() const { return std::max(done_.load(), started_ ? started_ - 1 : 0); }
    // The progress window's count, which tells the bar's story: entries whose move is over when
    // the run copies (their copies on the drive, checked and named, the originals gone: what a
    // stop's box counts, while copies in memory wait for a slow drive), those placed when it
    // renames.
    std::uint64_t counted() const { return total_bytes_ ? done_.load() : placed(); }
    std::uint64_t total() const { return begun_ ? total_.load() : found_.load(); }
    bool checking() const { return checking_; }
    // Of bar_steps: by bytes when the run copies (each byte copied, then read back), by
    // entries when it renames.
    int fraction() const
    {
        const std::uint64_t whole = work_total();
        return whole ? static_cast<int>(work_done() * bar_steps / whole) : 0;
    }
    // The name of the file another program holds, while the run waits for it; empty otherwise.
    QString waiting_for() const
    {
        const std::lock_guard lock(mutex_);
        return waiting_for_.empty() ? QString() : QString::fromStdString(text_of(waiting_for_));
    }
    QString current() const
    {
        const std::lock_guard lock(mutex_);
        return QString::fromStdString(text_of(std::filesystem::path(current_)));
    }

private:
    std::atomic<std::uint64_t> found_{0}, total_{0}, total_bytes_{0}, done_{0}, bytes_{0}, checked_{0}, started_{0};
    const std::chrono::steady_clock::time_point start_;
    std::atomic<double> begun_at_{0};
    double check_began_ = 0;
    DrivePace pace_;
    std::atomic<bool> begun_{false}, stop_{false}, checking_{false}, flushing_{false};
    mutable std::mutex mutex_;
    std::filesystem::path::string_type current_;
    std::filesystem::path waiting_for_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed_, left_;
    std::uint64_t renamed_count_ = 0;
};
