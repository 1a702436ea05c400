// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's sonar model on its own clock: rates, sags, lags and the
// error word exactly as the documented formulas give them.
#include "sim/sonar_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "protocol/command_builders.h"

namespace tidewell::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Feeds console command frames to the sonar model and checks its status reports, its single
// readings and the text lines it returns for each command. No real clock takes part: commands,
// samples and holds carry their own time, and within one model a test's times never go back.
// Driven ties a model to the lines of its latest command, while tables of cases run each row on a
// new model. Expected values are worked out here from the model's constants, so a changed formula
// shows up as a failed comparison. This constant is the wall time handed over with each command.
constexpr std::int64_t kWall = 1700000000;

constexpr std::uint8_t kHf = kHighFrequencySidescan;
constexpr std::uint8_t kLf = kLowFrequencySidescan;
constexpr std::uint8_t kSb = kSubBottom;

// A model together with the lines that the latest command produced. Each Send replaces them, so a
// test that wants the lines of an earlier command must look before sending the next.
struct Driven {
    SonarModel model;
    std::vector<std::string> lines;

    void Send(const FrameBytes& frame, milliseconds at = milliseconds(0)) {
        lines = model.Apply(frame, at, kWall);
    }
    // One power setting takes several frames, sent in order at the same time; afterwards `lines`
    // holds the answer to the last one only. Position 7 comes out as power 700.
    void Power(std::uint8_t subsystem, int position, milliseconds at = milliseconds(0)) {
        for (const FrameBytes& frame : BuildPowerCommands(subsystem, position)) Send(frame, at);
    }
    std::string Lines() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

// Copies the pair of power frames into a vector, so that a table row can list them like any other
// commands.
std::vector<FrameBytes> PowerFrames(std::uint8_t subsystem, int position) {
    const auto frames = BuildPowerCommands(subsystem, position);
    return {frames[0], frames[1]};
}

// The ambient temperature the model should have at `t` seconds of its own time: a sine about the
// mean, starting at the mean. Tests with a time scale must pass the scaled seconds.
double Ambient(double t) {
    return kAmbientMeanC + kAmbientSwingC * std::sin(2.0 * std::numbers::pi * t / kAmbientPeriodS);
}

// Ten minutes with no command must count no pings and set no error, while the ambient still
// follows its cycle.
TEST(SonarModel, StartsQuietAtNominalSupply) {
    SonarModel model;
    const StatusReport start = model.Sample(milliseconds(0));
    const StatusReport later = model.Sample(seconds(600));
    EXPECT_EQ(start.powerV, 24);
    EXPECT_EQ(start.activity, 0u);
    EXPECT_EQ(later.activity, 0u);
    EXPECT_EQ(later.error, 0);
    EXPECT_EQ(later.overflow, 0);
    EXPECT_EQ(later.ambientC, std::lround(Ambient(600)));
}

// The commands are applied in order to a new model, and the rate is read once they have all been
// taken.
struct RateCase {
    const char* name;
    std::vector<FrameBytes> commands;
    double hfRate;  // pings/s of the HF sidescan afterwards
};

TEST(SonarModel, PingRateFollowsRangeAndTrigger) {
    // On the internal trigger the rate is 750 divided by the range in metres: 100 m gives 7.5 and
    // 300 m gives 2.5. At 20 m that would be 37.5, so the cap of 20 applies. A coupled sonar takes
    // its partner's rate, which is 0 with no partner, with one that is off, or when the two are
    // coupled to each other.
    const std::vector<RateCase> cases{
        {"off", {BuildRangeCommand(kHf, "100")}, 0.0},
        {"100 m", {BuildPingCommand(kHf, true)}, 7.5},
        {"300 m", {BuildPingCommand(kHf, true), BuildRangeCommand(kHf, "300")}, 2.5},
        {"capped at 20 m", {BuildPingCommand(kHf, true), BuildRangeCommand(kHf, "20")}, 20.0},
        {"external", {BuildPingCommand(kHf, true), BuildTriggerCommand(kHf, 1)}, 1.0},
        {"coupled, no partner chosen",
         {BuildPingCommand(kHf, true), BuildTriggerCommand(kHf, 2)},
         0.0},
        {"coupled to LF, which is off",
         {BuildPingCommand(kHf, true), BuildTriggerCommand(kHf, 2), BuildCouplingCommand(kHf, kLf)},
         0.0},
        {"coupled to LF at 750 m",
         {BuildPingCommand(kHf, true), BuildTriggerCommand(kHf, 2), BuildCouplingCommand(kHf, kLf),
          BuildPingCommand(kLf, true), BuildRangeCommand(kLf, "750")},
         1.0},
        {"coupled to LF, itself coupled",
         {BuildPingCommand(kHf, true), BuildTriggerCommand(kHf, 2), BuildCouplingCommand(kHf, kLf),
          BuildPingCommand(kLf, true), BuildTriggerCommand(kLf, 2), BuildCouplingCommand(kLf, kHf)},
         0.0},
    };
    for (const RateCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new model for each row keeps one row's ranges and triggers out of the next.
        Driven sonar;
        for (const FrameBytes& frame : row.commands) sonar.Send(frame);
        EXPECT_DOUBLE_EQ(sonar.model.PingRate(0), row.hfRate);
    }
}

// Activity adds up rate times time, and a command settles the time before it at the old rate: 10 s
// x 7.5 = 75, then 10 s x 2.5 makes 100. The count stands still from 30 s to 90 s, and LF adds 2 s
// x 7.5 to reach 115. The topside reset clears the count and turns the sonars off, so it is still
// 0 three seconds later.
TEST(SonarModel, ActivityCountsPingsOnlyWhileASonarIsOn) {
    Driven sonar;
    sonar.Send(BuildPingCommand(kHf, true), seconds(10));    // 7.5 pings/s
    sonar.Send(BuildRangeCommand(kHf, "300"), seconds(20));  // then 2.5
    EXPECT_EQ(sonar.model.Sample(seconds(20)).activity, 75u);
    sonar.Send(BuildPingCommand(kHf, false), seconds(30));
    EXPECT_EQ(sonar.model.Sample(seconds(30)).activity, 100u);
    EXPECT_EQ(sonar.model.Sample(seconds(90)).activity, 100u);
    sonar.Send(BuildPingCommand(kLf, true), seconds(90));
    EXPECT_EQ(sonar.model.Sample(seconds(92)).activity, 115u);
    sonar.Send(BuildResetCommand(kTopsideProgram), seconds(92));
    EXPECT_EQ(sonar.model.Sample(seconds(95)).activity, 0u);
}

TEST(SonarModel, EachSonarAtFullPowerLowersTheSupplyByMoreThanAVolt) {
    Driven sonar;
    std::vector<std::int32_t> readings{sonar.model.Sample(seconds(0)).powerV};
    for (std::uint8_t s : {kHf, kLf, kSb}) {
        sonar.Send(BuildPingCommand(s, true));
        readings.push_back(sonar.model.Sample(seconds(0)).powerV);
    }
    // The report carries whole volts, with halves rounded up: 22.5 reads as 23 and 19.5 as 20.
    EXPECT_EQ(readings, (std::vector<std::int32_t>{24, 23, 21, 20}));  // 24, 22.5, 21, 19.5
    EXPECT_NEAR(sonar.model.SupplyVolts(), 24 - 3 * kSagVoltsPerSubsystem, 1e-9);
    // The supply is read 60 s on because a smaller load lets it rise only gradually. The wider
    // tolerance leaves room for what remains of that exponential: the goal is 24 - 2.5 x 1.5 =
    // 20.25 V.
    sonar.Power(kSb, 5);  // half power: half the sag, once the supply has recovered
    EXPECT_NEAR(sonar.model.Read(Reading::Supply, seconds(60)), 24 - 2.5 * kSagVoltsPerSubsystem,
                1e-6);
}

// When the sonars go off at 10 s the full sag of 4.5 V is still there, so the supply reads 19.5 V
// at that moment. From then on the sag shrinks exponentially, and by 30 s it is too small to show
// in whole volts.
TEST(SonarModel, SupplyFallsAtOnceAndRecoversOverSeconds) {
    Driven sonar;
    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, true), seconds(0));
    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, false), seconds(10));
    const double sag = 3 * kSagVoltsPerSubsystem;
    for (const double t : {10.0, 11.0, 12.0, 16.0}) {
        SCOPED_TRACE(t);
        const double expected = 24 - sag * std::exp(-(t - 10) / kSupplyRecoveryS);
        EXPECT_NEAR(sonar.model.Read(Reading::Supply, milliseconds(std::lround(t * 1000))),
                    expected, 1e-9);
    }
    EXPECT_EQ(sonar.model.Sample(seconds(30)).powerV, 24);
}

