// SPDX-License-Identifier: GPL-3.0-or-later
// Drills as a trainee and an instructor meet them: a real simulator with a
// scenario, a client that speaks the wire as the console does, and the
// instructor's lines on the simulator's standard input through a pipe.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "raw_client.h"
#include "report_checks.h"
#include "sim_process.h"
#include "support/wait_until.h"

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

// A simulator with a scenario and a pipe to its standard input, and a
// console stand-in connected to it.
class Drill {
  public:
    explicit Drill(const std::string& scenario, std::vector<std::string> args = {})
        : file_(scenario) {
        if (!scenario.empty()) {
            args.insert(args.begin(), {"--scenario", file_.Path()});
        }
        started_ =
            sim.StartListening(args, std::chrono::seconds(10), test::ChildProcess::Input::Pipe);
    }

    ::testing::AssertionResult Connect() {
        if (!started_) return ::testing::AssertionFailure() << sim.Output() << sim.Errors();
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
    ReportWords Words() {
        const ReceivedFrame report = Ask();
        EXPECT_EQ(report.verdict, FrameVerdict::Accepted) << sim.Output();
        return report.verdict == FrameVerdict::Accepted ? WordsOf(report.frame) : ReportWords{};
    }
    // Types a line on the simulator's terminal and waits until it has acted.
    void Type(const std::string& line, const std::string& answer) {
        const std::size_t seen = sim.Output().size();
        const std::string text = line + "\n";
        ASSERT_EQ(write(sim.InputFd(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
        ASSERT_TRUE(sim.WaitForOutput(answer, kWait, seen)) << sim.Output().substr(seen);
    }

    SimProcess sim;

  private:
    ScenarioFile file_;
    std::unique_ptr<RawClient> client_ = std::make_unique<RawClient>();
    bool started_ = false;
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
    const ReportWords words = drill.Words();
    EXPECT_EQ(words.error, row.error) << drill.sim.Output();
    EXPECT_EQ(words.power, row.supply) << drill.sim.Output();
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
    EXPECT_EQ(drill.Words().power, 23);  // the model's own, at once
    EXPECT_TRUE(drill.sim.WaitForOutput("rule of line 1, delayed: supply 19", kWait))
        << drill.sim.Output();
    EXPECT_EQ(drill.Words().power, 19);
}

TEST(SimDrill, TheInstructorsTerminal) {
    Drill drill("");
    ASSERT_TRUE(drill.Connect());
    EXPECT_EQ(drill.Words().power, 24);

    drill.Type("supply 17", "instructor: supply 17\n");
    EXPECT_EQ(drill.Words().power, 17);

    drill.Type("supply banana", "nothing changed\n");
    EXPECT_EQ(drill.Words().power, 17);

    // A fault without an end, ended by hand.
    drill.Type("fault silence", "instructor: fault silence\n");
    EXPECT_FALSE(drill.Ask(kSilentWait).verdict) << "answered while silent";
    drill.Type("fault off", "scenario: fault off: silence\n");
    // The request the silence swallowed is not answered late; this one is.
    EXPECT_EQ(drill.Words().power, 17);

    drill.Type("status", "status: overrides: supply 17.0\n");
    drill.Type("help", "pause, resume");

    drill.sim.CloseInput();
    ASSERT_TRUE(drill.sim.WaitForOutput("standard input ended; the simulator goes on", kWait));
    EXPECT_EQ(drill.Words().power, 17);
    EXPECT_TRUE(drill.sim.Running());
}

TEST(SimDrill, ABareConnectionStartsNoTimeline) {
    Drill drill("0.2 supply 19\n");
    {
        RawClient probe;  // a port check: connects, sends nothing, closes
        ASSERT_TRUE(probe.Connect(drill.sim.Port(), kWait));
    }
    ASSERT_TRUE(drill.sim.WaitForOutput("disconnected  connection 1", kWait)) << drill.sim.Output();
    EXPECT_EQ(drill.sim.Output().find("from now on"), std::string::npos) << drill.sim.Output();

    ASSERT_TRUE(drill.Connect());
    EXPECT_EQ(drill.Words().power, 24);
    ASSERT_TRUE(drill.sim.WaitForOutput("scenario 0.2 s: supply 19", kWait)) << drill.sim.Output();
    const std::string& log = drill.sim.Output();
    EXPECT_LT(log.find("connected  connection 2"), log.find("events and 0 rules, from now on"));
    EXPECT_EQ(drill.Words().power, 19);
}

TEST(SimDrill, TimeScaleHurriesTheBottleAndTheTimeline) {
    Drill drill("60 supply 19\n", {"--time-scale", "60"});
    ASSERT_TRUE(drill.Connect());
    const ReportWords start = drill.Words();
    EXPECT_EQ(start.bottle - start.ambient, 2);
    drill.Send({BuildPingCommand(kHighFrequencySidescan, true)});
    // The step is 4 C over a lag of 300 / 60 = 5 s: half of it within 6 s.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const ReportWords now = drill.Words();
            return now.bottle - now.ambient >= 4;
        },
        6000, Millis(200)))
        << drill.sim.Output();
    // The event at 60 s came after about a second.
    EXPECT_TRUE(drill.sim.WaitForOutput("scenario 60 s: supply 19", kWait)) << drill.sim.Output();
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
        EXPECT_EQ(drill.Words().power, 23);
        drill.Leave();  // the first trainee goes
        ASSERT_TRUE(drill.sim.WaitForOutput("disconnected  connection 1", kWait));
        ASSERT_TRUE(drill.Connect());
        EXPECT_EQ(drill.Words().power, row.secondSupply) << drill.sim.Output();
    }
}

}  // namespace
}  // namespace tidewell::simtest
