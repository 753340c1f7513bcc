// The group-size text: never crashes, never gives a size below 1, and agrees with plain
// decimal reading wherever that applies.
#include "group_size.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromUtf8(bytes);
    const std::optional<std::uint64_t> value = parse_group_size(text);
    if (value && *value < 1)
        std::abort();
    const bool plain_digits =
        !bytes.empty() && bytes.size() <= 18 && bytes.find_first_not_of("0123456789") == std::string::npos;
    if (plain_digits) {
        const std::uint64_t expected = std::stoull(bytes);
        if (expected >= 1 ? value != expected : value.has_value())
            std::abort();
    }
    // Blanks around a number never change it.
    if (value != parse_group_size(" \t" + text + "\n "))
        std::abort();
    return 0;
}
