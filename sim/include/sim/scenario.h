// SPDX-License-Identifier: GPL-3.0-or-later
// A scenario: a timeline of events played against the console, and rules that
// react to what the console sends, for rehearsing faults and for drills. A
// plain text file, one event or rule a line, '#' starts a comment, times in
// seconds from the console's first status request:
//
//   30  supply 19          # volts, overrides the model until 'supply auto'
//   90  silence 6          # send nothing for 6 s
//   120 fault split-payload for 20
//   when reset 0 once then supply ramp 24 over 5
//
// The instructor types the same events, without their time, on the
// simulator's standard input; those lines are read here too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::sim {

enum class ScenarioAction {
    Supply,
    Bottle,
    Ambient,
    Error,
    Overflow,
    Fault,
    FaultOff,
    Silence,
    Drop
};

struct ScenarioEvent {
    std::chrono::milliseconds at{0};  // of the timeline; unscaled
    int line = 0;
    ScenarioAction action = ScenarioAction::Drop;
    std::optional<double> value;                       // supply, bottle, ambient; none: 'auto'
    std::optional<std::chrono::milliseconds> ramp;     // supply ramp V over S, ...
    std::optional<std::int32_t> word;                  // error, overflow; none: 'auto'
    std::string fault;                                 // "NAME" or "NAME:PARAM"; fault off: NAME
    std::optional<std::chrono::milliseconds> lasting;  // fault ... for S, silence S
    std::string text;                                  // the event as written
};

// A command the console sends, as a rule names it: the message type and the
// values that must match; a value left out matches any.
struct CommandPattern {
    std::uint16_t type = 0;
    std::optional<std::uint8_t> subsystem;
    std::optional<std::uint8_t> channel;
    std::optional<std::int32_t> word;  // the payload's first word, as sent
};

// One frame the console sent, as a pattern reads it.
struct HeardCommand {
    std::uint16_t type = 0;
    std::uint8_t subsystem = 0;
    std::uint8_t channel = 0;
    std::optional<std::int32_t> word;
};

bool Matches(const CommandPattern& pattern, const HeardCommand& command);
HeardCommand HeardFrom(std::span<const std::uint8_t> frame);

// when COMMAND [ARGS] [once] then EVENT [after S]
struct ScenarioRule {
    int line = 0;
    CommandPattern pattern;
    bool once = false;
    ScenarioEvent event;
    std::optional<std::chrono::milliseconds> after;
    std::string text;  // the rule as written, without 'when'
};

struct Scenario {
    std::vector<ScenarioEvent> events;  // in time order
    std::vector<ScenarioRule> rules;
};

struct ScenarioProblem {
    int line = 0;  // 0: the file as a whole
    std::string reason;
};

// The events and rules of a scenario in file order; the first problem when
// there is one.
std::optional<ScenarioProblem> ParseScenario(std::string_view text, Scenario& scenario);

// Reads and parses a scenario file; a problem reads "FILE:LINE: reason".
std::optional<std::string> LoadScenario(const std::string& path, Scenario& scenario);

// One line of the instructor's terminal.
struct InstructorLine {
    enum class Kind { Nothing, Event, Pause, Resume, Status, Help };
    Kind kind = Kind::Nothing;
    ScenarioEvent event;
};
// An event without its time, or pause, resume, status, help; the reason when
// the line is none of these. A blank line is Nothing.
std::optional<std::string> ParseInstructorLine(std::string_view line, InstructorLine& parsed);

// The format, for --help; and the terminal's commands, for its 'help'.
std::string ScenarioHelp();
std::string InstructorHelp();

}  // namespace tidewell::sim
