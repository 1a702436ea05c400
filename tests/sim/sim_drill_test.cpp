// SPDX-License-Identifier: GPL-3.0-or-later
// Drills as a trainee and an instructor meet them: the simulator's server with
// a scenario, on a clock the test moves, a client that speaks the wire as the
// console does, and the instructor's lines on its terminal through a pipe.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "raw_client.h"
#include "report_checks.h"
#include "sim_on_test_clock.h"

namespace tidewell::simtest {
namespace {

constexpr Millis kWait{5000};
// Long enough for a report the simulator means to send; a silent one is not.
constexpr Millis kSilentWait{400};

// A scenario file that lasts as long as the test.
class ScenarioFile {
  public:
    explicit ScenarioFile(const std::string& text) {
        char pattern[] = "/tmp/tidewell-drill-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        path_ = pattern;
        const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!whole) path_.clear();
    }
    ~ScenarioFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The command line of a drill: any port, the scenario (none when it is
// empty), then `args`.
std::vector<std::string> DrillArgs(const std::string& scenario, const ScenarioFile& file,
                                   std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0"});
    if (!scenario.empty()) args.insert(args.begin() + 2, {"--scenario", file.Path()});
    return args;
}

// A simulator with a scenario, on the test's clock, and a console stand-in
// connected to it.
class Drill {
  public:
    explicit Drill(const std::string& scenario, std::vector<std::string> args = {})
        : file_(scenario), sim(DrillArgs(scenario, file_, std::move(args))) {}

    ::testing::AssertionResult Connect() {
        if (!sim.Started()) return ::testing::AssertionFailure() << sim.Problem();
        if (!client_->Connect(sim.Port(), kWait)) return ::testing::AssertionFailure() << "connect";
        return ::testing::AssertionSuccess();
    }
    void Send(const std::vector<FrameBytes>& frames) {
        for (const FrameBytes& frame : frames) EXPECT_TRUE(client_->SendAll(frame));
    }
    ReceivedFrame Ask(Millis wait = kWait) {
        EXPECT_TRUE(client_->SendAll(StatusRequestBytes()));
        return client_->ReceiveFrame(wait);
    }
    // The console stand-in closes its connection; Connect makes another.
    void Leave() { client_ = std::make_unique<RawClient>(); }
    StatusReport Words() {
        const ReceivedFrame report = Ask();
        EXPECT_EQ(report.verdict, FrameVerdict::Accepted) << sim.Log();
        return report.verdict == FrameVerdict::Accepted ? ReadStatusReport(report.frame)
                                                        : StatusReport{};
    }
    // The words at `at` on the simulator's clock, once everything due by then
    // has happened: the loop runs what is due before it reads the next
    // request, so the answer after one round trip at `at` is the settled one.
    StatusReport WordsAt(Millis at) {
        sim.MoveTo(at);
        Ask();
        return Words();
    }
    RawClient& Client() { return *client_; }
    // Types a line on the simulator's terminal and waits until it has acted.
    void Type(const std::string& line, const std::string& answer) {
        const std::size_t seen = sim.Log().size();
        sim.Type(line);
        ASSERT_TRUE(sim.WaitForLog(answer, seen)) << sim.Log().substr(seen);
    }

  private:
    ScenarioFile file_;

  public:
    SimOnTestClock sim;

  private:
    std::unique_ptr<RawClient> client_ = std::make_unique<RawClient>();
};

struct WireDrill {
    const char* name;
    const char* scenario;
    std::vector<FrameBytes> trainee;  // after the first status request
    const char* instructor;           // a line typed after that, or nullptr
    std::int32_t error, supply;
};

void PrintTo(const WireDrill& drill, std::ostream* out) {
    *out << drill.name;
}

class SimDrills : public ::testing::TestWithParam<WireDrill> {};

TEST_P(SimDrills, TheTraineesCommandsAndTheInstructorsLines) {
    const WireDrill& row = GetParam();
    Drill drill(row.scenario);
    ASSERT_TRUE(drill.Connect());
    drill.Words();  // time 0: the first status request
    drill.Send(row.trainee);
    if (row.instructor != nullptr) {
        drill.Type(row.instructor, std::string("instructor: ") + row.instructor + "\n");
    }
    const StatusReport words = drill.Words();
    EXPECT_EQ(words.error, row.error) << drill.sim.Log();
    EXPECT_EQ(words.powerV, row.supply) << drill.sim.Log();
}

const WireDrill kWireDrills[] = {
    {"ScriptedErrorClearedByTheMatchingReset",
     "0 error 0x0004\n",
     {BuildResetCommand(kSubBottom)},
     nullptr,
     0,
     24},
    {"ScriptedErrorKeptByAnotherReset",
     "0 error 0x0004\n",
     {BuildResetCommand(kLowFrequencySidescan)},
     nullptr,
     4,
     24},
    {"RuleFiresOnHfOn",
     "when sonar 21 1 then supply 19\n",
     {BuildPingCommand(kHighFrequencySidescan, true)},
     nullptr,
     0,
     19},
    {"RuleKeepsStillOnLfOn",
     "when sonar 21 1 then supply 19\n",
     {BuildPingCommand(kLowFrequencySidescan, true)},
     nullptr,
     0,
     23},
    {"OnceFiresOnlyTheFirstTime",
     "when reset 21 once then error 1\n",
     {BuildResetCommand(kHighFrequencySidescan), BuildResetCommand(kHighFrequencySidescan)},
     nullptr,
     0,
     24},
    {"ErrorAutoLeavesTheRefusedRangesBit",
     "0 error 0x0001\n",
     {BuildRangeCommand(kSubBottom, "0")},
     "error auto",
     4,
     24},
};

INSTANTIATE_TEST_SUITE_P(Table, SimDrills, ::testing::ValuesIn(kWireDrills),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimDrill, ARulesEventWaitsForItsDelay) {
    Drill drill("when sonar 21 1 then supply 19 after 0.5\n");
    ASSERT_TRUE(drill.Connect());
    drill.Send({BuildPingCommand(kHighFrequencySidescan, true)});
    EXPECT_EQ(drill.Words().powerV, 23);  // the model's own, at once
    EXPECT_EQ(drill.WordsAt(Millis(499)).powerV, 23) << drill.sim.Log();
    drill.sim.MoveTo(Millis(500));
    EXPECT_TRUE(drill.sim.WaitForLog("rule of line 1, delayed: supply 19")) << drill.sim.Log();
    EXPECT_EQ(drill.Words().powerV, 19);
}

TEST(SimDrill, EventsActFromTheFirstStatusRequestOn) {
    Drill drill("0.3 supply 19\n0.3 error 0x0004\n0.6 silence 1\n1.8 supply auto\n1.8 drop\n");
    drill.sim.MoveTo(Millis(1000));  // the timeline waits for a console
    ASSERT_TRUE(drill.Connect());
    // Before the first event: the model's own words.
    EXPECT_EQ(drill.Words().powerV, 24);

    drill.sim.Advance(Millis(300));
    ASSERT_TRUE(drill.sim.WaitForLog("scenario 0.3 s: error 0x0004")) << drill.sim.Log();
    const StatusReport held = drill.Words();
    EXPECT_EQ(held.powerV, 19);
    EXPECT_EQ(held.error, 4);

    drill.sim.Advance(Millis(300));
    ASSERT_TRUE(drill.sim.WaitForLog("scenario 0.6 s: silence 1"));
    EXPECT_FALSE(drill.Ask(kSilentWait).verdict) << "answered while silent";
    drill.sim.Advance(Millis(1000));
    ASSERT_TRUE(drill.sim.WaitForLog("scenario: fault silence over"));

    drill.sim.Advance(Millis(200));
    EXPECT_TRUE(drill.Client().WaitClosed(kWait));
    EXPECT_EQ(drill.Client().CloseError(), ECONNRESET);
    EXPECT_TRUE(drill.sim.WaitForLog("dropped by the scenario (reset)")) << drill.sim.Log();
    EXPECT_TRUE(drill.sim.WaitForLog("scenario: over; the model carries on"));
}

TEST(SimDrill, TheInstructorsTerminal) {
    Drill drill("");
    ASSERT_TRUE(drill.Connect());
    EXPECT_EQ(drill.Words().powerV, 24);

    drill.Type("supply 17", "instructor: supply 17\n");
    EXPECT_EQ(drill.Words().powerV, 17);

    drill.Type("supply banana", "nothing changed\n");
    EXPECT_EQ(drill.Words().powerV, 17);

    // A fault without an end, ended by hand.
    drill.Type("fault silence", "instructor: fault silence\n");
    EXPECT_FALSE(drill.Ask(kSilentWait).verdict) << "answered while silent";
    drill.Type("fault off", "scenario: fault off: silence\n");
    // The request the silence swallowed is not answered late; this one is.
    EXPECT_EQ(drill.Words().powerV, 17);

    drill.Type("status", "status: overrides: supply 17.0\n");
    drill.Type("help", "pause, resume");

    drill.sim.CloseInput();
    ASSERT_TRUE(drill.sim.WaitForLog("standard input ended; the simulator goes on"));
    EXPECT_EQ(drill.Words().powerV, 17);
    EXPECT_TRUE(drill.sim.Running());
}

TEST(SimDrill, ABareConnectionStartsNoTimeline) {
    Drill drill("0.2 supply 19\n");
    {
        RawClient probe;  // a port check: connects, sends nothing, closes
        ASSERT_TRUE(probe.Connect(drill.sim.Port(), kWait));
    }
    ASSERT_TRUE(drill.sim.WaitForLog("disconnected  connection 1")) << drill.sim.Log();
    drill.sim.MoveTo(Millis(1000));
    EXPECT_EQ(drill.sim.Log().find("from now on"), std::string::npos) << drill.sim.Log();

    ASSERT_TRUE(drill.Connect());
    EXPECT_EQ(drill.Words().powerV, 24);
    drill.sim.Advance(Millis(200));
    ASSERT_TRUE(drill.sim.WaitForLog("scenario 0.2 s: supply 19")) << drill.sim.Log();
    const std::string log = drill.sim.Log();
    EXPECT_LT(log.find("connected  connection 2"), log.find("events and 0 rules, from now on"));
    EXPECT_EQ(drill.Words().powerV, 19);
}

TEST(SimDrill, TimeScaleHurriesTheBottleAndTheTimeline) {
    Drill drill("60 supply 19\n", {"--time-scale", "60"});
    ASSERT_TRUE(drill.Connect());
    const StatusReport start = drill.Words();
    EXPECT_EQ(start.bottleC - start.ambientC, 2);
    drill.Send({BuildPingCommand(kHighFrequencySidescan, true)});
    // The event at 60 s comes after a second.
    EXPECT_EQ(drill.WordsAt(Millis(999)).powerV, 23);
    EXPECT_EQ(drill.sim.Log().find("scenario 60 s"), std::string::npos) << drill.sim.Log();
    drill.sim.MoveTo(Millis(1000));
    EXPECT_TRUE(drill.sim.WaitForLog("scenario 60 s: supply 19")) << drill.sim.Log();
    // The step is 4 C over a lag of 300 / 60 = 5 s: more than half of it
    // after 5 s (2 + 4 x 0.63 C).
    const StatusReport warm = drill.WordsAt(Millis(5000));
    EXPECT_GE(warm.bottleC - warm.ambientC, 4) << drill.sim.Log();
}

struct PerConsoleCase {
    const char* name;
    std::vector<std::string> args;
    std::int32_t secondSupply;
};

TEST(SimDrill, PerConsoleGivesEachNewConsoleAFreshSonar) {
    const std::vector<PerConsoleCase> cases{
        {"one sonar for all", {}, 23},
        {"--per-console", {"--per-console"}, 24},
    };
    for (const PerConsoleCase& row : cases) {
        SCOPED_TRACE(row.name);
        Drill drill("", row.args);
        ASSERT_TRUE(drill.Connect());
        drill.Send({BuildPingCommand(kHighFrequencySidescan, true)});
        EXPECT_EQ(drill.Words().powerV, 23);
        drill.Leave();  // the first trainee goes
        ASSERT_TRUE(drill.sim.WaitForLog("disconnected  connection 1"));
        ASSERT_TRUE(drill.Connect());
        EXPECT_EQ(drill.Words().powerV, row.secondSupply) << drill.sim.Log();
    }
}

}  // namespace
}  // namespace tidewell::simtest
