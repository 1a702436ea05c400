// SPDX-License-Identifier: GPL-3.0-or-later
// The words for the protocol's numbers: the subsystems, the trigger sources and
// the clock word's time. The decoder's text and JSON and the simulator's log
// all print them from here, so they say one thing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

// "HF sidescan", "LF sidescan", "sub-bottom", "topside"; empty for a number
// that names none.
std::string_view SubsystemName(std::uint8_t subsystem);

// The trigger command's value: "internal", "external", "coupled"; empty for
// any other value.
std::string_view TriggerSourceName(std::int64_t source);

// "2023-11-14 22:13:20 UTC"
std::string UtcText(std::uint32_t secondsSince1970);

}  // namespace tidewell
