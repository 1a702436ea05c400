// SPDX-License-Identifier: GPL-3.0-or-later
// pcapng blocks written whole into a buffer (little-endian sections), and the
// exported-PDU packet data of the console's records. The session recorder
// writes with them; tests and the bench make captures with them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record/record_types.h"

namespace tidewell::record::pcapng {

inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceBlock = 1;
inline constexpr std::uint32_t kObsoletePacketBlock = 2;
inline constexpr std::uint32_t kSimplePacketBlock = 3;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

inline constexpr std::uint16_t kOptionEnd = 0;
inline constexpr std::uint16_t kOptionComment = 1;
inline constexpr std::uint16_t kOptionPacketFlags = 2;     // in a packet block
inline constexpr std::uint16_t kOptionApplication = 4;     // in a section header
inline constexpr std::uint16_t kOptionTimeResolution = 9;  // in an interface block
inline constexpr std::uint16_t kOptionTimeOffset = 14;     // in an interface block
// The direction bits of a packet's flags word.
inline constexpr std::uint32_t kFlagInbound = 1;
inline constexpr std::uint32_t kFlagOutbound = 2;

// Link types.
inline constexpr std::uint16_t kLinkEthernet = 1;
inline constexpr std::uint16_t kLinkRaw = 101;
inline constexpr std::uint16_t kLinkLinuxCooked = 113;
inline constexpr std::uint16_t kLinkIpv4 = 228;
inline constexpr std::uint16_t kLinkUpperPdu = 252;
inline constexpr std::uint16_t kLinkLinuxCooked2 = 276;

// Exported-PDU tags (big-endian type and length, then the value).
inline constexpr std::uint16_t kTagEnd = 0;
inline constexpr std::uint16_t kTagDissectorName = 12;
inline constexpr std::uint16_t kTagDirection = 35;
// The direction tag's values, as the console saw them.
inline constexpr std::uint32_t kDirectionSent = 0;
inline constexpr std::uint32_t kDirectionReceived = 1;

void AppendSectionHeader(std::string& out, std::string_view application);
// An interface's time stamps: microseconds from 1970 unless told otherwise.
struct InterfaceTimes {
    std::optional<std::uint8_t> resolution = std::nullopt;     // if_tsresol
    std::optional<std::int64_t> offsetSeconds = std::nullopt;  // if_tsoffset
};
void AppendInterface(std::string& out, std::uint16_t linkType, std::uint32_t snapLength = 0,
                     const InterfaceTimes& times = {});

struct PacketOptions {
    std::string_view comment;  // none when empty
    std::uint32_t flags = 0;   // none when 0
};
void AppendEnhancedPacket(std::string& out, std::uint32_t interface, std::int64_t timeUs,
                          std::span<const std::uint8_t> data, std::uint32_t originalLength,
                          const PacketOptions& options = {});
// The same with the time stamp in the interface's own units, as written.
void AppendEnhancedPacketUnits(std::string& out, std::uint32_t interface, std::uint64_t units,
                               std::span<const std::uint8_t> data, std::uint32_t originalLength,
                               const PacketOptions& options = {});

// The packet data of one record: tags naming the "tidewell" dissector and the
// direction (none for a note's record), then the frame (empty for a note's).
std::string ExportedPdu(std::optional<Direction> direction, std::span<const std::uint8_t> frame);

// A console frame's whole packet block, as AppendEnhancedPacket writes it on
// interface 0 with ExportedPdu(direction, frame) and the direction's flag,
// written straight into the caller's buffer with no buffer of its own: the
// recorder's path for every frame. PutFramePacket fills exactly
// FramePacketLength(frame.size()) bytes of `block`.
std::size_t FramePacketLength(std::size_t frameLength);
void PutFramePacket(std::span<std::uint8_t> block, Direction direction, std::int64_t timeUs,
                    std::span<const std::uint8_t> frame);
void AppendFramePacket(std::string& out, Direction direction, std::int64_t timeUs,
                       std::span<const std::uint8_t> frame);

}  // namespace tidewell::record::pcapng