TEST(SonarModel, BottleWarmsAndCoolsWithAFirstOrderLag) {
    Driven sonar;
    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, true));
    // Excess over ambient: from 2 C towards 2 + 3 x 4 = 14 C, time constant 300 s.
    const auto excessAfter = [](double from, double to, double t) {
        return to + (from - to) * std::exp(-t / kBottleTimeConstantS);
    };
    // Sampling in steps or in one go gives the same exact curve.
    for (int t = 60; t <= 300; t += 60) sonar.model.Sample(seconds(t));
    // After one time constant the excess is 14 - 12/e, about 9.6 C.
    const double warm = excessAfter(2.0, 14.0, 300.0);
    EXPECT_EQ(sonar.model.Sample(seconds(300)).bottleC, std::lround(Ambient(300) + warm));
    EXPECT_GT(sonar.model.Sample(seconds(300)).bottleC,
              sonar.model.Sample(seconds(300)).ambientC + 8);

    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, false), seconds(300));
    // Cooling starts from the excess reached at 300 s, not from the 14 C it was heading for. 900 s
    // are three time constants, so about 2.4 C is left.
    const double cooled = excessAfter(warm, 2.0, 900.0);
    EXPECT_EQ(sonar.model.Sample(seconds(1200)).bottleC, std::lround(Ambient(1200) + cooled));
}

