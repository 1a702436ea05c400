// One readable line per frame, for the simulator's output and for test messages.
// Safe for any record: the payload is read only up to its announced size,
// clamped to the record's capacity.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>

#include "protocol/command_builders.h"
#include "protocol/message_format.h"

namespace tidewell {
namespace {

using Payload = std::span<const std::uint8_t>;

std::int32_t SignedWord(Payload payload, std::size_t offset) {
    return static_cast<std::int32_t>(ReadWord(payload, offset));
}

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

std::string SubsystemText(std::uint8_t subsystem) {
    std::string text = "subsystem " + Num(subsystem);
    switch (subsystem) {
        case kSubBottom:
            return text + " (sub-bottom)";
        case kLowFrequencySidescan:
            return text + " (LF sidescan)";
        case kHighFrequencySidescan:
            return text + " (HF sidescan)";
        case kTopsideProgram:
            return text + " (topside)";
        default:
            return text;
    }
}

std::string OnOff(std::int32_t word) {
    if (word == 0) return "off";
    if (word == 1) return "on";
    return Num(word);
}

std::string UtcText(std::uint32_t seconds) {
    using namespace std::chrono;
    const sys_seconds when{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

std::string ClockText(std::uint32_t word) {
    if (word == kClockOutOfRange) return Num(word) + " (out of range)";
    return Num(word) + " (" + UtcText(word) + ")";
}

// Printable characters as they are, anything else as '?', cut to a line's worth.
std::string SentenceText(Payload bytes) {
    constexpr std::size_t kShown = 120;
    std::string text;
    for (std::size_t i = 0; i < std::min(bytes.size(), kShown); ++i) {
        const char c = static_cast<char>(bytes[i]);
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? c : '?';
    }
    if (bytes.size() > kShown) text += "...";
    return text;
}

// The inner 2002 message: time; 0; 4; the sentence.
std::string NmeaInnerText(Payload inner) {
    if (inner.size() < 12) return "(short)";
    return SentenceText(inner.subspan(12));
}

using Describer = std::string (*)(const SonarHeader&, Payload);

struct FrameKind {
    std::uint16_t messageType;
    Describer describe;
};

constexpr FrameKind kKinds[] = {
    {kResetType,
     [](const SonarHeader& h, Payload) { return "reset  " + SubsystemText(h.subsystem); }},
    {kTimeType,
     [](const SonarHeader&, Payload p) { return "clock  " + ClockText(ReadWord(p, 0)); }},
    {kStatusRequestType, [](const SonarHeader&, Payload) { return std::string("status request"); }},
    {kStatusReportType,
     [](const SonarHeader&, Payload p) {
         return "status report  power " + Num(SignedWord(p, 52)) + " V  ambient " +
                Num(SignedWord(p, 48)) + " C  bottle " + Num(SignedWord(p, 44)) + " C  overflow " +
                Num(SignedWord(p, 0)) + "  error " + Num(SignedWord(p, 4)) + "  activity " +
                Num(ReadWord(p, 32) % 10000000u);
     }},
    {kPingType,
     [](const SonarHeader& h, Payload p) {
         return "sonar on  " + SubsystemText(h.subsystem) + "  " + OnOff(SignedWord(p, 0));
     }},
    {kPowerType,
     [](const SonarHeader& h, Payload p) {
         return "power  " + SubsystemText(h.subsystem) + "  channel " + Num(h.channel) + "  " +
                Num(SignedWord(p, 0));
     }},
    {kTriggerType,
     [](const SonarHeader& h, Payload p) {
         static constexpr const char* kSources[] = {"internal", "external", "coupled"};
         const std::int32_t index = SignedWord(p, 0);
         const std::string source = index >= 0 && index < 3 ? kSources[index] : Num(index);
         return "trigger  " + SubsystemText(h.subsystem) + "  " + source;
     }},
    {kRangeType,
     [](const SonarHeader& h, Payload p) {
         return "range  " + SubsystemText(h.subsystem) + "  " + Num(SignedWord(p, 0));
     }},
    {kCouplingType,
     [](const SonarHeader& h, Payload p) {
         const std::int32_t to = SignedWord(p, 0);
         const std::string target =
             to >= 0 && to <= 255 ? SubsystemText(static_cast<std::uint8_t>(to)) : Num(to);
         return "coupling  " + SubsystemText(h.subsystem) + "  to " + target;
     }},
    {kStartupType,
     [](const SonarHeader& h, Payload p) {
         return "startup  " + SubsystemText(h.subsystem) + "  " + Num(SignedWord(p, 0));
     }},
    {kRecordType,
     [](const SonarHeader&, Payload p) { return "recording  " + OnOff(SignedWord(p, 0)); }},
    {kNmeaOuterType,
     [](const SonarHeader&, Payload p) {
         // The payload is a whole inner frame; its own size bounds the sentence.
         if (p.size() < kHeaderSize) return std::string("nmea  (no inner frame)");
         const std::uint32_t innerSize = ReadWord(p, 12);
         Payload inner = p.subspan(kHeaderSize);
         inner = inner.first(std::min<std::size_t>(inner.size(), innerSize));
         return "nmea  " + NmeaInnerText(inner);
     }},
    {kNmeaInnerType,
     [](const SonarHeader&, Payload p) { return "nmea inner  " + NmeaInnerText(p); }},
};

}  // namespace

std::string DescribeFrame(const SonarMessage& message) {
    const SonarHeader& header = message.header;
    const Payload payload(message.payload, std::min<std::size_t>(header.size, kMaxPayloadSize));
    for (const FrameKind& kind : kKinds) {
        if (kind.messageType == header.messageType) return kind.describe(header, payload);
    }
    return "type " + Num(header.messageType) + "  " + SubsystemText(header.subsystem) + "  size " +
           Num(header.size);
}

}  // namespace tidewell
