// SPDX-License-Identifier: GPL-3.0-or-later
// What reached the wire and the log since a point in a test: the fake topside
// program's frames, and the newest lines of the Message Output text.
#pragma once

#include <string>
#include <vector>

#include "console_fixture.h"

namespace tidewell::test {

// Waits for `expected` (none: checks that nothing was sent or logged), then
// compares the peer's frames and the log's new lines, newest on top, above
// the text the log held before (`logBefore`).
void ExpectSent(ConsoleUnderTest& console, const std::string& logBefore,
                const std::vector<FrameBytes>& expected);

}  // namespace tidewell::test
