// SPDX-License-Identifier: GPL-3.0-or-later
// The layers of one captured packet taken off: the link layer, IPv4, TCP; or
// the tags of an exported-PDU record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "record/record_types.h"

namespace tidewell::record {

struct TcpSegment {
    std::uint32_t sourceAddress = 0;
    std::uint32_t destinationAddress = 0;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    std::uint8_t flags = 0;
    std::uint16_t urgentPointer = 0;
    std::uint32_t payloadLength = 0;        // as the IP header tells it
    std::span<const std::uint8_t> payload;  // what the capture holds of it, maybe less
};

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;
inline constexpr std::uint8_t kTcpUrg = 0x20;

// True for a whole-enough IPv4 TCP segment (not a fragment) on a link type read.
bool ParseTcpSegment(std::uint32_t linkType, std::span<const std::uint8_t> packet,
                     TcpSegment& segment);
bool IsReadLinkType(std::uint32_t linkType);
// True for an IPv6 packet, which is not read: it is counted, to say why a
// capture gave nothing.
bool IsIpv6Packet(std::uint32_t linkType, std::span<const std::uint8_t> packet);

struct ExportedRecord {
    std::optional<Direction> direction;
    std::span<const std::uint8_t> frame;
};

// True for an exported-PDU record naming the "tidewell" dissector.
bool ParseExportedRecord(std::span<const std::uint8_t> packet, ExportedRecord& record);

}  // namespace tidewell::record