// The two later times lie on opposite sides of the 18 C mean, 1.3 C above and 1.3 C below, so a
// cycle with the wrong sign or period would fail.
TEST(SonarModel, AmbientDriftsSlowly) {
    SonarModel model;
    EXPECT_EQ(model.Sample(seconds(0)).ambientC, 18);
    EXPECT_EQ(model.Sample(seconds(300)).ambientC, 19);   // 19.3
    EXPECT_EQ(model.Sample(seconds(1500)).ambientC, 17);  // 16.7
}

// Overflow grows by the pings above 30 a second, and only while recording. Three sonars at the cap
// of 20 make 60, so nothing counts for the first 10 s and 300 are counted in the next 10 s.
TEST(SonarModel, OverflowCountsPingsBeyondWhatCanBeRecorded) {
    Driven sonar;
    for (std::uint8_t s : {kHf, kLf, kSb}) {
        sonar.Send(BuildRangeCommand(s, "20"));
        sonar.Send(BuildPingCommand(s, true));
    }
    EXPECT_DOUBLE_EQ(sonar.model.TotalPingRate(), 60.0);
    EXPECT_EQ(sonar.model.Sample(seconds(10)).overflow, 0) << "not recording";
    sonar.Send(BuildRecordCommand(true), seconds(10));
    EXPECT_EQ(sonar.model.Sample(seconds(20)).overflow, 300);  // (60 - 30) x 10 s
    sonar.Send(BuildRangeCommand(kSb, "100"), seconds(20));    // 47.5 pings/s
    // Two sonars at 20 and one at 7.5 exceed the limit by 17.5 a second: 2 s add 35 to the 300.
    EXPECT_EQ(sonar.model.Sample(seconds(22)).overflow, 335);
    sonar.Send(BuildRecordCommand(false), seconds(22));
    EXPECT_EQ(sonar.model.Sample(seconds(23)).overflow, 0);
    sonar.Send(BuildRecordCommand(true), seconds(23));  // a new recording counts afresh
    // One second gives 17.5, and the report drops the fraction. A count carried over from the
    // first recording would show here as well.
    EXPECT_EQ(sonar.model.Sample(seconds(24)).overflow, 17);

    // At 22.5 pings a second the total stays below the limit, and the unused room must not turn
    // into a negative count.
    Driven within;
    within.Send(BuildRecordCommand(true));
    for (std::uint8_t s : {kHf, kLf, kSb}) within.Send(BuildPingCommand(s, true));  // 22.5/s
    EXPECT_EQ(within.model.Sample(seconds(100)).overflow, 0);
}

