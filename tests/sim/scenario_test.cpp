// SPDX-License-Identifier: GPL-3.0-or-later
// Reading scenario files: what each good line becomes, what each bad one is
// told, and the examples that ship with the package.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/sonar_message.h"

namespace tidewell::sim {
namespace {

using std::chrono::milliseconds;

// One line and all it must become. Every field is compared for every row, so an empty one demands
// that the parser left it unset, not that it is ignored.
struct GoodLine {
    const char* text;
    milliseconds at;
    ScenarioAction action;
    // Set for supply, bottle and ambient; 'auto' leaves it empty.
    std::optional<double> value;
    // Error and overflow words are held signed, so 4294967295 and -1 give the same 32 bits and
    // both must read as -1.
    std::optional<std::int32_t> word;
    // Keeps the parameter with the name, as in "garbage:10"; a bare 'fault off' leaves it empty.
    const char* fault;
    // From 'for S' or from the seconds of a silence. Empty means no end was given.
    std::optional<milliseconds> lasting;
};

TEST(ScenarioParse, GoodLines) {
    using A = ScenarioAction;
    // Times become whole milliseconds: 0.5 gives 500. Tabs, extra spaces, a trailing comment and a
    // UTF-8 byte order mark must not matter. The mark is a string literal of its own because a hex
    // escape runs on through following hex digits and would swallow the 1 of "1 drop".
    const std::vector<GoodLine> lines{
        {"30  supply 19          # volts", milliseconds(30000), A::Supply, 19.0, {}, "", {}},
        {"0.5 supply auto", milliseconds(500), A::Supply, {}, {}, "", {}},
        {"1 bottle 45.5", milliseconds(1000), A::Bottle, 45.5, {}, "", {}},
        {"\t2\tambient   -3.5  ", milliseconds(2000), A::Ambient, -3.5, {}, "", {}},
        {"60 error 0x0004", milliseconds(60000), A::Error, {}, 4, "", {}},
        {"60 error 4294967295", milliseconds(60000), A::Error, {}, -1, "", {}},
        {"60 error auto", milliseconds(60000), A::Error, {}, {}, "", {}},
        {"61 overflow -1", milliseconds(61000), A::Overflow, {}, -1, "", {}},
        {"120 fault split-payload for 20",
         milliseconds(120000),
         A::Fault,
         {},
         {},
         "split-payload",
         milliseconds(20000)},
        {"121 fault garbage:10", milliseconds(121000), A::Fault, {}, {}, "garbage:10", {}},
        {"90 silence 6", milliseconds(90000), A::Silence, {}, {}, "", milliseconds(6000)},
        {"150 drop # reset", milliseconds(150000), A::Drop, {}, {}, "", {}},
        {"\xEF\xBB\xBF"
         "1 drop",
         milliseconds(1000),
         A::Drop,
         {},
         {},
         "",
         {}},
        {"5 fault off", milliseconds(5000), A::FaultOff, {}, {}, "", {}},
        {"5 fault off bad-marker", milliseconds(5000), A::FaultOff, {}, {}, "bad-marker", {}},
    };
    // Each text is parsed alone into a new scenario, which is why the event count is 1 and its
    // line number is 1.
    for (const GoodLine& line : lines) {
        SCOPED_TRACE(line.text);
        Scenario scenario;
        const auto problem = ParseScenario(line.text, scenario);
        ASSERT_FALSE(problem) << problem->reason;
        // Must stop the test on failure, as the next line takes the first element.
        ASSERT_EQ(scenario.events.size(), 1u);
        const ScenarioEvent& event = scenario.events[0];
        EXPECT_EQ(event.line, 1);
        EXPECT_EQ(event.at, line.at);
        EXPECT_EQ(event.action, line.action);
        EXPECT_EQ(event.value, line.value);
        EXPECT_EQ(event.word, line.word);
        EXPECT_EQ(event.fault, line.fault);
        EXPECT_EQ(event.lasting, line.lasting);
    }
}

// Lines are counted from 1; 0 stands for a complaint about the text as a whole, such as one with
// no events or rules.
struct BadText {
    const char* text;
    int line;
    const char* reason;
};

TEST(ScenarioParse, BadLinesAreNamedWithTheirLineAndReason) {
    const std::vector<BadText> texts{
        {"x supply 19", 1, "'x' is not a time in seconds"},
        {"-1 drop", 1, "'-1' is not a time in seconds"},
        {"1e3 drop", 1, "'1e3' is not a time in seconds"},
        {"700000 drop", 1, "time 700000 is beyond 604800 s"},
        {"# first\n\n5", 3, "an event is wanted after the time"},
        {"5 explode", 1,
         "unknown event 'explode' (supply, bottle, ambient, error, overflow, fault, silence, "
         "drop)"},
        {"5 Supply 19", 1,
         "unknown event 'Supply' (supply, bottle, ambient, error, overflow, fault, silence, "
         "drop)"},
        {"5 supply", 1, "supply wants volts from 0 to 100, 'ramp' or 'auto'"},
        {"5 supply 101", 1, "supply wants volts from 0 to 100, 'ramp' or 'auto', not '101'"},
        {"5 supply 19V", 1, "supply wants volts from 0 to 100, 'ramp' or 'auto', not '19V'"},
        {"5 bottle -51", 1, "bottle wants degrees C from -50 to 150, 'ramp' or 'auto', not '-51'"},
        {"5 supply ramp 19", 1, "supply ramp wants 'over S' after the value"},
        {"5 supply ramp 19 over 0", 1, "'over' wants seconds above 0, not '0'"},
        {"5 error 0x-5", 1, "error wants a 32-bit word (decimal or 0x hex) or 'auto', not '0x-5'"},
        {"5 error 0x+5", 1, "error wants a 32-bit word (decimal or 0x hex) or 'auto', not '0x+5'"},
        {"5 supply 1234567890123456789012345678901234567890123456789", 1,
         "supply wants volts from 0 to 100, 'ramp' or 'auto', not "
         "'1234567890123456789012345678901234567890...'"},
        {"5 fault off nonsense", 1, "unknown fault 'nonsense'"},
        {"5 fault abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij:4", 1,
         "unknown fault 'abcdefghijabcdefghijabcdefghijabcdefghij...'"},
        {"when sonar 21 1 supply 19", 1, "a rule wants 'then EVENT'"},
        {"when sonar 22 1 then supply 19", 1,
         "'22' does not fit 'sonar SUB 0|1': SUB is 21, 20 or 0 (255 for reset)"},
        {"when sonar 255 1 then drop", 1,
         "'255' does not fit 'sonar SUB 0|1': SUB is 21, 20 or 0 (255 for reset)"},
        {"when ping 21 then drop", 1,
         "unknown command 'ping' (sonar, range, power, trigger, coupling, recording, reset, "
         "clock, nmea, status)"},
        {"when clock 5 then drop", 1, "unexpected '5' after 'clock'"},
        {"when status then", 1, "an event is wanted after 'then'"},
        {"when status then drop after", 1, "unexpected 'after' after the event"},
        {"when status then drop after -1", 1, "'after' wants seconds above 0, not '-1'"},
        {"5 supply 19 20", 1, "unexpected '20' after the event"},
        {"5 error 0x1FFFFFFFF", 1,
         "error wants a 32-bit word (decimal or 0x hex) or 'auto', not '0x1FFFFFFFF'"},
        {"5 overflow many", 1,
         "overflow wants a 32-bit word (decimal or 0x hex) or 'auto', not 'many'"},
        {"5 fault", 1, "fault wants NAME[:PARAM] or 'off'"},
        {"5 fault nonsense", 1, "unknown fault 'nonsense'"},
        {"5 fault reset:5", 1, "fault 'reset' takes no parameter"},
        {"5 fault garbage:0", 1, "fault 'garbage' wants N from 1 to 65536, not '0'"},
        {"5 fault urgent for", 1, "'for' wants seconds above 0"},
        {"5 fault urgent for 0", 1, "'for' wants seconds above 0, not '0'"},
        {"5 fault urgent during 3", 1, "unexpected 'during' after the fault"},
        {"5 fault urgent for 3 more", 1, "unexpected 'more' after the event"},
        {"5 silence", 1, "silence wants seconds above 0"},
        {"5 silence forever", 1, "silence wants seconds above 0, not 'forever'"},
        {"5 drop now", 1, "unexpected 'now' after the event"},
        {"10 drop\n5 drop", 2, "time 5 comes before the event above it"},
        {"# nothing but a comment\n\n", 0, "no events or rules"},
    };
    for (const BadText& bad : texts) {
        SCOPED_TRACE(bad.text);
        Scenario scenario;
        const auto problem = ParseScenario(bad.text, scenario);
        // An assertion, because the lines after it read through the optional. A text that parses
        // by mistake ends the test here.
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->line, bad.line);
        // The whole wording is compared, so a changed message or a new event name in the lists
        // needs its rows changed as well.
        EXPECT_EQ(problem->reason, bad.reason);
    }
}

// A rule, the commands that must set it off, and near misses that must not. An empty list checks
// nothing on that side.
struct RuleCase {
    const char* text;
    std::vector<HeardCommand> matching, other;
};

TEST(ScenarioParse, RulesMatchTheCommandsTheyName) {
    using H = HeardCommand;
    // A value left out of a rule fits any: 'sonar 21' takes both 0 and 1, and '*' does the same
    // for a place in the middle. Near misses differ from the match in one value. A range is
    // written in a rule in units a thousand times larger than the heard value, so 'range * 200'
    // matches 200000 and not 200.
    const std::vector<RuleCase> cases{
        {"when sonar 21 1 then supply 19",
         {H{kPingType, 21, 0, 1}},
         {H{kPingType, 20, 0, 1}, H{kPingType, 21, 0, 0}, H{kRangeType, 21, 0, 1}}},
        {"when sonar 21 then drop", {H{kPingType, 21, 0, 0}, H{kPingType, 21, 0, 1}}, {}},
        {"when range 0 0 then error 4", {H{kRangeType, 0, 0, 0}}, {H{kRangeType, 0, 0, 1000}}},
        {"when range * 200 then error 4",
         {H{kRangeType, 20, 0, 200000}, H{kRangeType, 0, 0, 200000}},
         {H{kRangeType, 0, 0, 200}}},
        {"when power 20 1 700 then drop", {H{kPowerType, 20, 1, 700}}, {H{kPowerType, 20, 0, 700}}},
        {"when reset 255 then drop", {H{kResetType, 255, 0, {}}}, {H{kResetType, 0, 0, {}}}},
        {"when recording 0 then overflow auto",
         {H{kRecordType, 0, 0, 0}},
         {H{kRecordType, 0, 0, 1}}},
        {"when status then drop", {H{kStatusRequestType, 0, 0, 0}}, {H{kTimeType, 0, 0, 0}}},
    };
    for (const RuleCase& row : cases) {
        SCOPED_TRACE(row.text);
        Scenario scenario;
        const auto problem = ParseScenario(row.text, scenario);
        ASSERT_FALSE(problem) << problem->reason;
        // Keeps rules[0] below within bounds.
        ASSERT_EQ(scenario.rules.size(), 1u);
        for (const HeardCommand& heard : row.matching) {
            // The command's type is printed on failure, to tell apart several commands checked
            // against one rule.
            EXPECT_TRUE(Matches(scenario.rules[0].pattern, heard)) << heard.type;
        }
        for (const HeardCommand& heard : row.other) {
            EXPECT_FALSE(Matches(scenario.rules[0].pattern, heard)) << heard.type;
        }
    }
    Scenario scenario;
    // All the extras in one rule. 'over 5' belongs to the event as its ramp, while 'after 2'
    // belongs to the rule as its delay; mixing them up would swap the 5000 and 2000 ms below.
    ASSERT_FALSE(ParseScenario("when reset 0 once then supply ramp 24 over 5 after 2", scenario));
    const ScenarioRule& rule = scenario.rules[0];
    EXPECT_TRUE(rule.once);
    EXPECT_EQ(rule.after, milliseconds(2000));
    EXPECT_EQ(rule.event.action, ScenarioAction::Supply);
    EXPECT_EQ(rule.event.value, 24.0);
    EXPECT_EQ(rule.event.ramp, milliseconds(5000));
    // The event's text leaves out the condition, 'once' and the delay. The drill test finds such
    // event text in the log after the time.
    EXPECT_EQ(rule.event.text, "supply ramp 24 over 5");
}

TEST(InstructorLines, AreEventsWithoutTheirTimeOrCommands) {
    using K = InstructorLine::Kind;
    // Leading spaces are allowed, and a line of spaces alone is Nothing, not an error.
    const std::vector<std::pair<const char*, K>> good{
        {"supply 17", K::Event}, {"  fault reset for 5", K::Event},
        {"fault off", K::Event}, {"pause", K::Pause},
        {"resume", K::Resume},   {"status", K::Status},
        {"help", K::Help},       {"   ", K::Nothing},
    };
    for (const auto& [text, kind] : good) {
        SCOPED_TRACE(text);
        // New for each text, so a kind left by the row before cannot pass for this one's.
        InstructorLine line;
        EXPECT_FALSE(ParseInstructorLine(text, line));
        EXPECT_EQ(line.kind, kind);
    }
    InstructorLine line;
    // The first word is taken as the event's name, so a time typed out of habit from scenario
    // files is refused as an unknown event. The answer is bare text without a line number, and it
    // adds a pointer to 'help' that the scenario parser's message lacks.
    EXPECT_EQ(ParseInstructorLine("5 supply 17", line),
              "unknown event '5' (supply, bottle, ambient, error, overflow, fault, silence, "
              "drop); 'help' lists what can be typed");
    // Command words take nothing after them; extra text is refused rather than dropped.
    EXPECT_EQ(ParseInstructorLine("pause now", line), "unexpected 'now' after 'pause'");
}

TEST(ScenarioParse, ShippedExamplesAreGood) {
    // These two are timelines and must hold timed events; the two further down are drills and must
    // hold rules. The counts are lower bounds, so the examples can grow without a change here.
    for (const char* name : {"quick-tour.scenario", "training-day.scenario"}) {
        SCOPED_TRACE(name);
        Scenario scenario;
        const auto problem =
            LoadScenario(std::string(TIDEWELL_SCENARIO_EXAMPLES) + "/" + name, scenario);
        // LoadScenario reports a problem as plain text, unlike ParseScenario with its line and
        // reason, so the text is printed as it is. It is read only when the check fails.
        EXPECT_FALSE(problem) << *problem;
        EXPECT_GE(scenario.events.size(), 8u);
    }
    // Only rules are counted, since a scenario may consist of rules without any timed event.
    for (const char* name : {"reset-drill.scenario", "supply-sag-drill.scenario"}) {
        SCOPED_TRACE(name);
        Scenario scenario;
        const auto problem =
            LoadScenario(std::string(TIDEWELL_SCENARIO_EXAMPLES) + "/" + name, scenario);
        EXPECT_FALSE(problem) << *problem;
        EXPECT_GE(scenario.rules.size(), 1u);
    }
}

// The message is the path, a colon and the system's own error text, so the expected strings follow
// the C library's English wording.
TEST(ScenarioParse, AFileThatCannotBeReadIsNamed) {
    Scenario scenario;
    EXPECT_EQ(LoadScenario("/nonexistent/x.scenario", scenario),
              "/nonexistent/x.scenario: No such file or directory");
    // On Linux a directory can be opened for reading and fails only when read, so this reaches a
    // later failure than the missing file above.
    const auto directory = LoadScenario("/", scenario);
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, "/: Is a directory");
}

}  // namespace
}  // namespace tidewell::sim
