// The numbered names an entry takes when its own is taken, and the one loop that tries them.
#include "numbered_names.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;
using platform::Folder;
using platform::NativeName;

namespace {

// Characters are never cut in half: a name's last character is dropped whole when its last
// units form one (a valid UTF-8 sequence, or a UTF-16 surrogate pair); otherwise, in a name
// that is not valid text, one unit goes.
std::size_t last_character_length(const NativeName& text)
{
    const std::size_t size = text.size();
    if constexpr (sizeof(NativeName::value_type) == 2) {
        const auto low = [](auto u) { return u >= 0xDC00 && u <= 0xDFFF; };
        const auto high = [](auto u) { return u >= 0xD800 && u <= 0xDBFF; };
        return size >= 2 && low(text[size - 1]) && high(text[size - 2]) ? 2 : 1;
    } else {
        const auto unit = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        std::size_t tail = 0;
        while (tail < 3 && tail < size && (unit(size - 1 - tail) & 0xC0) == 0x80)
            ++tail;
        if (tail == 0 || tail == size)
            return 1;
        const unsigned char lead = unit(size - 1 - tail);
        const std::size_t expected = lead >= 0xF0 && lead <= 0xF4 ? 3
            : lead >= 0xE0 && lead <= 0xEF                        ? 2
            : lead >= 0xC2 && lead <= 0xDF                        ? 1
                                                                  : 0;
        if (expected != tail)
            return 1;
        // Some leads narrow the second byte: no overlong forms, no surrogates, nothing past U+10FFFF.
        const unsigned char second = unit(size - tail);
        const bool valid = (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second <= 0x9F) &&
            (lead != 0xF0 || second >= 0x90) && (lead != 0xF4 || second <= 0x8F);
        return valid ? tail + 1 : 1;
    }
}

void drop_last_character(NativeName& text)
{
    if (!text.empty())
        text.resize(text.size() - last_character_length(text));
}

// `text`'s length in the units `limit` counts: native units, or UTF-16 units of a UTF-8 name
// (one for each character, two for one past U+FFFF).
std::size_t units_of(const NativeName& text, const platform::NameLimit& limit)
{
    if constexpr (sizeof(NativeName::value_type) == 1) {
        if (limit.in_utf16) {
            std::size_t units = 0;
            for (const auto c : text) {
                const auto byte = static_cast<unsigned char>(c);
                units += (byte & 0xC0) != 0x80;
                units += byte >= 0xF0;
            }
            return units;
        }
    }
    return text.size();
}

} // namespace

NativeName numbered_name(const NativeName& name, unsigned long long n, const platform::NameLimit& limit)
{
    const auto dot = name.rfind('.');
    const bool has_extension = dot != NativeName::npos && dot != 0;
    NativeName stem = has_extension ? name.substr(0, dot) : name;
    NativeName extension = has_extension ? name.substr(dot) : NativeName();
    const fs::path suffix_path(" (" + std::to_string(n) + ")");
    const NativeName& suffix = suffix_path.native();
    if (units_of(suffix, limit) + units_of(extension, limit) > limit.longest) {
        // An extension this long cannot be kept whole; shorten the name as one piece.
        stem += extension;
        extension.clear();
    }
    while (!stem.empty() &&
           units_of(stem, limit) + units_of(suffix, limit) + units_of(extension, limit) > limit.longest)
        drop_last_character(stem);
    return stem + suffix + extension;
}

namespace {

// The numbers the loop offers from `first` on, and so the only place its bound is stated.
bool within_reach(unsigned long long first, unsigned long long n)
{
    return n - first < most_numbers;
}

} // namespace

unsigned long long take_numbered(const NativeName& base, unsigned long long first, const TakeName& take,
                                 const platform::NameLimit& limit, std::error_code& ec)
{
    ec.clear();
    first = std::max(first, 2ULL);
    for (unsigned long long n = first; within_reach(first, n); ++n) {
        switch (take(numbered_name(base, n, limit), ec)) {
        case Tried::taken:
            return n;
        case Tried::failed:
            return 0;
        case Tried::in_use:
            break;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return 0;
}

namespace {

// The name `listed` is numbered_name(base, n) of, and n; n 0 when it is no numbered name:
// "stem (n).ext" (the extension from its last dot, if not at its start), n from 2 written as
// numbered_name writes it. A name that fits on the drive as it is was not shortened.
unsigned long long number_in(const NativeName& listed, NativeName& base)
{
    const auto dot = listed.rfind('.');
    const std::size_t end = dot != NativeName::npos && dot != 0 ? dot : listed.size();
    if (end < 5 || listed[end - 1] != ')')
        return 0;
    std::size_t open = end - 1;
    unsigned long long n = 0, scale = 1;
    while (open > 0 && listed[open - 1] >= '0' && listed[open - 1] <= '9') {
        if (end - open > 18)
            return 0;
        --open;
        n += static_cast<unsigned long long>(listed[open] - '0') * scale;
        scale *= 10;
    }
    // Digits, no leading zero, after " (" and a stem of at least one unit.
    if (open == end - 1 || listed[open] == '0' || n < 2 || open < 3 || listed[open - 1] != '(' ||
        listed[open - 2] != ' ')
        return 0;
    base.assign(listed, 0, open - 2);
    base.append(listed, end, NativeName::npos);
    return n;
}

} // namespace

std::vector<unsigned long long> numbers_free_in(const Folder& to, const std::vector<NativeName>& names)
{
    std::vector<platform::Entry> listing;
    std::error_code ec;
    platform::list_folder(to, listing, ec);
    if (ec)
        return std::vector<unsigned long long>(names.size(), 0);
    return numbers_free_in(listing, names);
}

std::vector<unsigned long long> numbers_free_in(const std::vector<platform::Entry>& listing,
                                                const std::vector<NativeName>& names)
{
    // The numbers taken of each of `names` that the folder holds, not as a folder (a folder of
    // that name takes the entry inside it; a link to one is only a name taken).
    std::unordered_map<NativeName, std::vector<unsigned long long>> taken;
    for (const NativeName& name : names)
        taken.try_emplace(name);
    std::unordered_set<NativeName> held;
    NativeName base;
    for (const platform::Entry& entry : listing) {
        if (const auto plain = taken.find(entry.name); plain != taken.end()) {
            if (entry.kind != platform::Kind::folder || entry.is_link)
                held.insert(entry.name);
        }
        if (const unsigned long long n = number_in(entry.name, base); n != 0) {
            if (const auto numbered = taken.find(base); numbered != taken.end())
                numbered->second.push_back(n);
        }
    }
    std::vector<unsigned long long> numbers;
    numbers.reserve(names.size());
    for (const NativeName& name : names) {
        numbers.push_back(0);
        if (!held.contains(name))
            continue;
        std::vector<unsigned long long>& in_use = taken[name];
        std::sort(in_use.begin(), in_use.end());
        unsigned long long n = 2;
        for (const unsigned long long number : in_use) {
            if (number == n)
                ++n;
            else if (number > n)
                break;
        }
        if (within_reach(2, n))
            numbers.back() = n;
    }
    return numbers;
}
