// SPDX-License-Identifier: GPL-3.0-or-later
// Frames written out in tests as the hex bytes that stand on the wire.
#pragma once

#include <string_view>

#include "protocol/sonar_message.h"

namespace tidewell::test {

// "01 16 0B 00" -> {0x01, 0x16, 0x0B, 0x00}: two hex digits a byte, either case,
// blanks between bytes optional. Anything else throws std::invalid_argument, so
// that a mistyped vector fails its test instead of standing for other bytes.
FrameBytes Bytes(std::string_view hex);

}  // namespace tidewell::test
