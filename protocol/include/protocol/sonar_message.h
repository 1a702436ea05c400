// SPDX-License-Identifier: GPL-3.0-or-later
// The frame that carries every message between the console and the topside program.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/wire_bytes.h"

namespace tidewell {

// The record is kept in wire layout and copied byte for byte, so the host must
// store multi-byte fields least significant byte first, as the wire does.
static_assert(std::endian::native == std::endian::little,
              "wire layout assumes a little-endian host");

inline constexpr std::uint16_t kSonarMarker = 0x1601;
inline constexpr std::uint8_t kSonarVersion = 11;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint32_t kMaxPayloadSize = 50000;

struct SonarHeader {
    std::uint16_t marker;
    std::uint8_t version;
    std::uint8_t reserved1;
    std::uint16_t messageType;
    std::uint8_t commandType;
    std::uint8_t subsystem;
    std::uint8_t channel;
    std::uint8_t reserved2;
    std::uint8_t reserved3[2];
    std::uint32_t size;
};
static_assert(sizeof(SonarHeader) == kHeaderSize);
static_assert(offsetof(SonarHeader, messageType) == 4);
static_assert(offsetof(SonarHeader, channel) == 8);
static_assert(offsetof(SonarHeader, size) == 12);

// Every byte of payload at or beyond header.size is zero, so the first
// 16 + size bytes of the record are exactly the frame.
struct SonarMessage {
    SonarHeader header;
    std::uint8_t payload[kMaxPayloadSize];
};
static_assert(sizeof(SonarMessage) == kHeaderSize + kMaxPayloadSize);

// Subsystem numbers carried in the header.
inline constexpr std::uint8_t kSubBottom = 0;
inline constexpr std::uint8_t kLowFrequencySidescan = 20;
inline constexpr std::uint8_t kHighFrequencySidescan = 21;
inline constexpr std::uint8_t kTopsideProgram = 255;
inline constexpr std::uint8_t kNmeaInnerSubsystem = 101;

// Message types.
inline constexpr std::uint16_t kResetType = 21;
inline constexpr std::uint16_t kTimeType = 22;
inline constexpr std::uint16_t kStatusRequestType = 40;
inline constexpr std::uint16_t kPingType = 120;
inline constexpr std::uint16_t kPowerType = 121;
inline constexpr std::uint16_t kTriggerType = 125;
inline constexpr std::uint16_t kRangeType = 128;
inline constexpr std::uint16_t kCouplingType = 129;
inline constexpr std::uint16_t kStartupType = 133;
inline constexpr std::uint16_t kRecordType = 420;
inline constexpr std::uint16_t kNmeaInnerType = 2002;
inline constexpr std::uint16_t kNmeaOuterType = 2110;
// The topside program's answer to a status request. Only the simulator builds
// it; the console reads the report from whatever frame arrived last.
inline constexpr std::uint16_t kStatusReportType = 41;

// Payload offset of the value a command carries, its first word: the switch,
// the power, the trigger source, the range, the coupled subsystem, the start-up
// value or the recording switch; the clock's time word stands there too. The
// status report's words are in protocol/status_report.h.
inline constexpr std::size_t kCommandValueAt = 0;

// The TCP port of the topside program: where the console looks for it unless
// told otherwise, where the simulator listens, and how a capture's conversations
// with it are told from the rest.
inline constexpr std::uint16_t kTopsidePort = 1700;

// The exact bytes of one frame, header first.
using FrameBytes = std::vector<std::uint8_t>;

// Copies a frame (16 + size bytes, at most 50016) into a zeroed record.
// Bytes beyond the record's capacity are ignored.
void LoadMessage(std::span<const std::uint8_t> frame, SonarMessage& message);

// The first 16 + size bytes of a record whose size is within capacity.
std::span<const std::uint8_t> FrameOf(const SonarMessage& message);

// A header with the marker and version set and every other field zero, for a
// frame of this message type and payload size.
SonarHeader HeaderFor(std::uint16_t messageType, std::uint32_t size);

// Writes the header's 16 bytes in wire order into the first 16 bytes of `at`.
void PutHeader(std::span<std::uint8_t> at, const SonarHeader& header);

// The header read from the first 16 bytes; bytes past the end read as zero.
SonarHeader ReadHeader(std::span<const std::uint8_t> bytes);

}  // namespace tidewell
