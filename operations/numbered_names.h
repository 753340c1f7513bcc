#pragma once
// The numbered names an entry takes when its own is taken: "stem (2).ext", "stem (3).ext", ...
// made, read back from a folder's listing, and the one loop that tries them.

#include "platform.h"

#include <functional>
#include <system_error>
#include <unordered_map>
#include <vector>

// How many numbered names one entry tries before its move fails ("exists"): a volume that
// calls every name taken ends the run rather than spinning.
constexpr unsigned long long most_numbers = 10'000;

// `name` with " (n)" put before its extension, shortened at a character boundary to fit
// `limit`, in the units it counts.
platform::NativeName numbered_name(const platform::NativeName& name, unsigned long long n,
                                   const platform::NameLimit& limit);

// The one numbering loop: `base`'s numbered names, n from `first` (2 at least) on, most_numbers
// of them at most, each within `limit` (the folder's, platform::name_limit), are offered to
// `take` until it takes one. The number taken; 0 when none was:
// `ec` then holds the reason `take` gave when it failed, or "exists" when every name offered
// was in use.
enum class Tried : unsigned char { taken, in_use, failed };
using TakeName = std::function<Tried(const platform::NativeName& as, std::error_code& ec)>;
unsigned long long take_numbered(const platform::NativeName& base, unsigned long long first, const TakeName& take,
                                 const platform::NameLimit& limit, std::error_code& ec);

// For one target folder, the number to try first for each name.
using NextNumbers = std::unordered_map<platform::NativeName, unsigned long long>;

// What the listing of a folder that holds names already (a group folder of an earlier run)
// tells of `names` going into it: for each, in order, the first number whose name the folder
// does not hold where it holds the name itself, not as a folder, and the loop from 2 reaches
// that number; else 0. All 0 when `to` cannot be listed.
std::vector<unsigned long long> numbers_free_in(const platform::Folder& to,
                                                const std::vector<platform::NativeName>& names);
// The same from the folder's listing, made already.
std::vector<unsigned long long> numbers_free_in(const std::vector<platform::Entry>& listing,
                                                const std::vector<platform::NativeName>& names);
