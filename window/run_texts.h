#pragma once
// The texts of a run's end besides its failure: the Stopped box and the list of renamed files.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The Stopped box's text, naming `destination` when files went there.
QString stopped_text(unsigned long long done, unsigned long long total, const std::filesystem::path& destination = {});

// Closing the main window while a run is under way asks this first, with a button for each
// answer; the title is the question's own.
QString close_question_title();
QString close_question_text();
QString stop_and_close_text();
QString go_on_text();

// The details list: "old path → new path", at most `limit` lines and then the number of the others,
// of `total` renamed in all when only the first of them were kept.
std::string renamed_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& renamed,
                         const std::filesystem::path& destination, std::size_t limit = 1000, std::uint64_t total = 0);

// The details list of copies that could not be removed: "copy (original)", at most `limit` lines.
std::string copies_left_list(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& left,
                             std::size_t limit = 1000);
