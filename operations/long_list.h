#pragma once
// A list for a box's details: its first lines as they come, then how many more there were.

#include <cstddef>
#include <functional>
#include <string>

class LongList {
public:
    static constexpr std::size_t at_most = 1000;
    explicit LongList(std::size_t limit = at_most) : limit_(limit) { }

    // Counts `line`, which is kept when it is among the first `limit`.
    void add(const std::string& line);
    // Counts `more` lines past the limit that are never written out.
    void add_unwritten(std::size_t more) { count_ += more; }
    std::size_t count() const { return count_; }

    // The lines kept, then "… และอีก N <unit>" for the others (`number` writes N), without a
    // newline at the end; empty when nothing was added.
    std::string text(const std::function<std::string(std::size_t)>& number, const std::string& unit = "ไฟล์") const;

private:
    std::size_t limit_;
    std::size_t count_ = 0;
    std::string lines_;
};
