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

constexpr std::int64_t kWall = 1700000000;

constexpr std::uint8_t kHf = kHighFrequencySidescan;
constexpr std::uint8_t kLf = kLowFrequencySidescan;
constexpr std::uint8_t kSb = kSubBottom;

struct Driven {
    SonarModel model;
    std::vector<std::string> lines;

    void Send(const FrameBytes& frame, milliseconds at = milliseconds(0)) {
        lines = model.Apply(frame, at, kWall);
    }
    void Power(std::uint8_t subsystem, int position, milliseconds at = milliseconds(0)) {
        for (const FrameBytes& frame : BuildPowerCommands(subsystem, position)) Send(frame, at);
    }
    std::string Lines() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

std::vector<FrameBytes> PowerFrames(std::uint8_t subsystem, int position) {
    const auto frames = BuildPowerCommands(subsystem, position);
    return {frames[0], frames[1]};
}

double Ambient(double t) {
    return kAmbientMeanC + kAmbientSwingC * std::sin(2.0 * std::numbers::pi * t / kAmbientPeriodS);
}

TEST(SonarModel, StartsQuietAtNominalSupply) {
    SonarModel model;
    const StatusSample start = model.Sample(milliseconds(0));
    const StatusSample later = model.Sample(seconds(600));
    EXPECT_EQ(start.supplyVolts, 24);
    EXPECT_EQ(start.activity, 0u);
    EXPECT_EQ(later.activity, 0u);
    EXPECT_EQ(later.error, 0);
    EXPECT_EQ(later.overflow, 0);
    EXPECT_EQ(later.ambientCelsius, std::lround(Ambient(600)));
}

struct RateCase {
    const char* name;
    std::vector<FrameBytes> commands;
    double hfRate;  // pings/s of the HF sidescan afterwards
};

TEST(SonarModel, PingRateFollowsRangeAndTrigger) {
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
        Driven sonar;
        for (const FrameBytes& frame : row.commands) sonar.Send(frame);
        EXPECT_DOUBLE_EQ(sonar.model.PingRate(0), row.hfRate);
    }
}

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

TEST(SonarModel, SupplySagsWithThePowerOfTheSonarsThatAreOn) {
    Driven sonar;
    EXPECT_NEAR(sonar.model.SupplyVolts(), 24.0, 1e-9);
    sonar.Send(BuildPingCommand(kHf, true));
    EXPECT_NEAR(sonar.model.SupplyVolts(), 23.4, 1e-9);
    sonar.Send(BuildPingCommand(kLf, true));
    sonar.Send(BuildPingCommand(kSb, true));
    EXPECT_NEAR(sonar.model.SupplyVolts(), 22.2, 1e-9);
    EXPECT_EQ(sonar.model.Sample(seconds(1)).supplyVolts, 22);
    sonar.Power(kSb, 5);
    EXPECT_NEAR(sonar.model.SupplyVolts(), 22.5, 1e-9);
    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, false));
    EXPECT_EQ(sonar.model.Sample(seconds(2)).supplyVolts, 24);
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
    const double warm = excessAfter(2.0, 14.0, 300.0);
    EXPECT_EQ(sonar.model.Sample(seconds(300)).bottleCelsius, std::lround(Ambient(300) + warm));
    EXPECT_GT(sonar.model.Sample(seconds(300)).bottleCelsius,
              sonar.model.Sample(seconds(300)).ambientCelsius + 8);

    for (std::uint8_t s : {kHf, kLf, kSb}) sonar.Send(BuildPingCommand(s, false), seconds(300));
    const double cooled = excessAfter(warm, 2.0, 900.0);
    EXPECT_EQ(sonar.model.Sample(seconds(1200)).bottleCelsius, std::lround(Ambient(1200) + cooled));
}

TEST(SonarModel, AmbientDriftsSlowly) {
    SonarModel model;
    EXPECT_EQ(model.Sample(seconds(0)).ambientCelsius, 18);
    EXPECT_EQ(model.Sample(seconds(300)).ambientCelsius, 19);   // 19.3
    EXPECT_EQ(model.Sample(seconds(1500)).ambientCelsius, 17);  // 16.7
}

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
    EXPECT_EQ(sonar.model.Sample(seconds(22)).overflow, 335);
    sonar.Send(BuildRecordCommand(false), seconds(22));
    EXPECT_EQ(sonar.model.Sample(seconds(23)).overflow, 0);
    sonar.Send(BuildRecordCommand(true), seconds(23));  // a new recording counts afresh
    EXPECT_EQ(sonar.model.Sample(seconds(24)).overflow, 17);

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

FrameBytes WithFirstWord(FrameBytes frame, std::uint8_t value) {
    frame[kHeaderSize] = value;
    return frame;
}

TEST(SonarModel, RefusedCommandsSetTheirSubsystemsErrorBitUntilAReset) {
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
        EXPECT_EQ(sonar.model.Sample(seconds(1)).error, static_cast<std::int32_t>(row.error));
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
    sonar.Send(BuildPowerCommands(kLf, 3)[0]);
    EXPECT_EQ(sonar.Lines(),
              "  LF sidescan: sonar off, range 100 m, power 300/1000, trigger internal, 0.00 "
              "pings/s\n");
    sonar.Send(BuildCouplingCommand(kSb, kHf));
    sonar.Send(BuildTriggerCommand(kSb, 2));
    EXPECT_EQ(sonar.Lines(),
              "  sub-bottom: sonar off, range 100 m, power 1000, trigger coupled, coupling HF "
              "sidescan, 0.00 pings/s\n");
    sonar.Send(BuildStartupCommand(kLf, 2));
    EXPECT_EQ(sonar.Lines(), "  LF sidescan: start-up value 2\n");
    EXPECT_EQ(sonar.model.Subsystem(1).startupValue, 2);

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
    sonar.Send(BuildStatusRequest());
    EXPECT_TRUE(sonar.lines.empty());

    sonar.Send(BuildResetCommand(kTopsideProgram));
    EXPECT_FALSE(sonar.model.Subsystem(0).sonarOn);
    EXPECT_EQ(sonar.model.Subsystem(0).rangeMm, 100000);
    EXPECT_FALSE(sonar.model.System().recording);
    EXPECT_FALSE(sonar.model.System().clockOffsetS.has_value());
}

TEST(SonarModel, OverridesStandInForTheModelUntilCleared) {
    SonarModel model;
    model.Overrides().supplyVolts = 19.0;
    model.Overrides().error = 4;
    model.Overrides().bottleCelsius = 40.0;
    const StatusSample held = model.Sample(seconds(1));
    EXPECT_EQ(held.supplyVolts, 19);
    EXPECT_EQ(held.error, 4);
    EXPECT_EQ(held.bottleCelsius, 40);
    model.Overrides() = {};
    const StatusSample back = model.Sample(seconds(2));
    EXPECT_EQ(back.supplyVolts, 24);
    EXPECT_EQ(back.error, 0);
}

}  // namespace
}  // namespace tidewell::sim