struct ErrorCase {
    const char* name;
    std::vector<FrameBytes> commands;
    std::uint32_t error;
    const char* line;  // the last command's line
};

// Overwrites the first byte after the header, for values that the builder's bool argument cannot
// express. The frame is taken by value, so the caller's copy stays as it was.
FrameBytes WithFirstWord(FrameBytes frame, std::uint8_t value) {
    frame[kHeaderSize] = value;
    return frame;
}

TEST(SonarModel, RefusedCommandsSetTheirSubsystemsErrorBitUntilAReset) {
    // Each refusal sets one bit: 1 for HF, 2 for LF, 4 for sub-bottom and 8 for the system, which
    // also answers for unknown subsystem numbers. The LF rows try both sides of a limit, 1500 m
    // taken and 1501 m refused. In the reset rows bits 1 and 2 are set and HF's reset leaves 2,
    // while the topside's reset turns 1 + 8 into 0.
    const std::vector<ErrorCase> cases{
        {"range 0",
         {BuildRangeCommand(kHf, "0")},
         1,
         "  HF sidescan: refused range 0 m (allowed up to 500 m); error bit 0 set"},
        {"negative range",
         {BuildRangeCommand(kSb, "-5")},
         4,
         "  sub-bottom: refused range -5 m (allowed up to 300 m); error bit 2 set"},
        {"range beyond LF",
         {BuildRangeCommand(kLf, "1501")},
         2,
         "  LF sidescan: refused range 1501 m (allowed up to 1500 m); error bit 1 set"},
        {"largest LF range",
         {BuildRangeCommand(kLf, "1500")},
         0,
         "  LF sidescan: sonar off, range 1500 m, power 1000, trigger internal, 0.00 pings/s"},
        {"power 1100", PowerFrames(kHf, 11), 1,
         "  HF sidescan: refused power 1100 (allowed 0 to 1000); error bit 0 set"},
        {"power -100", PowerFrames(kLf, -1), 2,
         "  LF sidescan: refused power -100 (allowed 0 to 1000); error bit 1 set"},
        {"trigger -1",
         {BuildTriggerCommand(kSb, -1)},
         4,
         "  sub-bottom: refused trigger -1 (0 internal, 1 external, 2 coupled); error bit 2 set"},
        {"trigger 3",
         {BuildTriggerCommand(kHf, 3)},
         1,
         "  HF sidescan: refused trigger 3 (0 internal, 1 external, 2 coupled); error bit 0 set"},
        {"coupled to itself",
         {BuildCouplingCommand(kLf, kLf)},
         2,
         "  LF sidescan: refused coupling to 20 (one of the two other subsystems); error bit 1 "
         "set"},
        {"coupled to nothing",
         {BuildCouplingCommand(kHf, -1)},
         1,
         "  HF sidescan: refused coupling to -1 (one of the two other subsystems); error bit 0 "
         "set"},
        {"unknown subsystem",
         {BuildPingCommand(7, true)},
         8,
         "  system: refused a command to subsystem 7: no such subsystem; error bit 3 set"},
        {"reset of an unknown subsystem",
         {BuildResetCommand(100)},
         8,
         "  system: refused a command to subsystem 100: no such subsystem; error bit 3 set"},
        {"clock past 2038",
         {BuildTimeCommand(kLastClockSecond + 1)},
         8,
         "  system: refused clock: FF FF FF FF is no time; error bit 3 set"},
        {"recording 2",
         {WithFirstWord(BuildRecordCommand(true), 2)},
         8,
         "  system: refused recording 2; error bit 3 set"},
        {"reset clears its own bit only",
         {BuildRangeCommand(kHf, "0"), BuildRangeCommand(kLf, "0"), BuildResetCommand(kHf)},
         2,
         "  HF sidescan: reset; HF sidescan: sonar off, range 100 m, power 1000, trigger "
         "internal, 0.00 pings/s"},
        {"topside reset clears every bit",
         {BuildRangeCommand(kHf, "0"), BuildPingCommand(9, true),
          BuildResetCommand(kTopsideProgram)},
         0,
         "  topside: reset; every subsystem off at its start settings, recording off, activity "
         "and error word 0"},
    };
    for (const ErrorCase& row : cases) {
        SCOPED_TRACE(row.name);
        Driven sonar;
        for (const FrameBytes& frame : row.commands) sonar.Send(frame);
        EXPECT_EQ(sonar.model.ErrorWord(), row.error);
        // The word is read both directly and from a later report, where the field is signed; it
        // must last until a reset.
        EXPECT_EQ(sonar.model.Sample(seconds(1)).error, static_cast<std::int32_t>(row.error));
        // An ASSERT, because calling back() on an empty vector is undefined.
        ASSERT_FALSE(sonar.lines.empty());
        EXPECT_EQ(sonar.lines.back(), row.line) << sonar.Lines();
    }
}

