// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sonar_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "protocol/command_builders.h"
#include "protocol/sonar_message.h"
#include "protocol/sonar_names.h"

namespace tidewell::sim {

namespace {

// Keeps the simulated sonar's state and works out its readings from elapsed time. A command enters
// through Apply, which first brings the state up to `now` and then lets one row of a command table
// check and change it, so time already past is counted at the old settings. Sample advances the
// same way before it turns the state into a report. Held values, ramps and raised error bits lie
// over the model's own values without stopping them, so the model carries on underneath.
constexpr SubsystemInfo kSubsystems[] = {
    {kHighFrequencySidescan, 500, 1u << 0},
    {kLowFrequencySidescan, 1500, 1u << 1},
    {kSubBottom, 300, 1u << 2},
};

// A count of bytes, whatever the name says: SentenceOf adds it to kHeaderSize as an offset into
// the inner frame.
constexpr std::size_t kNmeaInnerPayloadWords = 12;  // time, 0, the byte 4 and three zeros
// Limits the log line; the model stores the whole sentence.
constexpr std::size_t kLongestShownSentence = 90;

// The position found here also indexes `subsystems_`, so the order of kSubsystems is the order of
// the states. A number not in the table gives nullopt.
std::optional<std::size_t> IndexOf(std::uint8_t number) {
    for (std::size_t i = 0; i < std::size(kSubsystems); ++i) {
        if (kSubsystems[i].number == number) return i;
    }
    return std::nullopt;
}

// snprintf cuts a text that does not fit, so the buffer is not overrun.
std::string Number(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Shows no needless decimals: 100000 gives "100 m", 12340 gives "12.34 m" and -1500, which a
// refused range may hold, "-1.5 m".
std::string Metres(std::int32_t millimetres) {
    if (millimetres % 1000 == 0) return std::to_string(millimetres / 1000) + " m";
    // Not a multiple of 1000, so one of the three decimals is not 0 and the loop below stops
    // before it reaches the point.
    std::string text = Number(millimetres / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    return text + " m";
}

std::string NameOf(const SubsystemInfo& info) {
    return std::string(SubsystemName(info.number));
}

}  // namespace

std::span<const SubsystemInfo> Subsystems() {
    return kSubsystems;
}

// Pings per second at the present settings, computed anew at each call and not stored, so a change
// to one subsystem shows at once in those coupled to it.
double SonarModel::PingRate(std::size_t index) const {
    // The rate from a subsystem's own trigger. A coupled one gives 0 here, so a coupling is
    // followed one step and a circle of couplings cannot loop.
    const auto ownRate = [this](std::size_t i) -> double {
        const SubsystemState& s = subsystems_[i];
        if (!s.sonarOn) return 0.0;
        switch (s.trigger) {
            case Trigger::Internal: {
                const double rangeM = s.rangeMm / 1000.0;
                // The time for sound to go out and back sets the rate: at 100 m, 1500 / 200 = 7.5
                // pings/s. At 30 m it would be 25, which the cap makes 20. The range is not 0,
                // because SetRange refuses that.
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
    // The sign is tested because the cast to 8 bits hides it: -235 would become 21, a real
    // subsystem.
    if (s.coupledTo < 0 || !partner || subsystems_[*partner].trigger == Trigger::Coupled) {
        return 0.0;
    }
    // Gives 0 when the partner is off.
    return ownRate(*partner);
}

// Coupled subsystems count with the rate they borrow, so two at 18.75 pings/s make 37.5 even if
// one merely follows the other.
double SonarModel::TotalPingRate() const {
    double total = 0.0;
    for (std::size_t i = 0; i < subsystems_.size(); ++i) total += PingRate(i);
    return total;
}

namespace {

// The mean of the two channels as a share of full power: 1000 and 500 give 0.75.
double PowerFraction(const SubsystemState& s) {
    return (s.power[0] + s.power[1]) / 2.0 / kMaxPower;
}

}  // namespace

// The sag the supply settles at under the present load. Three subsystems on at full power give 3 x
// 1.5 = 4.5 V; those that are off add nothing.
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

// How far above ambient the bottle settles: with all three on at full power, 2 + 3 x 4 = 14
// degrees.
double SonarModel::HeatTargetC() const {
    double heat = kBottleIdleExcessC;
    for (const SubsystemState& s : subsystems_) {
        if (s.sonarOn) heat += kBottleExcessPerSubsystemC * PowerFraction(s);
    }
    return heat;
}

// The sine is computed from the total time and not step by step, so no error builds up. At scale 1
// it peaks after 450 s at 18 + 1.5 = 19.5 degrees; at scale 60 that takes 7.5 s. The offset is
// what HandOver leaves behind.
double SonarModel::OwnAmbientC() const {
    const double t = std::chrono::duration<double>(time_).count() * settings_.timeScale;
    return kAmbientMeanC + kAmbientSwingC * std::sin(2.0 * std::numbers::pi * t / kAmbientPeriodS) +
           ambientOffsetC_;
}

// Moves the counters and lags from time_ to `now`, taking the settings as unchanged in between.
// Whoever changes a setting must therefore call this first, or the new setting would be applied to
// time already past.
void SonarModel::AdvanceTo(Millis now) {
    // An equal or earlier time changes nothing, so the model does not run backwards.
    if (now <= time_) return;
    const double seconds = std::chrono::duration<double>(now - time_).count();
    const double rate = TotalPingRate();
    pings_ += rate * seconds;
    if (system_.recording && rate > kRecordablePingRate) {
        // What goes beyond the recordable rate is lost: 37.5 pings/s against 30 for 2 s adds 15.
        lostPings_ += (rate - kRecordablePingRate) * seconds;
    }
    // The exact factor of a first-order lag, so one step of 10 s and ten of 1 s end alike under
    // the same settings. --time-scale speeds up the temperatures through it, but not the supply
    // below.
    const double slow = std::exp(-seconds * settings_.timeScale / kBottleTimeConstantS);
    const double target = HeatTargetC();
    // The distance to the target shrinks by the factor. From 2 towards 14 degrees, 300 s at scale
    // 1 leave 12 x 0.368 = 4.4, so the excess is then about 9.6.
    bottleExcessC_ = target + (bottleExcessC_ - target) * slow;
    ambientOffsetC_ *= slow;
    const double sag = SagTargetV();
    // A rising sag is taken over whole and a falling one decays: from 4.5 V to a target of 0,
    // about 1.66 V is left after 2 s.
    sagV_ = sagV_ > sag ? sag + (sagV_ - sag) * std::exp(-seconds / kSupplyRecoveryS) : sag;
    // Comes last because the elapsed time above is measured from the old value.
    time_ = now;
}

double HeldReading::At(std::chrono::milliseconds now) const {
    // A held value has equal start and end and is answered here, as is a ramp of no length; the
    // division below then has a divisor above 0. After its end a ramp stays at `to`.
    if (now >= end || end <= start) return to;
    if (now <= start) return from;
    // A straight line: from 10 to 20 over 4 s gives 12.5 after 1 s.
    return from + (to - from) * std::chrono::duration<double>(now - start).count() /
                      std::chrono::duration<double>(end - start).count();
}

namespace {

// splitmix64: a well-mixed number from any input, so that one seed gives one
// sequence of variations whatever the order the readings are asked in.
std::uint64_t Mix(std::uint64_t x) {
    // Without this addition an input of 0 would stay 0 through the shifts and multiplications.
    // Overflow wraps, as unsigned arithmetic defines it, and is part of the mixing.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// Depends on the seed, the whole second and the reading and on no stored state, so asking twice
// within a second gives the same value and does not disturb later ones.
double SonarModel::Noise(Reading reading) const {
    if (!settings_.noiseSeed) return 0.0;
    const std::uint64_t second =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(time_).count());
    // Gives every pair of second and reading its own number: with three readings, second 5 uses 15
    // to 17 and second 6 starts at 18.
    const std::uint64_t bits =
        Mix(Mix(*settings_.noiseSeed) ^ Mix(second * kReadingCount + static_cast<int>(reading)));
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the power 53.
    const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0;  // [0, 1)
    const double amplitude = reading == Reading::Supply ? kSupplyNoiseV : kTemperatureNoiseC;
    return amplitude * (2.0 * unit - 1.0);
}

double SonarModel::Value(Reading reading) const {
    const auto& held = overrides_.readings[static_cast<std::size_t>(reading)];
    // An override is returned as it stands, without noise.
    if (held) return held->At(time_);
    switch (reading) {
        case Reading::Supply:
            return SupplyVolts() + Noise(reading);
        case Reading::Ambient:
            return OwnAmbientC() + Noise(reading);
        case Reading::Bottle:
            break;
    }
    // Built on the ambient reading as reported, so holding or ramping the ambient moves the bottle
    // with it. Both noises are in the sum.
    return Value(Reading::Ambient) + bottleExcessC_ + Noise(reading);
}

// Advances the model, so the caller need not. Readings are rounded to the nearest whole number,
// halves away from zero: 19.5 V is reported as 20.
StatusReport SonarModel::Sample(Millis now) {
    AdvanceTo(now);
    StatusReport sample;
    // Wraps as a 32-bit counter would: 4294967297 pings are reported as 1. The fmod must come
    // before the cast, because converting a double too large for the type is undefined.
    sample.activity = static_cast<std::uint32_t>(std::fmod(std::floor(pings_), 4294967296.0));
    sample.powerV = static_cast<std::int32_t>(std::lround(Value(Reading::Supply)));
    sample.ambientC = static_cast<std::int32_t>(std::lround(Value(Reading::Ambient)));
    sample.bottleC = static_cast<std::int32_t>(std::lround(Value(Reading::Bottle)));
    // Held at the largest 32-bit value before the cast for the same reason, but without wrapping.
    // While not recording the model's own figure is 0, whatever lostPings_ holds.
    const double lost = system_.recording ? std::min(std::floor(lostPings_), 2147483647.0) : 0.0;
    // An override of the overflow wins over the model's count, recording or not.
    sample.overflow = overrides_.overflow.value_or(static_cast<std::int32_t>(lost));
    // The model's own bits and the raised ones are joined here and kept apart elsewhere, so taking
    // back the raised ones leaves the model's.
    sample.error = static_cast<std::int32_t>(error_ | overrides_.error);
    return sample;
}

// An empty `value` releases the reading to the model, which has gone on changing meanwhile. A held
// one is stored as a ramp of no length, which At answers with `to`.
void SonarModel::Hold(Reading reading, std::optional<double> value, Millis now) {
    AdvanceTo(now);
    auto& held = overrides_.readings[static_cast<std::size_t>(reading)];
    held.reset();
    if (value) held = HeldReading{*value, *value, time_, time_};
}

void SonarModel::Ramp(Reading reading, double to, Millis over, Millis now) {
    AdvanceTo(now);
    // Read before the override is replaced, so a new ramp starts from where a running one has got
    // to, or from the model's reading if nothing was held.
    const double from = Value(reading);
    overrides_.readings[static_cast<std::size_t>(reading)] =
        HeldReading{from, to, time_, time_ + over};
}

// Replaces the bits raised before and does not add to them; nullopt takes them back. The time need
// not be advanced, because AdvanceTo does not use the overrides.
void SonarModel::RaiseError(std::optional<std::int32_t> word) {
    overrides_.error = word ? static_cast<std::uint32_t>(*word) : 0u;
}

void SonarModel::HoldOverflow(std::optional<std::int32_t> word) {
    overrides_.overflow = word;
}

// Sets the model so that it carries on from a replayed report: the ping count is taken over, and
// the temperatures start at the reported ones, apart from noise and overrides, then drift to the
// model's own.
void SonarModel::HandOver(const StatusReport& last, Millis now) {
    AdvanceTo(now);
    pings_ = static_cast<double>(last.activity);
    // Cleared first because OwnAmbientC adds it. With 18.4 from the sine and 20 reported the new
    // offset is 1.6; the old one would otherwise be counted in.
    ambientOffsetC_ = 0.0;
    ambientOffsetC_ = last.ambientC - OwnAmbientC();
    bottleExcessC_ = static_cast<double>(last.bottleC - last.ambientC);
}

// Sample comes first and brings the state up to `now`, so the ping rates and ramps listed after it
// belong to the same moment.
std::vector<std::string> SonarModel::Describe(Millis now) {
    const StatusReport sample = Sample(now);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < subsystems_.size(); ++i) lines.push_back(Summary(i));
    lines.push_back(std::string("system: recording ") + (system_.recording ? "on" : "off") +
                    ", activity " + std::to_string(sample.activity) + ", supply " +
                    std::to_string(sample.powerV) + " V, ambient " +
                    std::to_string(sample.ambientC) + " C, bottle " +
                    std::to_string(sample.bottleC) + " C, overflow " +
                    std::to_string(sample.overflow) + ", error " + std::to_string(sample.error) +
                    " (the model's " + std::to_string(error_) + ")");
    // Indexed by the number of a Reading, so the names must stay in the order of that enum.
    static constexpr const char* kNames[] = {"supply", "bottle", "ambient"};
    std::string holds;
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        const auto& held = overrides_.readings[i];
        if (!held) continue;
        holds += std::string(holds.empty() ? "" : ", ") + kNames[i] + " " + Number(held->to, 1);
        // A ramp still under way shows its start and present value too; a finished one looks like
        // a held value.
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

// Reads the state without advancing it. The second channel's power is shown when it differs, as in
// "1000/500", and a coupling is shown even if the trigger does not use it.
std::string SonarModel::Summary(std::size_t index) const {
    const SubsystemState& s = subsystems_[index];
    std::string text = NameOf(kSubsystems[index]) + ": sonar " + (s.sonarOn ? "on" : "off") +
                       ", range " + Metres(s.rangeMm) + ", power " + std::to_string(s.power[0]);
    if (s.power[1] != s.power[0]) text += "/" + std::to_string(s.power[1]);
    text += ", trigger " + std::string(TriggerSourceName(static_cast<std::int32_t>(s.trigger)));
    if (const auto partner = IndexOf(static_cast<std::uint8_t>(s.coupledTo));
        s.coupledTo >= 0 && partner) {
        text += ", coupling " + NameOf(kSubsystems[*partner]);
    }
    text += ", " + Number(PingRate(index), 2) + " pings/s";
    return text;
}

// The commands of this sonar, a row each: whom a command is for, what it
// reads past the header, what it changes and what it answers. The status
// request changes nothing here: its answer, the report, is the connection's.
struct SonarModel::Commands {
    // A command as read from its frame, with what its row reads of it.
    struct Command {
        SonarHeader header{};
        std::span<const std::uint8_t> payload;
        std::int32_t word = 0;                   // Reads::Word
        std::span<const std::uint8_t> sentence;  // Reads::Sentence
        std::size_t index = 0;                   // For::Subsystem: which one
        std::int64_t wallSeconds = 0;            // this machine's clock
    };

    // What a change did: refused (the words say what), or done, with the
    // words that say how when the row answers with its own line.
    struct Outcome {
        bool refused = false;
        std::string text;
    };
    static Outcome Refused(std::string what) { return {true, std::move(what)}; }
    static Outcome Done(std::string said = {}) { return {false, std::move(said)}; }

    enum class For {
        System,     // the sonar as a whole; a refusal sets the system's error bit
        Topside,    // the topside program itself (subsystem 255)
        Subsystem,  // the subsystem in the header; a refusal sets its error bit
    };
    enum class Reads {
        Nothing,
        Word,      // the first payload word: the command's value
        Sentence,  // an inner sentence frame, its text after the fixed words
    };
    enum class Answers {
        Nothing,  // no line
        Own,      // the change's own line
        Summary,  // the subsystem as it stands after the change
    };
    using Change = Outcome (*)(SonarModel&, const Command&);
    static constexpr const char* kNoValue = "a command without its value";

    // `withoutValue` must be set in rows that read a word, since Apply makes a string of it when
    // the word is missing. Other rows leave it null.
    struct Row {
        std::uint16_t type;
        For addressee;
        Reads reads;
        const char* withoutValue;  // what is refused when the value is missing
        Change change;
        Answers answers;
    };

    // Gives the status request a row, so that Apply does not report it as an unknown command.
    static Outcome Nothing(SonarModel&, const Command&) { return Done(); }

    static Outcome SetClock(SonarModel& model, const Command& command) {
        if (static_cast<std::uint32_t>(command.word) == kClockOutOfRange) {
            return Refused("clock: FF FF FF FF is no time");
        }
        // Read as unsigned, so times with the top bit set do not turn negative.
        const auto seconds = static_cast<std::uint32_t>(command.word);
        // Kept as a difference from this machine's clock, so the set time runs on by itself. A
        // word of 1000 at wall time 900 gives +100. The 64-bit subtraction cannot wrap for two
        // such times.
        model.system_.clockOffsetS = std::int64_t{seconds} - command.wallSeconds;
        const std::int64_t offset = *model.system_.clockOffsetS;
        return Done("clock set to " + UtcText(seconds) + " (" + (offset >= 0 ? "+" : "") +
                    std::to_string(offset) + " s from this machine)");
    }

    static Outcome SetRecording(SonarModel& model, const Command& command) {
        if (command.word != 0 && command.word != 1) {
            return Refused("recording " + std::to_string(command.word));
        }
        // Counting starts afresh on the change from off to on; a second "on" while recording keeps
        // the losses so far.
        if (command.word == 1 && !model.system_.recording) model.lostPings_ = 0.0;  // a new one
        model.system_.recording = command.word == 1;
        // Ending a recording also drops a held overflow, so the figure falls back to 0.
        if (!model.system_.recording) model.overrides_.overflow.reset();
        return Done(std::string("recording ") + (model.system_.recording ? "on" : "off") + ", " +
                    Number(model.TotalPingRate(), 2) + " pings/s in all (" +
                    Number(kRecordablePingRate, 0) + " can be recorded)");
    }

    static Outcome KeepSentence(SonarModel& model, const Command& command) {
        const auto text = command.sentence;
        model.system_.nmeaSentence.assign(text.begin(), text.end());
        std::string shown;
        for (const std::uint8_t c : text.first(std::min(text.size(), kLongestShownSentence))) {
            // Bytes outside printable ASCII become '?', so a sentence cannot break the log line or
            // send control codes to a terminal.
            shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
        if (text.size() > kLongestShownSentence) shown += "...";
        return Done("NMEA sentence of " + std::to_string(text.size()) + " characters: " + shown);
    }

    // Clears settings, counters and error bits. The time, the temperatures, the present sag and
    // held readings stay, so the supply recovers and the bottle cools gradually after a reset.
    static Outcome ResetTopside(SonarModel& model, const Command&) {
        model.subsystems_ = {};
        model.system_ = {};
        model.error_ = 0;
        model.overrides_.error = 0;
        model.overrides_.overflow.reset();
        model.pings_ = 0.0;
        model.lostPings_ = 0.0;
        return Done(
            "reset; every subsystem off at its start settings, recording off, activity and "
            "error word 0");
    }

    // Clears this subsystem's bit alone, both the model's and a raised one. The ping count and the
    // recording go on.
    static Outcome ResetSubsystem(SonarModel& model, const Command& command) {
        const std::uint32_t bit = kSubsystems[command.index].errorBit;
        model.subsystems_[command.index] = {};
        model.error_ &= ~bit;
        model.overrides_.error &= ~bit;
        return Done("reset; " + model.Summary(command.index));
    }

    static Outcome SetSonar(SonarModel& model, const Command& command) {
        if (command.word != 0 && command.word != 1) {
            return Refused("sonar on/off " + std::to_string(command.word));
        }
        // Needs no words of its own: its row answers with the summary, which shows the new state.
        model.subsystems_[command.index].sonarOn = command.word == 1;
        return Done();
    }

    static Outcome SetPower(SonarModel& model, const Command& command) {
        const std::uint8_t channel = command.header.channel;
        // The channel comes from the frame's header and indexes `power`, which has two places, so
        // it must be checked before the write.
        if (channel > 1) return Refused("power on channel " + std::to_string(channel));
        if (command.word < 0 || command.word > kMaxPower) {
            return Refused("power " + std::to_string(command.word) + " (allowed 0 to 1000)");
        }
        model.subsystems_[command.index].power[channel] = command.word;
        return Done();
    }

    static Outcome SetTrigger(SonarModel& model, const Command& command) {
        // An empty name marks a value that is no trigger; the cast below relies on this test.
        if (TriggerSourceName(command.word).empty()) {
            return Refused("trigger " + std::to_string(command.word) +
                           " (0 internal, 1 external, 2 coupled)");
        }
        model.subsystems_[command.index].trigger = static_cast<Trigger>(command.word);
        return Done();
    }

    static Outcome SetRange(SonarModel& model, const Command& command) {
        const std::int32_t maxRangeM = kSubsystems[command.index].maxRangeM;
        // The limit itself is allowed: for the sub-bottom 300000 mm passes and 300001 is refused
        // as "300.001 m". The largest product, 1500 x 1000, fits 32 bits.
        if (command.word <= 0 || command.word > maxRangeM * 1000) {
            return Refused("range " + Metres(command.word) + " (allowed up to " +
                           std::to_string(maxRangeM) + " m)");
        }
        model.subsystems_[command.index].rangeMm = command.word;
        return Done();
    }

    static Outcome SetCoupling(SonarModel& model, const Command& command) {
        const std::int32_t word = command.word;
        // The word is checked against 0..255 before it is narrowed; 277 would otherwise become 21
        // and pass as a subsystem.
        const auto partner =
            word >= 0 && word <= 255 ? IndexOf(static_cast<std::uint8_t>(word)) : std::nullopt;
        if (!partner || *partner == command.index) {
            return Refused("coupling to " + std::to_string(word) +
                           " (one of the two other subsystems)");
        }
        // Stored whatever the trigger is, and used once that is set to coupled. A partner that is
        // itself coupled is accepted here; PingRate then gives 0.
        model.subsystems_[command.index].coupledTo = word;
        return Done();
    }

    static Outcome SetStartup(SonarModel& model, const Command& command) {
        model.subsystems_[command.index].startupValue = command.word;
        return Done("start-up value " + std::to_string(command.word));
    }

    // Looked up in order: the topside's reset comes before a subsystem's.
    static constexpr Row kRows[] = {
        {kStatusRequestType, For::System, Reads::Nothing, nullptr, Nothing, Answers::Nothing},
        {kTimeType, For::System, Reads::Word, "clock: no time word", SetClock, Answers::Own},
        {kRecordType, For::System, Reads::Word, "recording (no word)", SetRecording, Answers::Own},
        {kNmeaOuterType, For::System, Reads::Sentence, nullptr, KeepSentence, Answers::Own},
        {kResetType, For::Topside, Reads::Nothing, nullptr, ResetTopside, Answers::Own},
        {kResetType, For::Subsystem, Reads::Nothing, nullptr, ResetSubsystem, Answers::Own},
        {kPingType, For::Subsystem, Reads::Word, kNoValue, SetSonar, Answers::Summary},
        {kPowerType, For::Subsystem, Reads::Word, kNoValue, SetPower, Answers::Summary},
        {kTriggerType, For::Subsystem, Reads::Word, kNoValue, SetTrigger, Answers::Summary},
        {kRangeType, For::Subsystem, Reads::Word, kNoValue, SetRange, Answers::Summary},
        {kCouplingType, For::Subsystem, Reads::Word, kNoValue, SetCoupling, Answers::Summary},
        {kStartupType, For::Subsystem, Reads::Word, kNoValue, SetStartup, Answers::Own},
    };

    // The first row that fits wins. A reset for 255 stops at the topside's row; one for 21 passes
    // over it to the subsystem's. For system rows the header's subsystem is not looked at.
    static const Row* Find(const SonarHeader& header) {
        for (const Row& row : kRows) {
            if (row.type != header.messageType) continue;
            if (row.addressee == For::Topside && header.subsystem != kTopsideProgram) continue;
            return &row;
        }
        return nullptr;
    }

    // The sentence of an NMEA message: the inner frame must be a sentence
    // message whose size is what follows its header.
    static std::optional<std::span<const std::uint8_t>> SentenceOf(
        std::span<const std::uint8_t> inner) {
        const SonarHeader header = ReadHeader(inner);
        // The inner size covers the 12 fixed bytes and the text, so 70 characters need a size of
        // 82. A sentence of no characters passes.
        if (inner.size() < kHeaderSize + kNmeaInnerPayloadWords || header.marker != kSonarMarker ||
            header.messageType != kNmeaInnerType || header.size != inner.size() - kHeaderSize) {
            return std::nullopt;
        }
        return inner.subspan(kHeaderSize + kNmeaInnerPayloadWords);
    }

    // Needs a frame of at least kHeaderSize bytes, which the outer Apply sees to. The steps run
    // from row to addressee to value to change, and a refusal at one of them skips the rest.
    static std::vector<std::string> Apply(SonarModel& model, std::span<const std::uint8_t> frame,
                                          std::int64_t wallSeconds) {
        Command command;
        command.wallSeconds = wallSeconds;
        command.header = ReadHeader(frame);
        command.payload = frame.subspan(kHeaderSize);
        const Row* row = Find(command.header);
        // An unknown type is logged but sets no error bit, unlike a known command that is refused.
        if (row == nullptr) {
            return {"  ignored: type " + std::to_string(command.header.messageType) +
                    " is not a command of this sonar"};
        }

        // Who speaks for the command in the log, and whose error bit a refusal sets.
        std::string speaker = row->addressee == For::Topside ? "topside" : "system";
        std::uint32_t errorBit = kSystemErrorBit;
        // Takes `speaker` and `errorBit` by reference, so it uses their values at the time of the
        // call: the system's until the subsystem is found, the subsystem's own from then on.
        // countr_zero turns the mask into a bit number, 1 << 2 into 2.
        const auto refuse = [&](const std::string& what) -> std::vector<std::string> {
            model.error_ |= errorBit;
            return {"  " + speaker + ": refused " + what + "; error bit " +
                    std::to_string(std::countr_zero(errorBit)) + " set"};
        };
        if (row->addressee == For::Subsystem) {
            const auto index = IndexOf(command.header.subsystem);
            if (!index) {
                // The subsystem is not known, so the refusal falls to the system's error bit.
                return refuse("a command to subsystem " + std::to_string(command.header.subsystem) +
                              ": no such subsystem");
            }
            command.index = *index;
            speaker = NameOf(kSubsystems[*index]);
            errorBit = kSubsystems[*index].errorBit;
        }
        switch (row->reads) {
            case Reads::Nothing:
                break;
            case Reads::Word:
                // The length must be tested before the word is read from the payload.
                if (command.payload.size() < 4) return refuse(row->withoutValue);
                command.word =
                    static_cast<std::int32_t>(ReadWord(command.payload, kCommandValueAt));
                break;
            case Reads::Sentence: {
                const auto sentence = SentenceOf(command.payload);
                if (!sentence) {
                    return refuse("NMEA message: the inner frame is not a sentence message");
                }
                command.sentence = *sentence;
                break;
            }
        }

        // The change functions make their checks before they write, so a refused command leaves
        // the settings as they were and sets just the error bit.
        const Outcome outcome = row->change(model, command);
        if (outcome.refused) return refuse(outcome.text);
        switch (row->answers) {
            case Answers::Nothing:
                return {};
            case Answers::Own:
                return {"  " + speaker + ": " + outcome.text};
            case Answers::Summary:
                break;
        }
        // Uses `index`, which is filled in for subsystem rows alone; a system row with
        // Answers::Summary would describe the first subsystem.
        return {"  " + model.Summary(command.index)};
    }
};

std::vector<std::string> SonarModel::Apply(std::span<const std::uint8_t> frame, Millis now,
                                           std::int64_t wallSeconds) {
    // Must come before the command, so that pings and temperatures up to now follow the old
    // settings. A frame shorter than a header still moves the time but gives no lines.
    AdvanceTo(now);
    if (frame.size() < kHeaderSize) return {};
    return Commands::Apply(*this, frame, wallSeconds);
}

}  // namespace tidewell::sim
