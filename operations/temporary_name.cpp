// The one shape of the program's temporaries' names: how they are made, read back and recognised.
#include "temporary_name.h"

#include <string>

namespace platform {

namespace {

// Builds the names of temporaries and reads them back, with one prefix and suffix shared by the
// maker and the readers, so a change of shape must reach them all. temporary_name writes process,
// boot and random part in that order, and temporary_process parses the first two back.
// is_own_temporary also accepts names cut short, while cut_alias_shape matches short aliases by
// shape alone and leaves the question of the drive to its caller.
const std::string_view prefix_text = ".vlirn-", suffix_text = ".part";

// ASCII text as a native name.
NativeName native(std::string_view text)
{
    return NativeName(text.begin(), text.end());
}

} // namespace

bool is_own_temporary(const NativeName& name)
{
    static const NativeName prefix = native(prefix_text), suffix = native(suffix_text);
    // The strict comparison demands at least one character between prefix and suffix; what stands
    // there is not checked.
    if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
        return true;
    if (name.size() >= 13 && name.starts_with(prefix)) {
        // ".vlirn-" digits "-" hex ["-" letters and digits] ".part", cut anywhere after the
        // first digit.
        using View = std::basic_string_view<NativeName::value_type>;
        const View rest = View(name).substr(prefix.size());
        std::size_t at = 0;
        const auto skip = [&](auto accepted) {
            const std::size_t start = at;
            while (at < rest.size() && accepted(rest[at]))
                ++at;
            return at > start;
        };
        const auto digit = [](auto c) { return c >= '0' && c <= '9'; };
        const auto hex = [&](auto c) { return digit(c) || (c >= 'a' && c <= 'f'); };
        const auto letter = [&](auto c) { return digit(c) || (c >= 'a' && c <= 'z'); };
        const auto dash = [&] {
            if (at == rest.size() || rest[at] != '-')
                return false;
            ++at;
            return true;
        };
        if (skip(digit)) {
            // Each step runs only if the one before it matched, so a cut may fall anywhere:
            // ".vlirn-110-50" stops at the missing second dash with nothing left over.
            if (dash() && skip(hex) && dash())
                skip(letter);
            // What is left must begin ".part"; an empty rest does too, and so does ".pa".
            if (View(suffix).starts_with(rest.substr(at)))
                return true;
        }
    }
    return false;
}

bool cut_alias_shape(const NativeName& name)
{
    const auto upper = [](auto c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    // Zero for names under four characters keeps the unsigned subtraction from wrapping; the
    // length test then rejects them before any indexing.
    const std::size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (name.size() < 7 || name.size() > 12 || name[dot] != '.' || upper(name[dot + 1]) != 'P' ||
        upper(name[dot + 2]) != 'A' || upper(name[dot + 3]) != 'R' || upper(name[0]) != 'V' || upper(name[1]) != 'L')
        return false;
    std::size_t tilde = dot;
    // Walks back over the digits before the dot: in "VLEE04~7.PAR" it goes from 8 to 7, with the
    // tilde at 6.
    while (tilde > 2 && name[tilde - 1] >= '0' && name[tilde - 1] <= '9')
        --tilde;
    return tilde < dot && tilde > 2 && name[tilde - 1] == '~';
}

NativeName temporary_name(std::uint64_t process, std::string_view boot, std::string_view random)
{
    std::string name = std::string(prefix_text) + std::to_string(process) + "-";
    if (!boot.empty())
        name.append(boot).append("-");
    return native(name.append(random).append(suffix_text));
}

std::optional<std::uint64_t> temporary_process(const NativeName& name, std::string_view boot)
{
    const NativeName start = native(prefix_text);
    if (!name.starts_with(start))
        return std::nullopt; // an alias that a cut left on FAT
    std::size_t end = start.size();
    std::uint64_t process = 0;
    // Ten digits at most, so the number cannot overflow; an eleventh fails the dash test below.
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - start.size() < 10)
        process = process * 10 + static_cast<std::uint64_t>(name[end++] - '0');
    if (end == start.size() || end >= name.size() || name[end] != '-')
        return std::nullopt;
    // The dash after the boot's id must match too, or boot "ab" would accept "abc". An empty
    // `boot` skips the check.
    if (!boot.empty() &&
        (name.compare(end + 1, boot.size(), native(boot)) != 0 || name.size() <= end + 1 + boot.size() ||
         name[end + 1 + boot.size()] != '-'))
        return std::nullopt;
    return process;
}

} // namespace platform