TEST(SonarModel, EveryCommandTypeChangesTheStateItNames) {
    Driven sonar;
    sonar.Send(BuildRangeCommand(kHf, "200"));
    sonar.Power(kHf, 7);
    sonar.Send(BuildPingCommand(kHf, true));
    EXPECT_EQ(sonar.Lines(),
              "  HF sidescan: sonar on, range 200 m, power 700, trigger internal, 3.75 pings/s\n");
    // Only the first frame of the pair is sent, so the two power values differ and the line shows
    // both, 300/1000. When they agree, as in the 700 above, it shows one.
    sonar.Send(BuildPowerCommands(kLf, 3)[0]);
    EXPECT_EQ(sonar.Lines(),
              "  LF sidescan: sonar off, range 100 m, power 300/1000, trigger internal, 0.00 "
              "pings/s\n");
    sonar.Send(BuildCouplingCommand(kSb, kHf));
    // The rate stays 0.00 although HF is pinging at 3.75 a second: a coupled sonar must be on
    // itself to follow its partner.
    sonar.Send(BuildTriggerCommand(kSb, 2));
    EXPECT_EQ(sonar.Lines(),
              "  sub-bottom: sonar off, range 100 m, power 1000, trigger coupled, coupling HF "
              "sidescan, 0.00 pings/s\n");
    sonar.Send(BuildStartupCommand(kLf, 2));
    EXPECT_EQ(sonar.Lines(), "  LF sidescan: start-up value 2\n");
    EXPECT_EQ(sonar.model.Subsystem(1).startupValue, 2);

    // The model reports the clock as an offset from the wall time passed with the command, here
    // kWall.
    sonar.Send(BuildTimeCommand(kWall + 5));
    EXPECT_EQ(sonar.Lines(),
              "  system: clock set to 2023-11-14 22:13:25 UTC (+5 s from this machine)\n");
    EXPECT_EQ(sonar.model.System().clockOffsetS, 5);
    const std::string sentence =
        "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,130213,,,A*7E";
    sonar.Send(*BuildNmeaCommand(kWall, sentence));
    EXPECT_EQ(sonar.Lines(), "  system: NMEA sentence of 70 characters: " + sentence + "\n");
    EXPECT_EQ(sonar.model.System().nmeaSentence, sentence);
    sonar.Send(BuildRecordCommand(true));
    EXPECT_TRUE(sonar.model.System().recording);
    // A status request changes no state and gives no lines; Send has replaced the previous
    // command's lines, so the empty list belongs to this request.
    sonar.Send(BuildStatusRequest());
    EXPECT_TRUE(sonar.lines.empty());

    // The topside's reset must undo everything set above: the range goes from 200 m back to 100 m,
    // and the clock offset becomes unset rather than 0.
    sonar.Send(BuildResetCommand(kTopsideProgram));
    EXPECT_FALSE(sonar.model.Subsystem(0).sonarOn);
    EXPECT_EQ(sonar.model.Subsystem(0).rangeMm, 100000);
    EXPECT_FALSE(sonar.model.System().recording);
    EXPECT_FALSE(sonar.model.System().clockOffsetS.has_value());
}

