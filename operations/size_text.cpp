// A size as a person reads it.
#include "size_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

std::string size_text(std::uint64_t bytes, Rounding rounding)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes);
    // The step up comes at 1023.488, just below 1024, so a value that would round to 1024 moves
    // on: 1,048,100 bytes becomes "1 MB", not "1024 KB".
    while (value >= 1024 * 0.9995 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 10, whole numbers above; never "needs 800 MB, 800 MB free" by rounding.
    const double scale = unit == 0 || value >= 10 ? 1 : 10;
    double shown = value * scale;
    // The 1e-9 keeps floating-point noise from pushing a whole step up or down by one.
    shown = rounding == Rounding::up ? std::ceil(shown - 1e-9)
        : rounding == Rounding::down ? std::floor(shown + 1e-9)
                                     : std::round(shown);
    char text[32];
    // Tenths that end in zero lose their decimal: 9.96 gives 100, shown as "10".
    const bool whole = scale == 1 || std::fmod(shown, 10) == 0;
    std::snprintf(text, sizeof text, whole ? "%.0f %s" : "%.1f %s", shown / scale, units[unit]);
    return text;
}

std::string grouped_count(std::uint64_t count)
{
    std::string digits = std::to_string(count), text;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // Counted from the right: "1099" gets its comma with three digits left.
        if (at > 0 && (digits.size() - at) % 3 == 0)
            text += ',';
        text += digits[at];
    }
    return text;
}
