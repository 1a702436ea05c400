// SPDX-License-Identifier: GPL-3.0-or-later
// Where the topside program is looked for until the operator says otherwise
// (the port is the protocol's kTopsidePort), and the ports the console accepts.
#pragma once

#include <cstdint>

#include "protocol/sonar_message.h"

namespace tidewell {

inline constexpr char kDefaultAddress[] = "127.0.0.1";
// A typed port outside this range is replaced by kTopsidePort.
inline constexpr std::int32_t kLowestPort = 1600;
inline constexpr std::int32_t kHighestPort = 49000;

}  // namespace tidewell
