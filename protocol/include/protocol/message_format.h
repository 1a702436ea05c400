// SPDX-License-Identifier: GPL-3.0-or-later
// The two text renderings of a message: the hex line of the output log and the
// sonar status report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/sonar_message.h"

namespace tidewell {

inline constexpr std::size_t kStatusTextSize = 200;

// Renders the message as its hex line into text (capacity `length` characters,
// one of them reserved for the terminating zero); on return `length` holds the
// number of characters placed. Pieces that would not fit are left out one by
// one, so a short buffer still gets every later piece that fits.
void FormatMessageHex(const SonarMessage& message, std::uint32_t frameLength, char* text,
                      std::size_t& length);

// Writes the six-number status report read from the frame's payload.
void FormatSonarStatus(char (&text)[kStatusTextSize], const SonarMessage& frame);

}  // namespace tidewell