TEST(SonarModel, HeldReadingsStandInForTheModelUntilCleared) {
    SonarModel model;
    model.Hold(Reading::Supply, 19.0, seconds(1));
    model.Hold(Reading::Bottle, 40.0, seconds(1));
    const StatusReport held = model.Sample(seconds(1));
    EXPECT_EQ(held.powerV, 19);
    EXPECT_EQ(held.bottleC, 40);
    // An empty value ends the hold. The reading is the model's own again at that same moment: the
    // supply is at 24 V at once, without the gradual recovery that follows a real load.
    model.Hold(Reading::Supply, std::nullopt, seconds(2));
    model.Hold(Reading::Bottle, std::nullopt, seconds(2));
    EXPECT_EQ(model.Sample(seconds(2)).powerV, 24);
    EXPECT_EQ(model.Sample(seconds(2)).bottleC, std::lround(Ambient(2) + kBottleIdleExcessC));
}

TEST(SonarModel, ARampMovesLinearlyFromWhereTheReadingIs) {
    SonarModel model;
    model.Hold(Reading::Supply, 18.0, seconds(0));
    // The arguments are the target, how long the ramp takes and when it starts: 18 V at 5 s, 24 V
    // at 15 s. Halfway, at 10 s, it reads 18 + 6 x 5/10 = 21 V, and after the end it stays at the
    // target.
    model.Ramp(Reading::Supply, 24.0, seconds(10), seconds(5));
    EXPECT_NEAR(model.Read(Reading::Supply, seconds(5)), 18.0, 1e-9);
    EXPECT_NEAR(model.Read(Reading::Supply, seconds(10)), 21.0, 1e-9);  // the middle
    EXPECT_NEAR(model.Read(Reading::Supply, seconds(15)), 24.0, 1e-9);
    EXPECT_NEAR(model.Read(Reading::Supply, seconds(60)), 24.0, 1e-9);
    // From the model's own value: the ambient at 18 + its cycle.
    const double from = Ambient(60);
    // With no hold in place the ramp starts from the model's value at 60 s. At 70 s, half of its
    // 20 s, the reading is midway between that value and 30 C.
    model.Ramp(Reading::Ambient, 30.0, seconds(20), seconds(60));
    EXPECT_NEAR(model.Read(Reading::Ambient, seconds(70)), (from + 30.0) / 2, 1e-9);
}

// The error word: bits a scenario raised clear as the model's own do.
struct RaisedErrorCase {
    const char* name;
    // The whole error word as the scenario sets it, one bit for each subsystem: 0x05 is bits 0 and
    // 2.
    std::optional<std::int32_t> raised;
    std::vector<FrameBytes> trainee;  // what the console sends afterwards
    bool withdraw;                    // 'error auto' after that
    std::int32_t error;
};

TEST(SonarModel, TheTraineesResetClearsWhatTheScenarioRaised) {
    // The scenario's bits and the model's own are told apart. In the row with a refused range, 2
    // is raised and the refusal adds 4; 'error auto' takes back only the 2, so 4 remains. A reset
    // clears its bit whichever side set it: HF's reset turns 0x05 into 4.
    const std::vector<RaisedErrorCase> cases{
        {"raised", 4, {}, false, 4},
        {"its subsystem's reset", 4, {BuildResetCommand(kSb)}, false, 0},
        {"another subsystem's reset", 4, {BuildResetCommand(kLf)}, false, 4},
        {"the topside's reset", 0x0F, {BuildResetCommand(kTopsideProgram)}, false, 0},
        {"one of two bits", 0x05, {BuildResetCommand(kHf)}, false, 4},
        {"a refused range, then auto", 2, {BuildRangeCommand(kSb, "0")}, true, 4},
        {"a refused range cleared, then auto",
         2,
         {BuildRangeCommand(kSb, "0"), BuildResetCommand(kSb)},
         true,
         0},
        {"auto alone", 4, {}, true, 0},
    };
    for (const RaisedErrorCase& row : cases) {
        SCOPED_TRACE(row.name);
        Driven sonar;
        sonar.model.RaiseError(row.raised);
        for (const FrameBytes& frame : row.trainee) sonar.Send(frame);
        if (row.withdraw) sonar.model.RaiseError(std::nullopt);
        EXPECT_EQ(sonar.model.Sample(seconds(1)).error, row.error);
    }
}

