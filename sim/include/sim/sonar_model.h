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
//   supply V  = 24 - sag; sag falls at once to 1.5 x sum over subsystems that
//               are on of power / 1000 when a load comes on, and recovers
//               towards it with a first-order lag of time constant 2 s
//   bottle C  = ambient + excess; excess follows 2 + 4 x sum(on) power / 1000
//               with a first-order lag, time constant 300 s / scale
//   ambient C = 18 + 1.5 x sin(2 pi t x scale / 1800 s)
//   overflow  = pings beyond 30 pings/s in total while recording (0 when not)
//   error     = bit 0 HF, 1 LF, 2 sub-bottom, 3 system: set by a refused
//               command, or raised by a scenario, until a reset of that
//               subsystem or of the topside
// With noise, each reading gains a seeded variation, a new one each second.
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

#include "protocol/status_report.h"

namespace tidewell::sim {

inline constexpr double kNominalSupplyVolts = 24.0;
inline constexpr double kSagVoltsPerSubsystem = 1.5;  // at full power
inline constexpr double kSupplyRecoveryS = 2.0;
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
inline constexpr double kSupplyNoiseV = 0.3;
inline constexpr double kTemperatureNoiseC = 0.2;
inline constexpr double kMaxTimeScale = 3600;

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

struct ModelSettings {
    // The slow processes (the bottle's lag, the ambient cycle) run this many
    // times as fast; ping rates do not.
    double timeScale = 1.0;
    std::optional<std::uint64_t> noiseSeed;  // none: no noise
};

// The readings a scenario may hold in place of the model's own.
enum class Reading { Supply, Bottle, Ambient };
inline constexpr std::size_t kReadingCount = 3;

// A held reading: `from` at `start`, moving linearly to `to` at `end`, then
// staying there (a plain value has from == to).
struct HeldReading {
    double from = 0, to = 0;
    std::chrono::milliseconds start{0}, end{0};
    double At(std::chrono::milliseconds now) const;
};

// What a scenario puts on top of the model until it says 'auto'.
struct StatusOverrides {
    std::array<std::optional<HeldReading>, kReadingCount> readings;
    std::uint32_t error = 0;  // bits raised by the scenario, cleared like the model's own
    std::optional<std::int32_t> overflow;  // until 'auto' or recording goes off
};

struct SubsystemInfo {
    std::uint8_t number;  // named by the protocol's SubsystemName
    std::int32_t maxRangeM;
    std::uint32_t errorBit;
};
// HF sidescan, LF sidescan, sub-bottom, in this order (the error bits' order).
std::span<const SubsystemInfo> Subsystems();
inline constexpr std::uint32_t kSystemErrorBit = 1u << 3;

class SonarModel {
  public:
    using Millis = std::chrono::milliseconds;

    explicit SonarModel(ModelSettings settings = {}) : settings_(settings) {}

    // Applies one frame received from the console at model time `now`, with
    // this machine's wall clock `wallSeconds` (for the clock command). Returns
    // the lines that say what changed or why it was refused; none for frames
    // that change nothing (a status request).
    std::vector<std::string> Apply(std::span<const std::uint8_t> frame, Millis now,
                                   std::int64_t wallSeconds);

    // The status words at model time `now` (not before the last Apply).
    StatusReport Sample(Millis now);

    // A scenario's holds: a value (none: the model's own again), a ramp from
    // where the reading is now, the error bits it raises (none: withdrawn) and
    // the overflow word.
    void Hold(Reading reading, std::optional<double> value, Millis now);
    void Ramp(Reading reading, double to, Millis over, Millis now);
    void RaiseError(std::optional<std::int32_t> word);
    void HoldOverflow(std::optional<std::int32_t> word);
    const StatusOverrides& Overrides() const { return overrides_; }
    // A reading at model time `now` as it stands before rounding.
    double Read(Reading reading, Millis now) {
        AdvanceTo(now);
        return Value(reading);
    }

    // Takes over from a replayed record at `now`: the activity counts on from
    // the record's last report and the temperatures start from its values,
    // then follow the model.
    void HandOver(const StatusReport& last, Millis now);

    // The state and the holds in force, a line each, for the instructor.
    std::vector<std::string> Describe(Millis now);
    const SubsystemState& Subsystem(std::size_t index) const { return subsystems_[index]; }
    const SystemState& System() const { return system_; }
    std::uint32_t ErrorWord() const { return error_; }
    // Pings per second of one subsystem, and of all together, as things stand.
    double PingRate(std::size_t index) const;
    double TotalPingRate() const;
    double SupplyVolts() const;

  private:
    // The command table and what each command does, in sonar_model.cpp.
    struct Commands;

    void AdvanceTo(Millis now);
    double HeatTargetC() const;
    double SagTargetV() const;
    double OwnAmbientC() const;
    // The reading before rounding, at the time advanced to.
    double Value(Reading reading) const;
    double Noise(Reading reading) const;
    std::string Summary(std::size_t index) const;

    std::array<SubsystemState, 3> subsystems_{};
    SystemState system_;
    std::uint32_t error_ = 0;
    StatusOverrides overrides_;

    Millis time_{0};
    double pings_ = 0.0;
    double lostPings_ = 0.0;
    double bottleExcessC_ = kBottleIdleExcessC;
    double sagV_ = 0.0;
    // What the ambient differs from the cycle after a handover; it fades with
    // the bottle's time constant.
    double ambientOffsetC_ = 0.0;
    ModelSettings settings_;
};

}  // namespace tidewell::sim
