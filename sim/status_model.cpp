// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/status_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// A whole number that swings by up to `swing` around `centre` with the given period.
std::int32_t Wander(double seconds, double periodSeconds, double phase, std::int32_t centre,
                    std::int32_t swing) {
    const double wave = std::sin(2.0 * std::numbers::pi * seconds / periodSeconds + phase);
    const auto step = static_cast<std::int32_t>(std::lround(wave * (swing + 0.4)));
    return centre + std::clamp(step, -swing, swing);
}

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

StatusSample SampleStatus(std::chrono::milliseconds sinceStart) {
    const double seconds = static_cast<double>(sinceStart.count()) / 1000.0;
    StatusSample sample;
    sample.supplyVolts = Wander(seconds, 37.0, 0.0, 24, 1);
    sample.bottleCelsius = Wander(seconds, 600.0, 0.0, 12, 1);
    sample.ambientCelsius = Wander(seconds, 900.0, std::numbers::pi, 18, 1);
    // Ten pings a second from a count that is already under way.
    sample.activity = 1000u + static_cast<std::uint32_t>(sinceStart.count() / 100);
    return sample;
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