// The held number stands in for the count, which would be 0 here with no sonar on. Turning the
// recording off ends the hold without a separate call to release it.
TEST(SonarModel, AHeldOverflowEndsWhenRecordingGoesOff) {
    Driven sonar;
    sonar.Send(BuildRecordCommand(true));
    sonar.model.HoldOverflow(1250);
    EXPECT_EQ(sonar.model.Sample(seconds(1)).overflow, 1250);
    sonar.Send(BuildRecordCommand(false), seconds(2));
    EXPECT_EQ(sonar.model.Sample(seconds(2)).overflow, 0);
}

TEST(SonarModel, TimeScaleHurriesTheBottleAndTheAmbientCycle) {
    constexpr double kScale = 60;
    // The settings carry the scale and no noise seed; with noise the 1e-9 tolerances below could
    // not hold.
    Driven sonar{SonarModel(ModelSettings{kScale, std::nullopt}), {}};
    sonar.Send(BuildPingCommand(kHf, true));
    for (const int t : {0, 3, 6, 60}) {
        SCOPED_TRACE(t);
        // Scaled time goes into the lag: 3 s count as 180, so the excess is 2 + 4 x (1 - e^-0.6),
        // about 3.8 C.
        const double excess =
            kBottleIdleExcessC +
            kBottleExcessPerSubsystemC * (1 - std::exp(-t * kScale / kBottleTimeConstantS));
        const double ambient = Ambient(t * kScale);
        EXPECT_NEAR(sonar.model.Read(Reading::Ambient, seconds(t)), ambient, 1e-9);
        EXPECT_NEAR(sonar.model.Read(Reading::Bottle, seconds(t)), ambient + excess, 1e-9);
    }
    // Pings keep their real rate: 7.5 a second.
    EXPECT_EQ(sonar.model.Sample(seconds(60)).activity, 450u);
}

TEST(SonarModel, NoiseIsSmallAndTheSameForTheSameSeed) {
    const auto run = [](std::optional<std::uint64_t> seed) {
        SonarModel model(ModelSettings{1.0, seed});
        std::vector<double> readings;
        for (int t = 0; t < 40; ++t) {
            // The fixed order of supply, bottle and ambient lets the checks below tell the reading
            // from its index modulo 3.
            for (const Reading r : {Reading::Supply, Reading::Bottle, Reading::Ambient}) {
                readings.push_back(model.Read(r, seconds(t)));
            }
        }
        return readings;
    };
    // Without a seed there is no noise, so this run is the baseline from which the noisy one is
    // measured.
    const auto quiet = run(std::nullopt);
    const auto first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    EXPECT_NE(first, quiet);
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        const bool supply = i % 3 == 0;
        // The bottle carries the ambient's variation as well as its own.
        const double bound = supply ? kSupplyNoiseV : (i % 3 == 1 ? 2 : 1) * kTemperatureNoiseC;
        EXPECT_LE(std::abs(first[i] - quiet[i]), bound) << i;
    }
}

// By 100 s the model would have counted 750 pings of its own; the handed-over 86 replaces them.
// The sonar stays on, so counting goes on from there at 7.5 a second.
TEST(SonarModel, AHandOverContinuesFromTheLastReplayedReport) {
    Driven sonar;
    sonar.Send(BuildPingCommand(kHf, true), seconds(0));  // 7.5 pings/s
    StatusReport last;
    last.activity = 86;
    last.bottleC = 27;
    last.ambientC = 21;
    last.powerV = 23;
    sonar.model.HandOver(last, seconds(100));
    const StatusReport now = sonar.model.Sample(seconds(100));
    EXPECT_EQ(now.activity, 86u);
    EXPECT_EQ(now.bottleC, 27);
    EXPECT_EQ(now.ambientC, 21);
    EXPECT_EQ(sonar.model.Sample(seconds(102)).activity, 86u + 15u);
    // Then the model: the ambient back on its cycle, give or take a degree, an hour on.
    EXPECT_NEAR(sonar.model.Read(Reading::Ambient, seconds(3700)), Ambient(3700), 0.2);
}

}  // namespace
}  // namespace tidewell::sim
