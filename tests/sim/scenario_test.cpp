// SPDX-License-Identifier: GPL-3.0-or-later
// Reading scenario files: what each good line becomes, what each bad one is
// told, and the examples that ship with the package.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::sim {
namespace {

using std::chrono::milliseconds;

struct GoodLine {
    const char* text;
    milliseconds at;
    ScenarioAction action;
    std::optional<double> value;
    std::optional<std::int32_t> word;
    const char* fault;
    std::optional<milliseconds> lasting;
};

TEST(ScenarioParse, GoodLines) {
    using A = ScenarioAction;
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
    };
    for (const GoodLine& line : lines) {
        SCOPED_TRACE(line.text);
        std::vector<ScenarioEvent> events;
        const auto problem = ParseScenario(line.text, events);
        ASSERT_FALSE(problem) << problem->reason;
        ASSERT_EQ(events.size(), 1u);
        const ScenarioEvent& event = events[0];
        EXPECT_EQ(event.line, 1);
        EXPECT_EQ(event.at, line.at);
        EXPECT_EQ(event.action, line.action);
        EXPECT_EQ(event.value, line.value);
        EXPECT_EQ(event.word, line.word);
        EXPECT_EQ(event.fault, line.fault);
        EXPECT_EQ(event.lasting, line.lasting);
    }
}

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
        {"5 supply", 1, "supply wants volts from 0 to 100 or 'auto'"},
        {"5 supply 101", 1, "supply wants volts from 0 to 100 or 'auto', not '101'"},
        {"5 supply 19V", 1, "supply wants volts from 0 to 100 or 'auto', not '19V'"},
        {"5 bottle -51", 1, "bottle wants degrees C from -50 to 150 or 'auto', not '-51'"},
        {"5 supply 19 20", 1, "unexpected '20' after the event"},
        {"5 error 0x1FFFFFFFF", 1,
         "error wants a 32-bit word (decimal or 0x hex) or 'auto', not '0x1FFFFFFFF'"},
        {"5 overflow many", 1,
         "overflow wants a 32-bit word (decimal or 0x hex) or 'auto', not 'many'"},
        {"5 fault", 1, "fault wants NAME[:PARAM], as --fault does"},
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
        {"# nothing but a comment\n\n", 0, "no events"},
    };
    for (const BadText& bad : texts) {
        SCOPED_TRACE(bad.text);
        std::vector<ScenarioEvent> events;
        const auto problem = ParseScenario(bad.text, events);
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->line, bad.line);
        EXPECT_EQ(problem->reason, bad.reason);
    }
}

TEST(ScenarioParse, ShippedExamplesAreGood) {
    for (const char* name : {"quick-tour.scenario", "training-day.scenario"}) {
        SCOPED_TRACE(name);
        std::vector<ScenarioEvent> events;
        const auto problem =
            LoadScenario(std::string(TIDEWELL_SCENARIO_EXAMPLES) + "/" + name, events);
        EXPECT_FALSE(problem) << *problem;
        EXPECT_GE(events.size(), 8u);
    }
}

TEST(ScenarioParse, AFileThatCannotBeReadIsNamed) {
    std::vector<ScenarioEvent> events;
    EXPECT_EQ(LoadScenario("/nonexistent/x.scenario", events),
              "/nonexistent/x.scenario: No such file or directory");
    const auto directory = LoadScenario("/", events);
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, "/: Is a directory");
}

}  // namespace
}  // namespace tidewell::sim
