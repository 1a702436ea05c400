// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the operator types, read the way the console reads them: edit texts
// as bytes cut to a maximum, the port as atoi reads it, the address as inet_addr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/default_endpoint.h"
#include "protocol/leading_number.h"

class QLineEdit;

namespace tidewell {

inline constexpr std::size_t kAddressTextMax = 99;      // what the address check reads
inline constexpr std::size_t kLinkAddressTextMax = 15;  // what the link is given
inline constexpr std::size_t kPortTextMax = 5;

// The edit's text as UTF-8 bytes, cut to its first maxBytes bytes. The wire and
// the link speak bytes; a cut may split a multi-byte character, which then simply
// fails the address or number reading like any other non-digit.
std::string EditBytes(const QLineEdit* edit, std::size_t maxBytes);

// The port the link is given for a port text: outside 1600..49000 (or no digits) -> 1700.
std::int32_t PortFromText(std::string_view text);

// Whether inet_addr takes the text (it refuses 255.255.255.255, which it cannot
// tell from its own error value, and it reads "1.2.3" as 1.2.0.3).
bool AddressAccepted(const std::string& text);

}  // namespace tidewell
