// SPDX-License-Identifier: GPL-3.0-or-later
// The six status words and the status report frame that carries them.
#pragma once

#include <cstdint>

#include "protocol/sonar_message.h"

namespace tidewell::sim {

// Payload of an ordinary status report; the status words need the first 56 bytes.
inline constexpr std::uint32_t kStatusReportSize = 64;

struct StatusSample {
    std::int32_t overflow = 0;
    std::int32_t error = 0;
    std::uint32_t activity = 0;
    std::int32_t bottleCelsius = 0;
    std::int32_t ambientCelsius = 0;
    std::int32_t supplyVolts = 0;
};

// A status report frame (type kStatusReportType) carrying the sample in the
// report layout; payloadSize may be anything from 56 to kMaxPayloadSize.
FrameBytes BuildStatusReport(const StatusSample& sample,
                             std::uint32_t payloadSize = kStatusReportSize);
// The words of a report frame; those past its end read as 0.
StatusSample ReadStatusReport(std::span<const std::uint8_t> frame);

}  // namespace tidewell::sim
