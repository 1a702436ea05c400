// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/address_text.h"

#include <arpa/inet.h>

#include <QLineEdit>
#include <limits>

namespace tidewell {

std::string EditBytes(const QLineEdit* edit, std::size_t maxBytes) {
    const QByteArray bytes = edit->text().toUtf8();
    // The limit counts UTF-8 bytes, not characters: a letter such as é uses two of them.
    const std::size_t count = std::min(static_cast<std::size_t>(bytes.size()), maxBytes);
    return std::string(bytes.constData(), count);
}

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
        // Stops growing at 2147483648, one above the largest positive result, so that a minus sign
        // can still reach the lowest 32-bit value. Long input thus cannot overflow: 99999999999
        // gives 2147483647, and with a minus -2147483648.
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), kLimit + 1);
    }
    const std::int64_t value = negative ? -magnitude : std::min(magnitude, kLimit);
    return static_cast<std::int32_t>(value);
}

std::int32_t PortFromText(std::string_view text) {
    const std::int32_t port = LeadingNumber(text);
    // A number outside the limits gives the default port, not the nearest limit.
    return port < kLowestPort || port > kHighestPort ? kDefaultPort : port;
}

bool AddressAccepted(const std::string& text) {
    return inet_addr(text.c_str()) != INADDR_NONE;
}

}  // namespace tidewell
