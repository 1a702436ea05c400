// SPDX-License-Identifier: GPL-3.0-or-later
// The sonar's status report: six words at fixed places in a payload. The
// console reads it from whatever frame arrived last, the history and the
// session tables keep it, the describer names it and the simulator writes it;
// all of them read and write it here, so the words stand in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/sonar_message.h"

namespace tidewell {

// Payload offsets of the six words, each a little-endian 32-bit word.
inline constexpr std::size_t kReportOverflowAt = 0;
inline constexpr std::size_t kReportErrorAt = 4;
inline constexpr std::size_t kReportActivityAt = 32;
inline constexpr std::size_t kReportBottleAt = 44;
inline constexpr std::size_t kReportAmbientAt = 48;
inline constexpr std::size_t kReportPowerAt = 52;
inline constexpr std::size_t kReportWordsEnd = 56;

// The payload size of the reports the simulator sends.
inline constexpr std::uint32_t kStatusReportSize = 64;

// The console shows the activity counter's last seven digits.
inline constexpr std::uint32_t kShownActivityModulus = 10000000;

struct StatusReport {
    std::int32_t overflow = 0;
    std::int32_t error = 0;
    std::uint32_t activity = 0;  // the whole counter
    std::int32_t bottleC = 0;    // whole degrees Celsius
    std::int32_t ambientC = 0;   // whole degrees Celsius
    std::int32_t powerV = 0;     // the supply, whole volts

    // The activity as the Sonar Status box shows it: 0 to 9999999.
    std::uint32_t ShownActivity() const { return activity % kShownActivityModulus; }
    bool operator==(const StatusReport&) const = default;
};

// The words of a payload; a word past its end reads as zero.
StatusReport ReadStatusPayload(std::span<const std::uint8_t> payload);

// The words of a frame (header, then payload), read from the payload as far as
// its size announces and the bytes reach, as a stored record holds it: a word
// beyond a short payload reads as zero, whatever the frame's type.
StatusReport ReadStatusReport(std::span<const std::uint8_t> frame);

// Writes the six words into a payload of at least kReportWordsEnd bytes and
// leaves its other bytes as they are.
void PutStatusReport(std::span<std::uint8_t> payload, const StatusReport& report);

// A whole status report frame (type kStatusReportType) carrying the report in
// a payload of payloadSize bytes, kept between kReportWordsEnd and the maximum.
FrameBytes BuildStatusReport(const StatusReport& report,
                             std::uint32_t payloadSize = kStatusReportSize);

}  // namespace tidewell
