// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/address_text.h"

#include <arpa/inet.h>

#include <QLineEdit>

namespace tidewell {

// The cap counts UTF-8 bytes, not characters: with maxBytes 9, ten ASCII digits lose the last one.
std::string EditBytes(const QLineEdit* edit, std::size_t maxBytes) {
    const QByteArray bytes = edit->text().toUtf8();
    const std::size_t count = std::min(static_cast<std::size_t>(bytes.size()), maxBytes);
    return std::string(bytes.constData(), count);
}

std::int32_t PortFromText(std::string_view text) {
    const std::int32_t port = LeadingNumber(text);
    // Out-of-range numbers fall back to kTopsidePort instead of being reported.
    return port < kLowestPort || port > kHighestPort ? kTopsidePort : port;
}

bool AddressAccepted(const std::string& text) {
    // The all-ones broadcast address is refused too, since its value equals INADDR_NONE.
    return inet_addr(text.c_str()) != INADDR_NONE;
}

}  // namespace tidewell
