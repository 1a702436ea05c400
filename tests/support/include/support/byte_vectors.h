// SPDX-License-Identifier: GPL-3.0-or-later
// Frames written out as the hex bytes that stand on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "protocol/sonar_message.h"
#include "support/hex_bytes.h"

namespace tidewell::test {

inline FrameBytes Concat(std::initializer_list<FrameBytes> parts) {
    FrameBytes all;
    for (const FrameBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A record is 50016 bytes: too big for the stack of a test thread many times over.
inline std::unique_ptr<SonarMessage> MessageOf(const FrameBytes& frame) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    return message;
}

inline constexpr std::string_view kRmcSentence =
    "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E";
inline constexpr std::string_view kGgaSentence =
    "$GPGGA,191631.000,2624.4248,N,08006.6738,W,2,08,1.1,10.6,M,-28.5,M,1.8,0000*76";

}  // namespace tidewell::test
