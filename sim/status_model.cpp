// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/status_model.h"

#include <algorithm>

namespace tidewell::sim {

void PutWord(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutHeader(std::uint8_t* at, std::uint16_t messageType, std::uint32_t size) {
    std::fill(at, at + kHeaderSize, std::uint8_t{0});
    at[0] = static_cast<std::uint8_t>(kSonarMarker & 0xFF);
    at[1] = static_cast<std::uint8_t>(kSonarMarker >> 8);
    at[2] = kSonarVersion;
    at[4] = static_cast<std::uint8_t>(messageType & 0xFF);
    at[5] = static_cast<std::uint8_t>(messageType >> 8);
    PutWord(at + 12, size);
}

FrameBytes BuildStatusReport(const StatusSample& sample, std::uint32_t payloadSize) {
    payloadSize = std::clamp<std::uint32_t>(payloadSize, kReportWordsEnd, kMaxPayloadSize);
    FrameBytes frame(kHeaderSize + payloadSize, 0);
    PutHeader(frame.data(), kStatusReportType, payloadSize);
    std::uint8_t* payload = frame.data() + kHeaderSize;
    PutWord(payload + kReportOverflowAt, static_cast<std::uint32_t>(sample.overflow));
    PutWord(payload + kReportErrorAt, static_cast<std::uint32_t>(sample.error));
    PutWord(payload + kReportActivityAt, sample.activity);
    PutWord(payload + kReportBottleAt, static_cast<std::uint32_t>(sample.bottleCelsius));
    PutWord(payload + kReportAmbientAt, static_cast<std::uint32_t>(sample.ambientCelsius));
    PutWord(payload + kReportPowerAt, static_cast<std::uint32_t>(sample.supplyVolts));
    return frame;
}

}  // namespace tidewell::sim
