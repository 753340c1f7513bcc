#pragma once
// The group size as typed into the Split page, read as a whole number. Qt's text alone: no
// widgets.

#include <QString>

#include <cstdint>
#include <optional>

// The group-size text as a whole number: blanks around it, an optional sign, decimal digits
// of any script with single underscores between them. A number past the type's range
// counts as the largest. Empty when the text is no whole number or is below 1.
std::optional<std::uint64_t> parse_group_size(const QString& text);
