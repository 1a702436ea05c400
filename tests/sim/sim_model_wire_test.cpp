// SPDX-License-Identifier: GPL-3.0-or-later
// The sonar model as a console meets it: commands built by the protocol's own
// builders go to a real simulator over loopback, and the status reports and
// the simulator's printed state follow them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command_builders.h"
#include "raw_client.h"
#include "report_checks.h"
#include "sim_process.h"
#include "support/wait_until.h"

namespace tidewell::simtest {
namespace {

using Clock = std::chrono::steady_clock;
// Limit for one connect or one answer. The tests that measure rates take their own times and do
// not rely on it.
constexpr Millis kWait{5000};
constexpr std::uint8_t kHf = kHighFrequencySidescan;
constexpr std::uint8_t kLf = kLowFrequencySidescan;
constexpr std::uint8_t kSb = kSubBottom;

// One position takes two frames. As a vector they can serve as a row's commands or be added to a
// longer list.
std::vector<FrameBytes> Power(std::uint8_t subsystem, int position) {
    const auto frames = BuildPowerCommands(subsystem, position);
    return {frames[0], frames[1]};
}

// The supply test below switches the sonars on one at a time in this order.
std::vector<FrameBytes> AllOn() {
    return {BuildPingCommand(kHf, true), BuildPingCommand(kLf, true), BuildPingCommand(kSb, true)};
}

// A row sends its commands in order and then asks once for the status. The name must be unique and
// fit for a test name, and the printed text must be a whole line without its stamp and newline.
struct WireCase {
    const char* name;
    std::vector<FrameBytes> commands;
    const char* printed;  // a line the simulator prints under the commands
    std::function<void(const StatusReport&)> check;
};

void PrintTo(const WireCase& row, std::ostream* out) {
    *out << row.name;
}

// A report with its moment bounded by the request's send and the answer's arrival.
struct TimedReport {
    StatusReport words;
    Clock::time_point asked, answered;
};

class SimModelOverTheWire : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.StartListening()) << sim.Output() << sim.Errors();
        ASSERT_TRUE(client.Connect(sim.Port(), kWait));
    }

    // A failed ASSERT leaves only this function, not the test that called it. Nothing is read
    // here, so the next frame to arrive belongs to the next request.
    void Send(const std::vector<FrameBytes>& frames) {
        for (const FrameBytes& frame : frames) ASSERT_TRUE(client.SendAll(frame));
    }

    // The times are taken just outside the send and the receive, so the simulator made the report
    // somewhere between them. If the verdict is wrong, the failure is recorded and the words stay
    // zero.
    TimedReport Ask() {
        TimedReport report{};
        report.asked = Clock::now();
        EXPECT_TRUE(client.SendAll(StatusRequestBytes()));
        const ReceivedFrame got = client.ReceiveFrame(kWait);
        report.answered = Clock::now();
        EXPECT_EQ(got.verdict, FrameVerdict::Accepted) << sim.Output();
        if (got.verdict == FrameVerdict::Accepted) report.words = ReadStatusReport(got.frame);
        return report;
    }

    SimProcess sim;
    // Declared after the simulator, so it is destroyed first.
    RawClient client;
};

class SimModelTable : public SimModelOverTheWire, public ::testing::WithParamInterface<WireCase> {};

TEST_P(SimModelTable, CommandsSetTheStateThatTheReportShows) {
    const WireCase& row = GetParam();
    // Commands and request share one connection and keep their order, so the report that follows
    // already shows their effect.
    Send(row.commands);
    const TimedReport report = Ask();
    // The output is searched without waiting, so the simulator must have printed the new state
    // before it answered. The spaces and the newline demand the whole line.
    EXPECT_NE(sim.Output().find(std::string("  ") + row.printed + "\n"), std::string::npos)
        << sim.Output();
    row.check(report.words);
}

