// SPDX-License-Identifier: GPL-3.0-or-later
// Takes a frame apart into named fields, and renders the one-line summary from
// them. Safe for any bytes: the payload is read only up to its announced size,
// clamped to the bytes given, and a word beyond them reads as zero.
#include <algorithm>
#include <charconv>
#include <string>

#include "protocol/command_builders.h"
#include "protocol/frame_description.h"
#include "protocol/sonar_names.h"
#include "protocol/status_report.h"

namespace tidewell {
namespace {

using Payload = std::span<const std::uint8_t>;
using Style = LineStyle;

std::int64_t Signed(Payload payload, std::size_t offset) {
    // Going through 32 bits first keeps the sign: the word 0xFFFFFFFF becomes -1 here, but
    // 4294967295 in Unsigned.
    return static_cast<std::int32_t>(ReadWord(payload, offset));
}

std::int64_t Unsigned(Payload payload, std::size_t offset) {
    return ReadWord(payload, offset);
}

std::string OnOffMeaning(std::int64_t word) {
    if (word == 0) return "off";
    if (word == 1) return "on";
    // Any other word has no meaning text, which makes AppendFieldText fall back to the bare
    // number.
    return {};
}

std::string ClockMeaning(std::int64_t word) {
    // This has to be tested before the conversion, since the value ClockWord uses for an
    // impossible time would otherwise be rendered as a date.
    if (word == kClockOutOfRange) return "out of range";
    return UtcText(static_cast<std::uint32_t>(word));
}

std::string HexText(Payload bytes) {
    std::string text;
    AppendHex(bytes, text);
    return text;
}

// The depth is how many frames this one is nested in.
using PayloadDecoder = void (*)(FrameDescription&, Payload, int depth);

// One row of the type table: the decoder fills the payload fields, while the layout decides which
// header fields the summary line names. A new message type needs a row in kKinds and, if its
// payload differs from the others, a decoder.
struct MessageKind {
    std::uint16_t messageType;
    std::string_view name;
    SummaryLayout layout;
    PayloadDecoder decode;
};

void NoPayload(FrameDescription&, Payload, int) {}

void DecodeClock(FrameDescription& d, Payload p, int) {
    const std::int64_t time = Unsigned(p, kCommandValueAt);
    d.fields.push_back({"time", time, ClockMeaning(time), {}, {}, Style::WithMeaning});
    // Hidden fields are left out of the summary line but stay in the description for callers that
    // walk the fields.
    d.fields.push_back({"word4", Unsigned(p, 4), {}, {}, {}, Style::Hidden});
}

void DecodeStatusReport(FrameDescription& d, Payload p, int) {
    // In the order the summary line gives them; the activity word as the console
    // shows it, reduced to its last seven digits.
    const StatusReport r = ReadStatusPayload(p);
    // Fields are printed in the order they are pushed, so moving one of these lines changes the
    // text of the summary.
    d.fields.push_back({"power_v", r.powerV, {}, "power", "V", Style::Value});
    d.fields.push_back({"ambient_c", r.ambientC, {}, "ambient", "C", Style::Value});
    d.fields.push_back({"bottle_c", r.bottleC, {}, "bottle", "C", Style::Value});
    d.fields.push_back({"overflow", r.overflow, {}, "overflow", {}, Style::Value});
    d.fields.push_back({"error", r.error, {}, "error", {}, Style::Value});
    d.fields.push_back({"activity", r.ShownActivity(), {}, "activity", {}, Style::Value});
}

void DecodePing(FrameDescription& d, Payload p, int) {
    const std::int64_t word = Signed(p, kCommandValueAt);
    // The word is kept beside its meaning, so a value such as 5, which is neither on nor off,
    // still shows as 5.
    d.fields.push_back({"sonar", word, OnOffMeaning(word), {}, {}, Style::Meaning});
}

void DecodePower(FrameDescription& d, Payload p, int) {
    d.fields.push_back({"power", Signed(p, kCommandValueAt), {}, {}, {}, Style::Value});
}

void DecodeTrigger(FrameDescription& d, Payload p, int) {
    const std::int64_t index = Signed(p, kCommandValueAt);
    d.fields.push_back(
        {"source", index, std::string(TriggerSourceName(index)), {}, {}, Style::Meaning});
}

void DecodeRange(FrameDescription& d, Payload p, int) {
    d.fields.push_back({"range", Signed(p, kCommandValueAt), {}, {}, {}, Style::Value});
}

void DecodeCoupling(FrameDescription& d, Payload p, int) {
    const std::int64_t to = Signed(p, kCommandValueAt);
    // The range is checked before the cast because 256 would otherwise be cut to 0 and get the
    // name of another subsystem.
    const std::string_view name =
        to >= 0 && to <= 255 ? SubsystemName(static_cast<std::uint8_t>(to)) : std::string_view();
    d.fields.push_back({"coupled_to", to, std::string(name), "to", {}, Style::Subsystem});
    d.fields.push_back({"word4", Unsigned(p, 4), {}, {}, {}, Style::Hidden});
    d.fields.push_back({"word8", Unsigned(p, 8), {}, {}, {}, Style::Hidden});
}

void DecodeStartup(FrameDescription& d, Payload p, int) {
    d.fields.push_back({"value", Signed(p, kCommandValueAt), {}, {}, {}, Style::Value});
}

void DecodeRecording(FrameDescription& d, Payload p, int) {
    const std::int64_t word = Signed(p, kCommandValueAt);
    d.fields.push_back({"recording", word, OnOffMeaning(word), {}, {}, Style::Meaning});
}

// The inner message: time; a word; a byte; three bytes; the sentence.
constexpr std::size_t kNmeaSentenceAt = 12;

void DecodeNmeaInner(FrameDescription& d, Payload p, int) {
    // Below 12 bytes there is no place where a sentence could start, so no field is reported, only
    // the problem. Exactly 12 bytes is accepted and gives an empty sentence. The check also covers
    // the direct read of p[8] and the subspan below, which, unlike ReadWord, have no check of
    // their own.
    if (p.size() < kNmeaSentenceAt) {
        d.problem = "short";
        return;
    }
    const std::int64_t time = Unsigned(p, 0);
    d.fields.push_back({"time", time, ClockMeaning(time), {}, {}, Style::Hidden});
    d.fields.push_back({"word4", Unsigned(p, 4), {}, {}, {}, Style::Hidden});
    d.fields.push_back({"byte8", std::int64_t{p[8]}, {}, {}, {}, Style::Hidden});
    const Payload sentence = p.subspan(kNmeaSentenceAt);
    d.fields.push_back(
        {"sentence",
         std::string(reinterpret_cast<const char*>(sentence.data()), sentence.size()),
         {},
         {},
         {},
         Style::Value});
}

void DescribeNested(std::span<const std::uint8_t> frame, int depth, FrameDescription& d);

// Frames carried inside frames are taken apart this deep and no deeper, so that
// a payload of nested headers cannot run the stack down.
constexpr int kMaxNesting = 4;

void DecodeNmeaOuter(FrameDescription& d, Payload p, int depth) {
    // The payload is a whole inner frame; its own size bounds its payload.
    if (p.size() < kHeaderSize) {
        d.problem = "no inner frame";
        return;
    }
    // The outermost frame has depth 0, so frames at depths 0 to 3 may open an inner one. A frame
    // at depth 4 is still described, but with this problem in place of its contents.
    if (depth >= kMaxNesting) {
        d.problem = "nested too deep";
        return;
    }
    // The inner description is added first and then filled in place. The reference stays good
    // because the recursion adds only to the new element's own list, never to this one.
    DescribeNested(p, depth + 1, d.inner.emplace_back());
}

void DecodeUnknown(FrameDescription& d, Payload p, int) {
    // With no known layout the payload is kept whole as hex. It is hidden because it can be long;
    // the line shows the announced size instead.
    d.fields.push_back({"payload", HexText(p), {}, {}, {}, Style::Hidden});
}

constexpr SummaryLayout kNone{};
constexpr SummaryLayout kAddressed{.subsystem = true};

// Searched from the top by message type, so each type should have one row: a second row for the
// same type would never be reached.
constexpr MessageKind kKinds[] = {
    {kResetType, "reset", kAddressed, NoPayload},
    {kTimeType, "clock", kNone, DecodeClock},
    {kStatusRequestType, "status request", kNone, NoPayload},
    {kStatusReportType, "status report", kNone, DecodeStatusReport},
    {kPingType, "sonar on", kAddressed, DecodePing},
    {kPowerType, "power", {.subsystem = true, .channel = true}, DecodePower},
    {kTriggerType, "trigger", kAddressed, DecodeTrigger},
    {kRangeType, "range", kAddressed, DecodeRange},
    {kCouplingType, "coupling", kAddressed, DecodeCoupling},
    {kStartupType, "startup", kAddressed, DecodeStartup},
    {kRecordType, "recording", kNone, DecodeRecording},
    {kNmeaOuterType, "nmea", kNone, DecodeNmeaOuter},
    {kNmeaInnerType, "nmea inner", kNone, DecodeNmeaInner},
};
// The empty name is what marks a type as unknown: AppendTypeText then writes the type's number,
// and MessageTypeName returns an empty view.
constexpr MessageKind kUnknownKind{0, {}, {.subsystem = true, .size = true}, DecodeUnknown};

const MessageKind& KindOf(std::uint16_t messageType) {
    for (const MessageKind& kind : kKinds) {
        if (kind.messageType == messageType) return kind;
    }
    return kUnknownKind;
}

void AppendNumber(std::int64_t value, std::string& out) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room and its error code is not examined. The text has no terminator; the returned end
    // pointer gives its length.
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Printable characters as they are, anything else as '?', cut to a line's worth.
void AppendLineSafe(std::string_view text, std::string& out) {
    constexpr std::size_t kShown = 120;
    const std::size_t start = out.size();
    out.append(text.substr(0, kShown));
    // Only the part appended here is rewritten, from start on, so text already in the line is left
    // alone. Replacing line breaks and other control bytes keeps a sentence from splitting the
    // one-line summary.
    for (std::size_t i = start; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c >= 0x7F) out[i] = '?';
    }
    // The dots are added after the 120 characters, so a cut text takes 123 in the line.
    if (text.size() > kShown) out += "...";
}

void AppendSubsystemText(std::int64_t number, std::string& out) {
    out += "subsystem ";
    AppendNumber(number, out);
    // A number outside one byte, or one with no name, is written without the parentheses.
    if (number >= 0 && number <= 255) {
        const std::string_view name = SubsystemName(static_cast<std::uint8_t>(number));
        if (!name.empty()) {
            out += " (";
            out += name;
            out += ')';
        }
    }
}

void AppendFieldText(const DescribedField& field, std::string& out) {
    // Text is handled before the style is looked at, because the styles below apply to numbers and
    // std::get would throw on a field that holds a string.
    if (const auto* text = std::get_if<std::string>(&field.value)) {
        AppendLineSafe(*text, out);
        return;
    }
    const std::int64_t number = std::get<std::int64_t>(field.value);
    // A case that breaks out of the switch ends in the bare number below; a case that returns has
    // written its own text. That is how a missing meaning, or a coupled subsystem of -1, still
    // shows its value.
    switch (field.style) {
        case Style::Meaning:
            if (field.meaning.empty()) break;
            out += field.meaning;
            return;
        case Style::WithMeaning:
            AppendNumber(number, out);
            out += " (";
            out += field.meaning;
            out += ')';
            return;
        case Style::Subsystem:
            if (number < 0 || number > 255) break;
            AppendSubsystemText(number, out);
            return;
        case Style::Hidden:
        case Style::Value:
            break;
    }
    AppendNumber(number, out);
}

// Everything after the type's name: named header fields (the subsystem only when
// it is not already named), shown payload fields, a problem, then the inner
// frame's own tail; `gap` goes between the pieces.
void AppendTail(const FrameDescription& d, std::string& line, std::string_view gap,
                bool withSubsystem) {
    // CommandPhrase passes false because it has already put the subsystem at the front. A layout
    // without a subsystem omits it either way.
    if (d.layout.subsystem && withSubsystem) {
        line += gap;
        AppendSubsystemText(d.header.subsystem, line);
    }
    if (d.layout.channel) {
        line += gap;
        line += "channel ";
        AppendNumber(d.header.channel, line);
    }
    if (d.layout.size) {
        line += gap;
        line += "size ";
        AppendNumber(d.header.size, line);
    }
    // With two spaces as the gap, a power frame for channel 1 ends up as its type name, the
    // subsystem, "channel 1" and "7500", in that order.
    for (const DescribedField& field : d.fields) {
        if (field.style == Style::Hidden) continue;
        line += gap;
        if (!field.label.empty()) {
            line += field.label;
            line += ' ';
        }
        AppendFieldText(field, line);
        if (!field.unit.empty()) {
            line += ' ';
            line += field.unit;
        }
    }
    if (!d.problem.empty()) {
        line += gap;
        line += '(';
        line += d.problem;
        line += ')';
    }
    // Inner frames always name their subsystem if their layout asks for it, since the phrase in
    // front covers the outer frame alone. The inner type's name is not written, so an nmea line
    // reads straight on to the sentence.
    for (const FrameDescription& inner : d.inner) AppendTail(inner, line, gap, true);
}

void AppendTypeText(const FrameDescription& d, std::string& out) {
    if (!d.typeName.empty()) {
        out += d.typeName;
        return;
    }
    out += "type ";
    AppendNumber(d.header.messageType, out);
}

void DescribeNested(std::span<const std::uint8_t> frame, int depth, FrameDescription& d) {
    d.header = ReadHeader(frame);
    const MessageKind& kind = KindOf(d.header.messageType);
    d.typeName = kind.name;
    d.layout = kind.layout;
    // Messages not addressed to a subsystem carry a fixed 0 that names none.
    d.subsystemName = d.layout.subsystem ? SubsystemName(d.header.subsystem) : std::string_view();
    // The caller may hand in a description that was used before. The decoders only add fields, so
    // whatever is left from the last frame has to go first.
    d.fields.clear();
    d.inner.clear();
    d.problem.clear();
    const Payload rest = frame.size() > kHeaderSize ? frame.subspan(kHeaderSize) : Payload();
    // The payload is the shorter of what is there and what the header announces. With size 100 and
    // 4 bytes present the decoder gets 4; with size 4 and 30 bytes present it also gets 4, and the
    // excess is ignored.
    kind.decode(d, rest.first(std::min<std::size_t>(rest.size(), d.header.size)), depth);
}

}  // namespace

