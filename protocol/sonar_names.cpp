// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/sonar_names.h"

#include <chrono>
#include <cstdio>

#include "protocol/sonar_message.h"

namespace tidewell {
namespace {

// Turns numbers from the sonar protocol into text for people: subsystem numbers, trigger source
// indexes and times in seconds. The two name lookups return views of string literals, which stay
// valid for the whole run, and an empty view for a number they do not know.
struct SubsystemEntry {
    std::uint8_t number;
    std::string_view name;
};
constexpr SubsystemEntry kSubsystems[] = {
    {kSubBottom, "sub-bottom"},
    {kLowFrequencySidescan, "LF sidescan"},
    {kHighFrequencySidescan, "HF sidescan"},
    {kTopsideProgram, "topside"},
};

// In the order of the trigger list, whose index the command carries.
constexpr std::string_view kTriggerSources[] = {"internal", "external", "coupled"};

}  // namespace

std::string_view SubsystemName(std::uint8_t subsystem) {
    for (const SubsystemEntry& entry : kSubsystems) {
        if (entry.number == subsystem) return entry.name;
    }
    return {};
}

std::string_view TriggerSourceName(std::int64_t source) {
    // Both ends are tested in 64 bits before indexing, so neither a negative nor a very large
    // value reaches the array.
    if (source < 0 || source >= static_cast<std::int64_t>(std::size(kTriggerSources))) return {};
    return kTriggerSources[source];
}

std::string UtcText(std::uint32_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds when{seconds{secondsSince1970}};
    // Splitting at midnight leaves a remainder below one day for the clock part. For 86461 the day
    // is 1970-01-02 and the remaining 61 seconds print as 00:01:01.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

}  // namespace tidewell
