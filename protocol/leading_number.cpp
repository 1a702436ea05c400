// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/leading_number.h"

#include <algorithm>
#include <limits>

namespace tidewell {

// Scans once from left to right, past blanks and at most one sign, gathering digits into a 64-bit
// magnitude that is signed and narrowed only at the end.
std::int32_t LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at 2147483648 on each digit keeps the next multiplication far inside 64 bits,
        // however long the text.
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), kLimit + 1);
    }
    // The cap is one above the positive limit, so "2147483648" gives 2147483647 while
    // "-2147483648" keeps its exact value.
    const std::int64_t value = negative ? -magnitude : std::min(magnitude, kLimit);
    return static_cast<std::int32_t>(value);
}

}  // namespace tidewell
