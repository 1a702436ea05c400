// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sonar_model.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "protocol/command_builders.h"
#include "protocol/sonar_message.h"

namespace tidewell::sim {

namespace {

constexpr SubsystemInfo kSubsystems[] = {
    {kHighFrequencySidescan, "HF sidescan", 500, 1u << 0},
    {kLowFrequencySidescan, "LF sidescan", 1500, 1u << 1},
    {kSubBottom, "sub-bottom", 300, 1u << 2},
};

constexpr std::size_t kSubsystemAt = 7;
constexpr std::size_t kChannelAt = 8;
constexpr std::size_t kNmeaInnerPayloadWords = 12;  // time, 0, the byte 4 and three zeros
constexpr std::size_t kLongestShownSentence = 90;

std::optional<std::size_t> IndexOf(std::uint8_t number) {
    for (std::size_t i = 0; i < std::size(kSubsystems); ++i) {
        if (kSubsystems[i].number == number) return i;
    }
    return std::nullopt;
}

std::string Number(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Metres(std::int32_t millimetres) {
    if (millimetres % 1000 == 0) return std::to_string(millimetres / 1000) + " m";
    std::string text = Number(millimetres / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    return text + " m";
}

const char* TriggerName(std::int32_t value) {
    switch (value) {
        case 0:
            return "internal";
        case 1:
            return "external";
        case 2:
            return "coupled";
        default:
            return nullptr;
    }
}

std::string UtcText(std::int64_t seconds) {
    const time_t at = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&at, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// What a command carries, read once.
struct Command {
    std::uint16_t type = 0;
    std::uint8_t subsystem = 0;
    std::uint8_t channel = 0;
    std::span<const std::uint8_t> payload;

    std::optional<std::int32_t> Word(std::size_t index) const {
        if (payload.size() < 4 * (index + 1)) return std::nullopt;
        return static_cast<std::int32_t>(ReadWord(payload, 4 * index));
    }
};

}  // namespace

std::span<const SubsystemInfo> Subsystems() {
    return kSubsystems;
}

double SonarModel::PingRate(std::size_t index) const {
    const auto ownRate = [this](std::size_t i) -> double {
        const SubsystemState& s = subsystems_[i];
        if (!s.sonarOn) return 0.0;
        switch (s.trigger) {
            case Trigger::Internal: {
                const double rangeM = s.rangeMm / 1000.0;
                return std::min(kMaxPingRate, kSpeedOfSoundMs / (2.0 * rangeM));
            }
            case Trigger::External:
                return kExternalPingRate;
            case Trigger::Coupled:
                break;
        }
        return 0.0;
    };
    const SubsystemState& s = subsystems_[index];
    if (!s.sonarOn) return 0.0;
    if (s.trigger != Trigger::Coupled) return ownRate(index);
    // A coupled subsystem pings with its partner, which must be on and
    // triggered by itself; a chain of couplings triggers nothing.
    const auto partner = IndexOf(static_cast<std::uint8_t>(s.coupledTo));
    if (s.coupledTo < 0 || !partner || subsystems_[*partner].trigger == Trigger::Coupled) {
        return 0.0;
    }
    return ownRate(*partner);
}

double SonarModel::TotalPingRate() const {
    double total = 0.0;
    for (std::size_t i = 0; i < subsystems_.size(); ++i) total += PingRate(i);
    return total;
}

namespace {

double PowerFraction(const SubsystemState& s) {
    return (s.power[0] + s.power[1]) / 2.0 / kMaxPower;
}

}  // namespace

double SonarModel::SagTargetV() const {
    double sag = 0.0;
    for (const SubsystemState& s : subsystems_) {
        if (s.sonarOn) sag += kSagVoltsPerSubsystem * PowerFraction(s);
    }
    return sag;
}

double SonarModel::SupplyVolts() const {
    // A load pulls the supply down at once; it recovers over seconds.
    return kNominalSupplyVolts - std::max(SagTargetV(), sagV_);
}

double SonarModel::HeatTargetC() const {
    double heat = kBottleIdleExcessC;
    for (const SubsystemState& s : subsystems_) {
        if (s.sonarOn) heat += kBottleExcessPerSubsystemC * PowerFraction(s);
    }
    return heat;
}

double SonarModel::OwnAmbientC() const {
    const double t = std::chrono::duration<double>(time_).count() * settings_.timeScale;
    return kAmbientMeanC + kAmbientSwingC * std::sin(2.0 * std::numbers::pi * t / kAmbientPeriodS) +
           ambientOffsetC_;
}

void SonarModel::AdvanceTo(Millis now) {
    if (now <= time_) return;
    const double seconds = std::chrono::duration<double>(now - time_).count();
    const double rate = TotalPingRate();
    pings_ += rate * seconds;
    if (system_.recording && rate > kRecordablePingRate) {
        lostPings_ += (rate - kRecordablePingRate) * seconds;
    }
    const double slow = std::exp(-seconds * settings_.timeScale / kBottleTimeConstantS);
    const double target = HeatTargetC();
    bottleExcessC_ = target + (bottleExcessC_ - target) * slow;
    ambientOffsetC_ *= slow;
    const double sag = SagTargetV();
    sagV_ = sagV_ > sag ? sag + (sagV_ - sag) * std::exp(-seconds / kSupplyRecoveryS) : sag;
    time_ = now;
}

double HeldReading::At(std::chrono::milliseconds now) const {
    if (now >= end || end <= start) return to;
    if (now <= start) return from;
    return from + (to - from) * std::chrono::duration<double>(now - start).count() /
                      std::chrono::duration<double>(end - start).count();
}

namespace {

// splitmix64: a well-mixed number from any input, so that one seed gives one
// sequence of variations whatever the order the readings are asked in.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

double SonarModel::Noise(Reading reading) const {
    if (!settings_.noiseSeed) return 0.0;
    const std::uint64_t second =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(time_).count());
    const std::uint64_t bits =
        Mix(Mix(*settings_.noiseSeed) ^ Mix(second * kReadingCount + static_cast<int>(reading)));
    const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0;  // [0, 1)
    const double amplitude = reading == Reading::Supply ? kSupplyNoiseV : kTemperatureNoiseC;
    return amplitude * (2.0 * unit - 1.0);
}

double SonarModel::Value(Reading reading) const {
    const auto& held = overrides_.readings[static_cast<std::size_t>(reading)];
    if (held) return held->At(time_);
    switch (reading) {
        case Reading::Supply:
            return SupplyVolts() + Noise(reading);
        case Reading::Ambient:
            return OwnAmbientC() + Noise(reading);
        case Reading::Bottle:
            break;
    }
    return Value(Reading::Ambient) + bottleExcessC_ + Noise(reading);
}

StatusSample SonarModel::Sample(Millis now) {
    AdvanceTo(now);
    StatusSample sample;
    sample.activity = static_cast<std::uint32_t>(std::fmod(std::floor(pings_), 4294967296.0));
    sample.supplyVolts = static_cast<std::int32_t>(std::lround(Value(Reading::Supply)));
    sample.ambientCelsius = static_cast<std::int32_t>(std::lround(Value(Reading::Ambient)));
    sample.bottleCelsius = static_cast<std::int32_t>(std::lround(Value(Reading::Bottle)));
    const double lost = system_.recording ? std::min(std::floor(lostPings_), 2147483647.0) : 0.0;
    sample.overflow = overrides_.overflow.value_or(static_cast<std::int32_t>(lost));
    sample.error = static_cast<std::int32_t>(error_ | overrides_.error);
    return sample;
}

void SonarModel::Hold(Reading reading, std::optional<double> value, Millis now) {
    AdvanceTo(now);
    auto& held = overrides_.readings[static_cast<std::size_t>(reading)];
    held.reset();
    if (value) held = HeldReading{*value, *value, time_, time_};
}

void SonarModel::Ramp(Reading reading, double to, Millis over, Millis now) {
    AdvanceTo(now);
    const double from = Value(reading);
    overrides_.readings[static_cast<std::size_t>(reading)] =
        HeldReading{from, to, time_, time_ + over};
}

void SonarModel::RaiseError(std::optional<std::int32_t> word) {
    overrides_.error = word ? static_cast<std::uint32_t>(*word) : 0u;
}

void SonarModel::HoldOverflow(std::optional<std::int32_t> word) {
    overrides_.overflow = word;
}

void SonarModel::HandOver(const StatusSample& last, Millis now) {
    AdvanceTo(now);
    pings_ = static_cast<double>(last.activity);
    ambientOffsetC_ = 0.0;
    ambientOffsetC_ = last.ambientCelsius - OwnAmbientC();
    bottleExcessC_ = static_cast<double>(last.bottleCelsius - last.ambientCelsius);
}

std::vector<std::string> SonarModel::Describe(Millis now) {
    const StatusSample sample = Sample(now);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < subsystems_.size(); ++i) lines.push_back(Summary(i));
    lines.push_back(std::string("system: recording ") + (system_.recording ? "on" : "off") +
                    ", activity " + std::to_string(sample.activity) + ", supply " +
                    std::to_string(sample.supplyVolts) + " V, ambient " +
                    std::to_string(sample.ambientCelsius) + " C, bottle " +
                    std::to_string(sample.bottleCelsius) + " C, overflow " +
                    std::to_string(sample.overflow) + ", error " + std::to_string(sample.error) +
                    " (the model's " + std::to_string(error_) + ")");
    static constexpr const char* kNames[] = {"supply", "bottle", "ambient"};
    std::string holds;
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        const auto& held = overrides_.readings[i];
        if (!held) continue;
        holds += std::string(holds.empty() ? "" : ", ") + kNames[i] + " " + Number(held->to, 1);
        if (held->end > time_) {
            holds += " (ramp from " + Number(held->from, 1) + ", now " +
                     Number(held->At(time_), 1) + ")";
        }
    }
    if (overrides_.error != 0) {
        holds += std::string(holds.empty() ? "" : ", ") + "error bits " +
                 std::to_string(overrides_.error);
    }
    if (overrides_.overflow) {
        holds += std::string(holds.empty() ? "" : ", ") + "overflow " +
                 std::to_string(*overrides_.overflow);
    }
    lines.push_back("overrides: " + (holds.empty() ? std::string("none") : holds));
    return lines;
}

std::string SonarModel::Summary(std::size_t index) const {
    const SubsystemState& s = subsystems_[index];
    std::string text = std::string(kSubsystems[index].name) + ": sonar " +
                       (s.sonarOn ? "on" : "off") + ", range " + Metres(s.rangeMm) + ", power " +
                       std::to_string(s.power[0]);
    if (s.power[1] != s.power[0]) text += "/" + std::to_string(s.power[1]);
    text += std::string(", trigger ") + TriggerName(static_cast<std::int32_t>(s.trigger));
    if (const auto partner = IndexOf(static_cast<std::uint8_t>(s.coupledTo));
        s.coupledTo >= 0 && partner) {
        text += std::string(", coupling ") + kSubsystems[*partner].name;
    }
    text += ", " + Number(PingRate(index), 2) + " pings/s";
    return text;
}

std::vector<std::string> SonarModel::Apply(std::span<const std::uint8_t> frame, Millis now,
                                           std::int64_t wallSeconds) {
    AdvanceTo(now);
    if (frame.size() < kHeaderSize) return {};
    Command command;
    command.type = static_cast<std::uint16_t>(ReadWord(frame, 4) & 0xFFFFu);
    command.subsystem = frame[kSubsystemAt];
    command.channel = frame[kChannelAt];
    command.payload = frame.subspan(kHeaderSize);

    std::vector<std::string> lines;
    const auto refuseSystem = [&](const std::string& what) {
        error_ |= kSystemErrorBit;
        lines.push_back("  system: refused " + what + "; error bit 3 set");
    };

    // System commands, not addressed to a subsystem.
    switch (command.type) {
        case kStatusRequestType:
            return lines;
        case kTimeType: {
            const auto word = command.Word(0);
            if (!word) {
                refuseSystem("clock: no time word");
            } else if (static_cast<std::uint32_t>(*word) == kClockOutOfRange) {
                refuseSystem("clock: FF FF FF FF is no time");
            } else {
                const std::int64_t seconds = static_cast<std::uint32_t>(*word);
                system_.clockOffsetS = seconds - wallSeconds;
                lines.push_back("  system: clock set to " + UtcText(seconds) + " (" +
                                (*system_.clockOffsetS >= 0 ? "+" : "") +
                                std::to_string(*system_.clockOffsetS) + " s from this machine)");
            }
            return lines;
        }
        case kRecordType: {
            const auto word = command.Word(0);
            if (!word || (*word != 0 && *word != 1)) {
                refuseSystem("recording " +
                             (word ? std::to_string(*word) : std::string("(no word)")));
            } else {
                if (*word == 1 && !system_.recording) lostPings_ = 0.0;  // a new recording
                system_.recording = *word == 1;
                if (!system_.recording) overrides_.overflow.reset();
                lines.push_back(std::string("  system: recording ") +
                                (system_.recording ? "on" : "off") + ", " +
                                Number(TotalPingRate(), 2) + " pings/s in all (" +
                                Number(kRecordablePingRate, 0) + " can be recorded)");
            }
            return lines;
        }
        case kNmeaOuterType: {
            const auto inner = command.payload;
            const bool framed = inner.size() >= kHeaderSize + kNmeaInnerPayloadWords &&
                                ReadWord(inner, 0) % 0x10000u == kSonarMarker &&
                                (ReadWord(inner, 4) & 0xFFFFu) == kNmeaInnerType &&
                                ReadWord(inner, 12) == inner.size() - kHeaderSize;
            if (!framed) {
                refuseSystem("NMEA message: the inner frame is not a sentence message");
                return lines;
            }
            const auto text = inner.subspan(kHeaderSize + kNmeaInnerPayloadWords);
            system_.nmeaSentence.assign(text.begin(), text.end());
            std::string shown;
            for (const std::uint8_t c : text.first(std::min(text.size(), kLongestShownSentence))) {
                shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
            }
            if (text.size() > kLongestShownSentence) shown += "...";
            lines.push_back("  system: NMEA sentence of " + std::to_string(text.size()) +
                            " characters: " + shown);
            return lines;
        }
        case kResetType:
            if (command.subsystem == kTopsideProgram) {
                subsystems_ = {};
                system_ = {};
                error_ = 0;
                overrides_.error = 0;
                overrides_.overflow.reset();
                pings_ = 0.0;
                lostPings_ = 0.0;
                lines.push_back(
                    "  topside: reset; every subsystem off at its start settings, "
                    "recording off, activity and error word 0");
                return lines;
            }
            break;
        case kPingType:
        case kPowerType:
        case kTriggerType:
        case kRangeType:
        case kCouplingType:
        case kStartupType:
            break;
        default:
            lines.push_back("  ignored: type " + std::to_string(command.type) +
                            " is not a command of this sonar");
            return lines;
    }

    // Commands to one subsystem.
    const auto index = IndexOf(command.subsystem);
    if (!index) {
        refuseSystem("a command to subsystem " + std::to_string(command.subsystem) +
                     ": no such subsystem");
        return lines;
    }
    const SubsystemInfo& info = kSubsystems[*index];
    SubsystemState& state = subsystems_[*index];
    const auto refuse = [&](const std::string& what) {
        error_ |= info.errorBit;
        lines.push_back(std::string("  ") + info.name + ": refused " + what + "; error bit " +
                        std::to_string(std::countr_zero(info.errorBit)) + " set");
    };
    const auto word = command.Word(0);
    if (command.type != kResetType && !word) {
        refuse("a command without its value");
        return lines;
    }
    switch (command.type) {
        case kResetType:
            state = {};
            error_ &= ~info.errorBit;
            overrides_.error &= ~info.errorBit;
            lines.push_back(std::string("  ") + info.name + ": reset; " + Summary(*index));
            return lines;
        case kPingType:
            if (*word != 0 && *word != 1) {
                refuse("sonar on/off " + std::to_string(*word));
                return lines;
            }
            state.sonarOn = *word == 1;
            break;
        case kPowerType:
            if (command.channel > 1) {
                refuse("power on channel " + std::to_string(command.channel));
                return lines;
            }
            if (*word < 0 || *word > kMaxPower) {
                refuse("power " + std::to_string(*word) + " (allowed 0 to 1000)");
                return lines;
            }
            state.power[command.channel] = *word;
            break;
        case kTriggerType:
            if (TriggerName(*word) == nullptr) {
                refuse("trigger " + std::to_string(*word) + " (0 internal, 1 external, 2 coupled)");
                return lines;
            }
            state.trigger = static_cast<Trigger>(*word);
            break;
        case kRangeType:
            if (*word <= 0 || *word > info.maxRangeM * 1000) {
                refuse("range " + Metres(*word) + " (allowed up to " +
                       std::to_string(info.maxRangeM) + " m)");
                return lines;
            }
            state.rangeMm = *word;
            break;
        case kCouplingType: {
            const auto partner = *word >= 0 && *word <= 255
                                     ? IndexOf(static_cast<std::uint8_t>(*word))
                                     : std::nullopt;
            if (!partner || *partner == *index) {
                refuse("coupling to " + std::to_string(*word) +
                       " (one of the two other subsystems)");
                return lines;
            }
            state.coupledTo = *word;
            break;
        }
        case kStartupType:
            state.startupValue = *word;
            lines.push_back(std::string("  ") + info.name + ": start-up value " +
                            std::to_string(*word));
            return lines;
        default:
            break;
    }
    lines.push_back("  " + Summary(*index));
    return lines;
}

}  // namespace tidewell::sim
