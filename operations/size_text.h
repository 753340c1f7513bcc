#pragma once
// A size as a person reads it.

#include <cstdint>
#include <string>

// A size as a person reads it: "800 MB", "1.2 GB" (units of 1,024); rounded up, down or to
// the nearest.
enum class Rounding : signed char { down = -1, nearest = 0, up = 1 };
std::string size_text(std::uint64_t bytes, Rounding rounding = Rounding::nearest);
// A count as the boxes say it, with thousands separators: "1,099".
std::string grouped_count(std::uint64_t count);
