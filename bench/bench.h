#pragma once
// Fixtures and floors for the benchmark. A floor does only the system calls that a run cannot
// do without, in the simplest loop, so that operation/floor shows what the program adds.

#include <cstdint>
#include <filesystem>

namespace fs = std::filesystem;

// `count` files "IMG_20240101_0000001.jpg"... of `bytes` bytes each, directly in `folder`.
void make_flat_fixture(const fs::path& folder, std::uint64_t count, std::size_t bytes = 0);
// `count` files of `bytes` bytes (empty by default) spread over about `folders` folders two
// levels deep under `folder`.
void make_nested_fixture(const fs::path& folder, std::uint64_t count, std::uint64_t folders, std::size_t bytes = 0);

// A chain of `depth` folders "sub" below `folder`, one empty file "IMG_0000001.jpg"... in each.
void make_chain_fixture(const fs::path& folder, std::uint64_t depth);

// One listing, one mkdir per group, one rename per file.
void split_floor(const fs::path& source, const fs::path& destination, std::uint64_t size);
// The same as the `run`-th run into groups that hold the earlier runs' files under the same
// names: each file renamed straight to the name it ends with ("stem (run).ext" from the 2nd on),
// each group made when missing.
void repeated_split_floor(const fs::path& source, const fs::path& destination, std::uint64_t size, int run);
// One gathering walk, one mkdir, one rename per file, then a clean-up walk: one listing per
// folder as its emptiness test and one rmdir per emptied folder.
void mix_floor(const fs::path& source, const fs::path& destination);
// The same for any depth: every folder reached by its name from its parent's open handle, none
// by a path, all of them held open.
void deep_mix_floor(const fs::path& source, const fs::path& destination);
