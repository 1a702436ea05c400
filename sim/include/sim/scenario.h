// SPDX-License-Identifier: GPL-3.0-or-later
// A scenario: a timeline of events played against the console, for rehearsing
// faults and for demonstrations. A plain text file, one event a line, '#'
// starts a comment, times in seconds from the first console connection:
//
//   30  supply 19          # volts, overrides the model until 'supply auto'
//   90  silence 6          # send nothing for 6 s
//   120 fault split-payload for 20
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::sim {

enum class ScenarioAction { Supply, Bottle, Ambient, Error, Overflow, Fault, Silence, Drop };

struct ScenarioEvent {
    std::chrono::milliseconds at{0};
    int line = 0;
    ScenarioAction action = ScenarioAction::Drop;
    std::optional<double> value;                       // supply, bottle, ambient; none: 'auto'
    std::optional<std::int32_t> word;                  // error, overflow; none: 'auto'
    std::string fault;                                 // "NAME" or "NAME:PARAM"
    std::optional<std::chrono::milliseconds> lasting;  // fault ... for S, silence S
    std::string text;                                  // the event as written
};

struct ScenarioProblem {
    int line = 0;  // 0: the file as a whole
    std::string reason;
};

// The events of a scenario in file order; the first problem when there is one.
std::optional<ScenarioProblem> ParseScenario(std::string_view text,
                                             std::vector<ScenarioEvent>& events);

// Reads and parses a scenario file; a problem reads "FILE:LINE: reason".
std::optional<std::string> LoadScenario(const std::string& path,
                                        std::vector<ScenarioEvent>& events);

// The format, for --help.
std::string ScenarioHelp();

}  // namespace tidewell::sim
