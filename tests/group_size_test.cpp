/*
 * Runs a table of texts through parse_group_size, pairing each with the number it must give, or
 * with {}, an empty optional, where the text must be refused.
 */
#include "window_test_support.h"

namespace {

TEST(GroupSize, ConvertsWholeNumbersInAnyScript)
{
    // Thirty nines exceed 64 bits and must clamp to this value, not wrap or be refused.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const std::pair<QString, std::optional<std::uint64_t>> cases[] = {
        {"50", 50},
        {" 50 ", 50},
        {"5_0", 50},
        {"๕๐", 50},
        {"５０", 50},
        {"+050", 50},
        {"\t50\n", 50},
        {"1", 1},
        {QString(30, '9'), largest},
        {"18446744073709551615", largest},
        {"5__0", {}},
        {"_50", {}},
        {"50_", {}},
        {"5 0", {}},
        {"5.0", {}},
        {"", {}},
        {"   ", {}},
        {"²", {}},
        {"abc", {}},
        {"0", {}},
        {"-5", {}},
        {"+", {}},
        {"-0", {}},
        {"+-5", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_group_size(text), expected) << "'" << text.toStdString() << "'";
}

} // namespace
