// The group size as typed into the Split page, read as a whole number.
#include "group_size.h"

#include <QList>
#include <QStringView>

#include <limits>

// Reads the trimmed text once, code point by code point, so digits outside UTF-16's basic plane
// count too. Anything unexpected ends it with an empty result.
std::optional<std::uint64_t> parse_group_size(const QString& text)
{
    const QList<uint> units = text.trimmed().toUcs4();
    qsizetype at = 0;
    bool negative = false;
    if (at < units.size() && (units[at] == '+' || units[at] == '-')) {
        negative = units[at] == '-';
        ++at;
    }
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool any_digit = false;
    bool after_digit = false; // an underscore may only stand between two digits
    for (; at < units.size(); ++at) {
        const char32_t unit = units[at];
        if (unit == '_') {
            if (!after_digit)
                return std::nullopt;
            after_digit = false;
            continue;
        }
        if (QChar::category(unit) != QChar::Number_DecimalDigit)
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(QChar::digitValue(unit));
        // Tests before multiplying, so nothing wraps. After 1844674407370955161 a 5 still fits
        // exactly, while a 6 gives the largest value, which further digits leave unchanged.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
        any_digit = true;
        after_digit = true;
    }
    // after_digit is false after a trailing underscore, so "5_" is refused.
    if (!any_digit || !after_digit || negative || value < 1)
        return std::nullopt;
    return value;
}
