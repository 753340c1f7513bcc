#pragma once
// Real folders for the tests: a temporary folder that removes itself, files with given
// bytes, a record of the boxes shown, and probes for what this machine can do.

#include "operation_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fs = std::filesystem;

class TempDir {
public:
    explicit TempDir(const fs::path& under = fs::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

void make_file(const fs::path& path, const std::string& bytes = "x");
std::string read_file(const fs::path& path);
// Names directly in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder);
// Every non-folder below `folder`, as paths relative to it, sorted.
std::vector<std::string> files_below(const fs::path& folder);
// The contents of every regular file below `folder`, sorted.
std::vector<std::string> contents_below(const fs::path& folder);

// What a tree holds, as a multiset: a file by its content, a link by its text, other entries
// by their kind. Where things are is left out; what matters is that each is still there once.
std::multiset<std::string> inventory(const fs::path& root);
// The same with where each thing is, for the parts of a fixture that must not change at all.
std::map<std::string, std::string> snapshot(const fs::path& root);

struct Box {
    std::string kind; // "error" or "info"
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& box);

class RecordingBoxes : public MessageBoxes {
public:
    void error_box(const std::string& title, const std::string& text) override { shown.push_back({"error", title, text}); }
    void info_box(const std::string& title, const std::string& text) override { shown.push_back({"info", title, text}); }
    std::vector<Box> shown;
};

// A folder on another file system than the temporary folder, or empty (with the reason in
// `why`) when this machine has none that the tests may write to.
std::optional<fs::path> second_volume(std::string& why);

// While it lives, file access is checked as an ordinary user rather than as root, so that
// permission bits refuse what they say. Tests that need it skip when the process is not root
// and cannot switch (an ordinary user is refused by the bits anyway).
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    static uid_t uid();

private:
    bool switched_ = false;
};
// Hands `path` to the ordinary user, so it may change it while the test runs as that user.
void give_to_ordinary_user(const fs::path& path);
