// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/status_model.h"

#include <algorithm>

namespace tidewell::sim {

namespace {

// Payload offsets of the status report words.
constexpr std::size_t kOverflowAt = 0;
constexpr std::size_t kErrorAt = 4;
constexpr std::size_t kActivityAt = 32;
constexpr std::size_t kBottleAt = 44;
constexpr std::size_t kAmbientAt = 48;
constexpr std::size_t kSupplyAt = 52;
constexpr std::uint32_t kReportWordsEnd = 56;

}  // namespace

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
    payloadSize = std::clamp(payloadSize, kReportWordsEnd, kMaxPayloadSize);
    FrameBytes frame(kHeaderSize + payloadSize, 0);
    PutHeader(frame.data(), kStatusReportType, payloadSize);
    std::uint8_t* payload = frame.data() + kHeaderSize;
    PutWord(payload + kOverflowAt, static_cast<std::uint32_t>(sample.overflow));
    PutWord(payload + kErrorAt, static_cast<std::uint32_t>(sample.error));
    PutWord(payload + kActivityAt, sample.activity);
    PutWord(payload + kBottleAt, static_cast<std::uint32_t>(sample.bottleCelsius));
    PutWord(payload + kAmbientAt, static_cast<std::uint32_t>(sample.ambientCelsius));
    PutWord(payload + kSupplyAt, static_cast<std::uint32_t>(sample.supplyVolts));
    return frame;
}

}  // namespace tidewell::sim
