// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers the operator types, read as atoi reads them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tidewell {

// Leading blanks, an optional sign, digits up to the first other character; no
// digits gives 0. Saturates at the 32-bit limits instead of overflowing.
std::int32_t LeadingNumber(std::string_view text);

}  // namespace tidewell
