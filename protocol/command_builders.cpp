// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/command_builders.h"

#include <algorithm>

#include "protocol/leading_number.h"

namespace tidewell {
namespace {

// The header of a frame the console builds.
SonarHeader CommandHeader(std::uint16_t messageType, std::uint8_t commandType,
                          std::uint8_t subsystem, std::uint8_t channel, std::uint32_t size) {
    SonarHeader header = HeaderFor(messageType, size);
    header.commandType = commandType;
    header.subsystem = subsystem;
    header.channel = channel;
    return header;
}

// A zeroed frame of 16 + size bytes with its header set.
FrameBytes NewFrame(std::uint16_t messageType, std::uint8_t commandType, std::uint8_t subsystem,
                    std::uint8_t channel, std::uint32_t size) {
    FrameBytes frame(kHeaderSize + size, 0);
    PutHeader(frame, CommandHeader(messageType, commandType, subsystem, channel, size));
    return frame;
}

// The frames that carry a single word.
FrameBytes WordFrame(std::uint16_t messageType, std::uint8_t subsystem, std::uint8_t channel,
                     std::uint32_t word) {
    FrameBytes frame = NewFrame(messageType, 0, subsystem, channel, 4);
    PutWord(frame, kHeaderSize + kCommandValueAt, word);
    return frame;
}

}  // namespace

std::uint32_t ClockWord(std::int64_t secondsSince1970) {
    // Negative times and times past kLastClockSecond become one agreed value rather than being cut
    // to 32 bits, where they would pass for a valid but wrong time.
    if (secondsSince1970 < 0 || secondsSince1970 > kLastClockSecond) return kClockOutOfRange;
    return static_cast<std::uint32_t>(secondsSince1970);
}

std::int32_t RangeValue(std::string_view text) {
    // The edit holds at most 9 characters, so the number never exceeds 9 digits
    // and the reading itself cannot saturate; only the product wraps.
    const auto value = static_cast<std::uint32_t>(LeadingNumber(text.substr(0, 9)));
    // The product is taken unsigned because signed overflow would be undefined. A number of 25
    // gives 25000; 2147484 gives 2147484000, which is past the signed 32-bit limit and comes out
    // as -2147483296.
    return static_cast<std::int32_t>(value * 1000u);
}

FrameBytes BuildResetCommand(std::uint8_t subsystem) {
    // The header is the whole command: size 0 means no payload bytes follow it.
    return NewFrame(kResetType, 0, subsystem, 0, 0);
}

FrameBytes BuildTimeCommand(std::int64_t secondsSince1970) {
    // Eight payload bytes are announced but only the clock word is written; the others keep the
    // zero that NewFrame gave them.
    FrameBytes frame = NewFrame(kTimeType, 0, kSubBottom, 0, 8);
    PutWord(frame, kHeaderSize + kCommandValueAt, ClockWord(secondsSince1970));
    return frame;
}

FrameBytes BuildStatusRequest() {
    // All 100 payload bytes stay zero. The request differs from the other builders' frames in its
    // command type, 1 where they pass 0.
    return NewFrame(kStatusRequestType, 1, kSubBottom, 0, 100);
}

FrameBytes BuildPingCommand(std::uint8_t subsystem, bool sonarOn) {
    return WordFrame(kPingType, subsystem, 0, sonarOn ? 1u : 0u);
}

std::array<FrameBytes, 2> BuildPowerCommands(std::uint8_t subsystem, int position) {
    // position x 10000 / 100, kept as position x 100 with 32-bit wrap.
    std::uint32_t power = static_cast<std::uint32_t>(position) * 100u;
    // Channels 0 and 1 each need a frame of their own with the same word, so position 75 puts 7500
    // in both.
    return {WordFrame(kPowerType, subsystem, 0, power), WordFrame(kPowerType, subsystem, 1, power)};
}

FrameBytes BuildTriggerCommand(std::uint8_t subsystem, std::int32_t selectedIndex) {
    return WordFrame(kTriggerType, subsystem, 0, static_cast<std::uint32_t>(selectedIndex));
}

FrameBytes BuildRangeCommand(std::uint8_t subsystem, std::string_view rangeText) {
    return WordFrame(kRangeType, subsystem, 0, static_cast<std::uint32_t>(RangeValue(rangeText)));
}

FrameBytes BuildCouplingCommand(std::uint8_t subsystem, std::int32_t coupledSubsystem) {
    FrameBytes frame = NewFrame(kCouplingType, 0, subsystem, 0, 12);
    PutWord(frame, kHeaderSize + kCommandValueAt, static_cast<std::uint32_t>(coupledSubsystem));
    // This word sits at a fixed payload offset of 4; the last four of the 12 bytes stay zero.
    PutWord(frame, kHeaderSize + 4, 1);
    return frame;
}

FrameBytes BuildStartupCommand(std::uint8_t subsystem, std::int32_t value) {
    return WordFrame(kStartupType, subsystem, 0, static_cast<std::uint32_t>(value));
}

FrameBytes BuildRecordCommand(bool recordingOn) {
    return WordFrame(kRecordType, kSubBottom, 0, recordingOn ? 1u : 0u);
}

std::optional<FrameBytes> BuildNmeaCommand(std::int64_t secondsSince1970,
                                           std::string_view sentence) {
    // A sentence that is too long is refused, not shortened, so callers must be ready for an empty
    // result.
    if (sentence.size() > kMaxNmeaSentence) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(sentence.size());
    // The outer payload is a whole inner frame: 16 header bytes, 12 fixed bytes and the sentence.
    // A 40-byte sentence gives an outer size of 68, an inner size of 52 and 84 bytes in all.
    FrameBytes frame = NewFrame(kNmeaOuterType, 0, kSubBottom, 0, n + 28);
    // Both spans point into the frame's own storage, so the frame must not be resized while they
    // are in use.
    const std::span<std::uint8_t> inner = std::span(frame).subspan(kHeaderSize);
    PutHeader(inner, CommandHeader(kNmeaInnerType, 0, kNmeaInnerSubsystem, 3, n + 12));
    const std::span<std::uint8_t> innerPayload = inner.subspan(kHeaderSize);
    PutWord(innerPayload, 0, ClockWord(secondsSince1970));
    innerPayload[8] = 4;
    // The copy ends exactly at the end of the frame. No terminator is added, so a reader gets the
    // sentence's length from the inner size less 12.
    std::copy(sentence.begin(), sentence.end(), innerPayload.begin() + 12);
    return frame;
}

}  // namespace tidewell
