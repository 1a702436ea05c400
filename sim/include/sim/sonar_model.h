// SPDX-License-Identifier: GPL-3.0-or-later
// The sonar as the simulator plays it: three subsystems and the system state
// that the console's commands set, and the status words that follow from them.
// The physics is a documented model of this simulator, not of any real sonar:
//
//   ping rate of a subsystem that is on (pings/s):
//     internal trigger  min(20, 750 / range in m)   (two-way travel at 1500 m/s)
//     external trigger  1                           (the simulator's 1 Hz trigger line)
//     coupled to S      S's rate, when S is on with its own internal or external
//                       trigger; 0 otherwise
//   activity  = whole pings counted since the start or the last topside reset
//   supply V  = 24 - 0.6 x sum over subsystems that are on of power / 1000
//   bottle C  = ambient + excess; excess follows 2 + 4 x sum(on) power / 1000
//               with a first-order lag, time constant 300 s
//   ambient C = 18 + 1.5 x sin(2 pi t / 1800 s)
//   overflow  = pings beyond 30 pings/s in total while recording (0 when not)
//   error     = bit 0 HF, 1 LF, 2 sub-bottom, 3 system: set by a refused
//               command until a reset of that subsystem or of the topside
//
// Time is given by the caller (milliseconds of model time), so a test sets it
// exactly; the model never reads a clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/status_model.h"

namespace tidewell::sim {

inline constexpr double kNominalSupplyVolts = 24.0;
inline constexpr double kSagVoltsPerSubsystem = 0.6;  // at full power
inline constexpr double kSpeedOfSoundMs = 1500.0;
inline constexpr double kMaxPingRate = 20.0;
inline constexpr double kExternalPingRate = 1.0;
inline constexpr double kRecordablePingRate = 30.0;
inline constexpr double kBottleTimeConstantS = 300.0;
inline constexpr double kBottleIdleExcessC = 2.0;
inline constexpr double kBottleExcessPerSubsystemC = 4.0;  // at full power
inline constexpr double kAmbientMeanC = 18.0;
inline constexpr double kAmbientSwingC = 1.5;
inline constexpr double kAmbientPeriodS = 1800.0;
inline constexpr std::int32_t kMaxPower = 1000;

enum class Trigger : std::int32_t { Internal = 0, External = 1, Coupled = 2 };

struct SubsystemState {
    bool sonarOn = false;
    std::int32_t rangeMm = 100000;  // the wire's unit: the operator's metres x 1000
    std::array<std::int32_t, 2> power{kMaxPower, kMaxPower};  // channels 0 and 1
    Trigger trigger = Trigger::Internal;
    std::int32_t coupledTo = -1;  // a subsystem number; -1: none chosen
    std::int32_t startupValue = 0;
};

struct SystemState {
    bool recording = false;
    std::optional<std::int64_t> clockOffsetS;  // sonar clock minus this machine's
    std::string nmeaSentence;
};

// Values a scenario puts in place of the model's own until it says 'auto'.
struct StatusOverrides {
    std::optional<double> supplyVolts;
    std::optional<double> bottleCelsius;
    std::optional<double> ambientCelsius;
    std::optional<std::int32_t> error;
    std::optional<std::int32_t> overflow;
};

struct SubsystemInfo {
    std::uint8_t number;
    const char* name;
    std::int32_t maxRangeM;
    std::uint32_t errorBit;
};
// HF sidescan, LF sidescan, sub-bottom, in this order (the error bits' order).
std::span<const SubsystemInfo> Subsystems();
inline constexpr std::uint32_t kSystemErrorBit = 1u << 3;

class SonarModel {
  public:
    using Millis = std::chrono::milliseconds;

    SonarModel() = default;

    // Applies one frame received from the console at model time `now`, with
    // this machine's wall clock `wallSeconds` (for the clock command). Returns
    // the lines that say what changed or why it was refused; none for frames
    // that change nothing (a status request).
    std::vector<std::string> Apply(std::span<const std::uint8_t> frame, Millis now,
                                   std::int64_t wallSeconds);

    // The status words at model time `now` (not before the last Apply).
    StatusSample Sample(Millis now);

    StatusOverrides& Overrides() { return overrides_; }
    const SubsystemState& Subsystem(std::size_t index) const { return subsystems_[index]; }
    const SystemState& System() const { return system_; }
    std::uint32_t ErrorWord() const { return error_; }
    // Pings per second of one subsystem, and of all together, as things stand.
    double PingRate(std::size_t index) const;
    double TotalPingRate() const;
    double SupplyVolts() const;

  private:
    void AdvanceTo(Millis now);
    double HeatTargetC() const;
    std::string Summary(std::size_t index) const;

    std::array<SubsystemState, 3> subsystems_{};
    SystemState system_;
    std::uint32_t error_ = 0;
    StatusOverrides overrides_;

    Millis time_{0};
    double pings_ = 0.0;
    double lostPings_ = 0.0;
    double bottleExcessC_ = kBottleIdleExcessC;
};

}  // namespace tidewell::sim
