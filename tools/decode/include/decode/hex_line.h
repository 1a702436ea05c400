// SPDX-License-Identifier: GPL-3.0-or-later
// Reads back a hex line as the console's Message Output box shows it:
// "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/sonar_message.h"

namespace tidewell::decode {

struct HexLineResult {
    FrameBytes frame;    // the frame's bytes, when the line reads as a whole frame
    std::string error;   // empty when it does: "bad marker", "not a hex log line", ...
    std::string detail;  // what exactly is wrong, for the operator
    // The line is the start of a line that could be whole, cut before its end:
    // as the last line of a full Message Output box is.
    bool endsEarly = false;
};

// The longest line a frame can take: the header's 41 characters, " | " and the
// largest payload's hex digits.
inline constexpr std::size_t kLongestFrameLine = 41 + 3 + 2 * std::size_t{kMaxPayloadSize};

// A trailing CR, LF or blanks are ignored; hex digits may be of either case.
// The frame must pass the checks a received frame passes, and the line must
// hold exactly the payload bytes its size announces.
HexLineResult ParseHexLine(std::string_view line);

// True for a line of nothing but blanks, tabs, CR or LF: such lines are skipped.
bool IsBlankLine(std::string_view line);

}  // namespace tidewell::decode
