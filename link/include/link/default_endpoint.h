// SPDX-License-Identifier: GPL-3.0-or-later
// Where the topside program is looked for until the operator says otherwise,
// and the ports the console accepts.
#pragma once

#include <cstdint>

namespace tidewell {

inline constexpr char kDefaultAddress[] = "127.0.0.1";
inline constexpr std::int32_t kDefaultPort = 1700;
// A typed port outside this range is replaced by kDefaultPort.
inline constexpr std::int32_t kLowestPort = 1600;
inline constexpr std::int32_t kHighestPort = 49000;

}  // namespace tidewell