// Error bits: HF sidescan 1, LF sidescan 2, sub-bottom 4, system 8. In the row that resets one
// subsystem, HF range 0 sets 1 and the LF coupled to itself sets 2, together 3; the HF reset takes
// away 1 and leaves 2.
const WireCase kWireCases[] = {
    {"AllOff",
     {BuildResetCommand(kTopsideProgram)},
     "topside: reset; every subsystem off at its start settings, recording off, activity and "
     "error word 0",
     [](const StatusReport& w) {
         // 24 with everything off is the level from which the other rows measure their drop.
         EXPECT_EQ(w.powerV, 24);
         EXPECT_EQ(w.error, 0);
         EXPECT_EQ(w.overflow, 0);
         EXPECT_EQ(w.activity, 0u);
     }},
    {"HfOnAtFullPower",
     {BuildPingCommand(kHf, true)},
     "HF sidescan: sonar on, range 100 m, power 1000, trigger internal, 7.50 pings/s",
     [](const StatusReport& w) { EXPECT_EQ(w.powerV, 23); }},
    {"AllThreeOnAtFullPowerSagAtLeastOneVolt", AllOn(),
     "sub-bottom: sonar on, range 100 m, power 1000, trigger internal, 7.50 pings/s",
     [](const StatusReport& w) { EXPECT_LE(w.powerV, 24 - 1); }},
    {"RangeAndPowerAsTheConsoleSendsThem",
     [] {
         // The list is put together by a lambda called on the spot, since Power() returns a vector
         // of its own. Position 7 is printed as power 700, and 200 m gives 750 / 200 = 3.75
         // pings/s.
         std::vector<FrameBytes> frames{BuildRangeCommand(kHf, "200")};
         for (const FrameBytes& f : Power(kHf, 7)) frames.push_back(f);
         frames.push_back(BuildPingCommand(kHf, true));
         return frames;
     }(),
     "HF sidescan: sonar on, range 200 m, power 700, trigger internal, 3.75 pings/s",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 0); }},
    {"RangeZeroSetsTheHfBit",
     {BuildRangeCommand(kHf, "0")},
     "HF sidescan: refused range 0 m (allowed up to 500 m); error bit 0 set",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 1); }},
    {"PowerAboveFullSetsTheLfBit", Power(kLf, 11),
     "LF sidescan: refused power 1100 (allowed 0 to 1000); error bit 1 set",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 2); }},
    {"TriggerWithoutSelectionSetsTheSubBottomBit",
     {BuildTriggerCommand(kSb, -1)},
     "sub-bottom: refused trigger -1 (0 internal, 1 external, 2 coupled); error bit 2 set",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 4); }},
    {"UnknownSubsystemSetsTheSystemBit",
     {BuildPingCommand(7, true)},
     "system: refused a command to subsystem 7: no such subsystem; error bit 3 set",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 8); }},
    {"ResetOfOneSubsystemClearsItsBitOnly",
     {BuildRangeCommand(kHf, "0"), BuildCouplingCommand(kLf, kLf), BuildResetCommand(kHf)},
     "HF sidescan: reset; HF sidescan: sonar off, range 100 m, power 1000, trigger internal, "
     "0.00 pings/s",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 2); }},
    {"TopsideResetClearsEveryBit",
     {BuildRangeCommand(kHf, "0"), BuildPingCommand(9, true), BuildResetCommand(kTopsideProgram)},
     "topside: reset; every subsystem off at its start settings, recording off, activity and "
     "error word 0",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 0); }},
    {"ClockNmeaAndStartUp",
     {BuildTimeCommand(std::time(nullptr)),
      *BuildNmeaCommand(1700000000,
                        "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E"),
      BuildStartupCommand(kSb, 0)},
     "sub-bottom: start-up value 0",
     [](const StatusReport& w) { EXPECT_EQ(w.error, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Commands, SimModelTable, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pings between two reports lie within what the rate gives over the
// shortest and the longest time that can have passed between the two samples.
void ExpectPingsAtRate(const TimedReport& first, const TimedReport& second, double rate) {
    // The first sample was taken before its answer arrived and the second after its request was
    // sent, so at least this much time lies between them. The longest time uses the outer two
    // moments.
    const double shortest = std::chrono::duration<double>(second.asked - first.answered).count();
    const double longest = std::chrono::duration<double>(second.answered - first.asked).count();
    const double pings = second.words.activity - first.words.activity;
    // Rounding outwards and one ping of slack allow for whole pings. At 15 pings/s, 0.61 s at
    // least gives 9.15, so 8 or more; 0.65 s at most gives 9.75, so 11 or fewer.
    EXPECT_GE(pings, std::floor(rate * shortest) - 1) << "over at least " << shortest << " s";
    EXPECT_LE(pings, std::ceil(rate * longest) + 1) << "over at most " << longest << " s";
}

TEST_F(SimModelOverTheWire, ActivityRisesAtTheRateOfTheRangeAndStopsWhenOff) {
    Send({BuildRangeCommand(kHf, "50"), BuildPingCommand(kHf, true)});  // 15 pings/s
    const TimedReport first = Ask();
    std::this_thread::sleep_for(Millis(600));
    const TimedReport second = Ask();
    ExpectPingsAtRate(first, second, 15.0);
    // Asked for separately, because the lower bound above can fall to zero when the rate or the
    // time is small.
    EXPECT_GT(second.words.activity, first.words.activity);

    Send({BuildRangeCommand(kHf, "375")});  // 2 pings/s
    const TimedReport slow = Ask();
    std::this_thread::sleep_for(Millis(600));
    // Over 0.6 s at 2 pings/s the lower bound is 0, so the upper one does the work: about 3 pings,
    // where the old rate would give 9.
    ExpectPingsAtRate(slow, Ask(), 2.0);

    Send({BuildPingCommand(kHf, false)});
    const TimedReport off = Ask();
    std::this_thread::sleep_for(Millis(300));
    // Exact equality, since the reading in "off" was taken after the command: not one more ping
    // may be counted.
    EXPECT_EQ(Ask().words.activity, off.words.activity);
}

TEST_F(SimModelOverTheWire, SupplyFallsWithEachSonarAndRecoversOverSeconds) {
    // The first reading, with everything off, is the level the supply must return to at the end.
    std::vector<int> readings{Ask().words.powerV};
    for (const FrameBytes& on : AllOn()) {
        Send({on});
        // Read straight after the command, so the drop must show at once, unlike the recovery.
        readings.push_back(Ask().words.powerV);
    }
    for (std::size_t i = 1; i < readings.size(); ++i) {
        // Readings are whole numbers, so each further sonar must take at least one off. The index
        // equals the number of sonars switched on.
        EXPECT_LT(readings[i], readings[i - 1]) << "with " << i << " on";
    }
    Send(
        {BuildPingCommand(kHf, false), BuildPingCommand(kLf, false), BuildPingCommand(kSb, false)});
    const int justOff = Ask().words.powerV;
    EXPECT_LT(justOff, readings[0]) << "recovered in a step";
    // It climbs back over a few seconds of the model's time constant.
    EXPECT_TRUE(test::WaitUntil([&] { return Ask().words.powerV == readings[0]; },
                                test::kEventuallyMs, Millis(200)));
}

TEST_F(SimModelOverTheWire, OverflowGrowsWhileRecordingTooManyPings) {
    // 20 m would give 750 / 20 = 37.5 pings/s by the rule of the longer ranges. The 60 for all
    // three together means that each is held to 20.
    Send(
        {BuildRangeCommand(kHf, "20"), BuildRangeCommand(kLf, "20"), BuildRangeCommand(kSb, "20")});
    Send(AllOn());  // 60 pings/s, 30 more than can be recorded
    const TimedReport notRecording = Ask();
    // Too many pings alone do not count; the overflow must stay at 0 until recording starts.
    EXPECT_EQ(notRecording.words.overflow, 0);
    Send({BuildRecordCommand(true)});
    const TimedReport first = Ask();
    std::this_thread::sleep_for(Millis(500));
    const TimedReport second = Ask();
    const double shortest = std::chrono::duration<double>(second.asked - first.answered).count();
    // 30 pings/s too many over 0.5 s make 15, so at least 14 must be added. The shortest possible
    // time is used, and there is no upper bound here.
    EXPECT_GE(second.words.overflow - first.words.overflow, std::floor(30.0 * shortest) - 1);
    Send({BuildRecordCommand(false)});
    // Stopping the recording must bring the count back to 0, not just halt it.
    EXPECT_EQ(Ask().words.overflow, 0);
}

}  // namespace
}  // namespace tidewell::simtest