std::string_view MessageTypeName(std::uint16_t messageType) {
    return KindOf(messageType).name;
}

FrameDescription Describe(std::span<const std::uint8_t> frame) {
    FrameDescription d;
    DescribeNested(frame, 0, d);
    return d;
}

// Lets a caller reuse one description for many frames; its old contents are replaced.
void Describe(std::span<const std::uint8_t> frame, FrameDescription& into) {
    DescribeNested(frame, 0, into);
}

void AppendSummaryLine(const FrameDescription& d, std::string& out) {
    AppendTypeText(d, out);
    AppendTail(d, out, "  ", true);
}

std::string SummaryLine(const FrameDescription& d) {
    std::string line;
    AppendSummaryLine(d, line);
    return line;
}

// Puts the subsystem before the type and separates the pieces by single spaces, so the result
// reads as a phrase where SummaryLine gives columns.
std::string CommandPhrase(const FrameDescription& d) {
    std::string line;
    if (d.layout.subsystem) {
        if (d.subsystemName.empty()) {
            // Reached only when the number has no name, so this writes "subsystem" and the number.
            AppendSubsystemText(d.header.subsystem, line);
        } else {
            line += d.subsystemName;
        }
        line += ' ';
    }
    AppendTypeText(d, line);
    AppendTail(d, line, " ", false);
    return line;
}

std::string DescribeFrame(const SonarMessage& message) {
    return SummaryLine(Describe(FrameOf(message)));
}

}  // namespace tidewell
