// SPDX-License-Identifier: GPL-3.0-or-later
// Builds every command the console sends, from plain values, as exact frame bytes.
// The console reads its controls and hands the values here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/sonar_message.h"

namespace tidewell {

// Last second that the 32-bit time word carries: 2038-01-18 23:59:59 UTC.
inline constexpr std::int64_t kLastClockSecond = 2147471999;
inline constexpr std::uint32_t kClockOutOfRange = 0xFFFFFFFFu;

// Seconds since 1970 as the clock word: FF FF FF FF once the reading no longer fits.
std::uint32_t ClockWord(std::int64_t secondsSince1970);

// The range edit's text as the range command's value: first 9 characters,
// read as atol reads them, times 1000 with 32-bit wrap.
std::int32_t RangeValue(std::string_view text);

FrameBytes BuildResetCommand(std::uint8_t subsystem);
FrameBytes BuildTimeCommand(std::int64_t secondsSince1970);
FrameBytes BuildStatusRequest();
FrameBytes BuildPingCommand(std::uint8_t subsystem, bool sonarOn);
// Two frames, channel 0 then channel 1, each carrying position x 100.
std::array<FrameBytes, 2> BuildPowerCommands(std::uint8_t subsystem, int position);
FrameBytes BuildTriggerCommand(std::uint8_t subsystem, std::int32_t selectedIndex);
FrameBytes BuildRangeCommand(std::uint8_t subsystem, std::string_view rangeText);
FrameBytes BuildCouplingCommand(std::uint8_t subsystem, std::int32_t coupledSubsystem);
FrameBytes BuildStartupCommand(std::uint8_t subsystem, std::int32_t value);
FrameBytes BuildRecordCommand(bool recordingOn);

inline constexpr std::size_t kMaxNmeaSentence = kMaxPayloadSize - 28;  // 49972
// The sentence wrapped in an inner 2002 frame inside an outer 2110 frame.
// A sentence longer than kMaxNmeaSentence cannot be carried: no frame.
std::optional<FrameBytes> BuildNmeaCommand(std::int64_t secondsSince1970,
                                           std::string_view sentence);

}  // namespace tidewell
