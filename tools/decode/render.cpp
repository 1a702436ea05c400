// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/render.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <string_view>

#include "record/record_types.h"

namespace tidewell::decode {

namespace {

void AppendNumber(std::int64_t value, std::string& out) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void AppendHexByte(std::uint8_t byte, std::string& out) {
    out.append(HexByte(byte).data(), 2);
}

// ---- text ----

// A field name padded so that the values stand in one column.
void AppendName(std::string_view name, int indent, std::string& out) {
    constexpr std::size_t kColumn = 14;
    out.append(static_cast<std::size_t>(indent), ' ');
    out += name;
    out.append(name.size() < kColumn ? kColumn - name.size() : 1, ' ');
}

void AppendNamed(std::string_view name, std::int64_t value, std::string_view meaning, int indent,
                 std::string& out) {
    AppendName(name, indent, out);
    AppendNumber(value, out);
    if (!meaning.empty()) {
        out += " (";
        out += meaning;
        out += ')';
    }
    out += '\n';
}

// A text value quoted; a quote or backslash gets a backslash, and any byte
// outside printable ASCII is written as `escape` and two hex digits.
void AppendEscaped(std::string_view text, std::string_view escape, std::string& out) {
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += escape;
            AppendHexByte(byte, out);
        }
    }
    out += '"';
}

void AppendQuoted(std::string_view text, std::string& out) {
    AppendEscaped(text, "\\x", out);
}

void AppendBody(const FrameDescription& d, int indent, std::string& out) {
    const SonarHeader& h = d.header;
    AppendName("marker", indent, out);
    out += "0x";
    AppendHexByte(static_cast<std::uint8_t>(h.marker >> 8), out);
    AppendHexByte(static_cast<std::uint8_t>(h.marker), out);
    out += '\n';
    AppendNamed("version", h.version, {}, indent, out);
    AppendNamed("reserved1", h.reserved1, {}, indent, out);
    AppendNamed("type", h.messageType, d.typeName, indent, out);
    AppendNamed("command type", h.commandType, {}, indent, out);
    AppendNamed("subsystem", h.subsystem, d.subsystemName, indent, out);
    AppendNamed("channel", h.channel, {}, indent, out);
    AppendNamed("reserved2", h.reserved2, {}, indent, out);
    AppendName("reserved3", indent, out);
    AppendHexByte(h.reserved3[0], out);
    out += ' ';
    AppendHexByte(h.reserved3[1], out);
    out += '\n';
    AppendNamed("size", h.size, {}, indent, out);
    for (const DescribedField& field : d.fields) {
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            AppendName(field.name, indent, out);
            AppendQuoted(*text, out);
            out += '\n';
        } else {
            AppendNamed(field.name, std::get<std::int64_t>(field.value), field.meaning, indent,
                        out);
        }
    }
    if (!d.problem.empty()) {
        AppendName("problem", indent, out);
        out += d.problem;
        out += '\n';
    }
    for (const FrameDescription& inner : d.inner) {
        out.append(static_cast<std::size_t>(indent), ' ');
        out += "inner frame\n";
        AppendBody(inner, indent + 2, out);
    }
}

void AppendFileText(const Origin& origin, std::string& out) {
    if (origin.file.empty()) return;
    out += origin.file;
    out += ": ";
}

// A capture's time and direction, and the conversation after the first.
void AppendCaptureText(const Origin& origin, std::string& out) {
    if (!origin.fromCapture) return;
    out += TimeText(origin.timeUs);
    out += "  ";
    out += origin.direction;
    out += "  ";
    if (origin.conversation > 0) {
        out += "conversation ";
        AppendNumber(origin.conversation, out);
        out += ", ";
    }
}

void AppendOriginText(const Origin& origin, std::string& out) {
    AppendFileText(origin, out);
    AppendCaptureText(origin, out);
    if (origin.fromLine) {
        out += "line ";
        AppendNumber(static_cast<std::int64_t>(origin.line), out);
    } else {
        out += "frame ";
        AppendNumber(static_cast<std::int64_t>(origin.frame), out);
        out += " at offset ";
        AppendNumber(static_cast<std::int64_t>(origin.offset), out);
    }
}

// ---- JSON ----

void AppendKey(std::string_view key, std::string& out) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void AppendJsonNumber(std::string_view key, std::int64_t value, std::string& out) {
    AppendKey(key, out);
    AppendNumber(value, out);
}

void AppendJsonText(std::string_view key, std::string_view text, std::string& out) {
    AppendKey(key, out);
    AppendJsonString(text, out);
}

void AppendJsonFile(const Origin& origin, std::string& out) {
    if (!origin.file.empty()) AppendJsonText("file", origin.file, out);
}

void AppendJsonCapture(const Origin& origin, std::string& out) {
    if (!origin.fromCapture) return;
    AppendJsonText("time", TimeText(origin.timeUs), out);
    AppendJsonNumber("time_us", origin.timeUs, out);
    AppendJsonText("direction", origin.direction, out);
    AppendJsonNumber("conversation", origin.conversation, out);
}

void AppendJsonOrigin(const Origin& origin, std::string& out) {
    AppendJsonFile(origin, out);
    AppendJsonCapture(origin, out);
    if (origin.fromLine) {
        AppendJsonNumber("line", static_cast<std::int64_t>(origin.line), out);
    } else {
        AppendJsonNumber("frame", static_cast<std::int64_t>(origin.frame), out);
        AppendJsonNumber("offset", static_cast<std::int64_t>(origin.offset), out);
    }
}

void AppendJsonBody(const FrameDescription& d, std::string& out) {
    const SonarHeader& h = d.header;
    AppendJsonNumber("marker", h.marker, out);
    AppendJsonNumber("version", h.version, out);
    AppendJsonNumber("reserved1", h.reserved1, out);
    AppendJsonNumber("type", h.messageType, out);
    if (!d.typeName.empty()) AppendJsonText("type_name", d.typeName, out);
    AppendJsonNumber("command_type", h.commandType, out);
    AppendJsonNumber("subsystem", h.subsystem, out);
    if (!d.subsystemName.empty()) AppendJsonText("subsystem_name", d.subsystemName, out);
    AppendJsonNumber("channel", h.channel, out);
    AppendJsonNumber("reserved2", h.reserved2, out);
    AppendKey("reserved3", out);
    out += '[';
    AppendNumber(h.reserved3[0], out);
    out += ',';
    AppendNumber(h.reserved3[1], out);
    out += ']';
    AppendJsonNumber("size", h.size, out);
    AppendKey("payload", out);
    out += '{';
    for (const DescribedField& field : d.fields) {
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            AppendJsonText(field.name, *text, out);
            continue;
        }
        AppendJsonNumber(field.name, std::get<std::int64_t>(field.value), out);
        if (!field.meaning.empty()) {
            AppendJsonText(std::string(field.name) + "_text", field.meaning, out);
        }
    }
    out += '}';
    if (!d.problem.empty()) AppendJsonText("problem", d.problem, out);
    for (const FrameDescription& inner : d.inner) {
        AppendKey("inner", out);
        out += '{';
        AppendJsonBody(inner, out);
        out += '}';
    }
}

}  // namespace

std::string TimeText(std::int64_t timeUs) {
    constexpr std::int64_t kMicroseconds = 1'000'000;
    std::int64_t seconds = timeUs / kMicroseconds;
    std::int64_t micros = timeUs % kMicroseconds;
    if (micros < 0) {
        micros += kMicroseconds;
        --seconds;
    }
    // The calendar is worked out once a day; the time of day is arithmetic.
    constexpr std::int64_t kDay = 86'400;
    std::int64_t day = seconds / kDay;
    std::int64_t ofDay = seconds % kDay;
    if (ofDay < 0) {
        ofDay += kDay;
        --day;
    }
    thread_local std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    thread_local char lastText[32] = {};
    thread_local std::size_t lastLength = 0;
    if (day != lastDay) {
        const auto midnight = static_cast<std::time_t>(day * kDay);
        std::tm utc{};
        ::gmtime_r(&midnight, &utc);
        lastLength = std::strftime(lastText, sizeof lastText, "%Y-%m-%dT", &utc);
        lastDay = day;
    }
    const auto two = [](std::int64_t v) {
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    std::string text(lastText, lastLength);
    text += two(ofDay / 3600) + ':' + two(ofDay / 60 % 60) + ':' + two(ofDay % 60);
    text += '.';
    for (std::int64_t unit = kMicroseconds / 10; unit > 0; unit /= 10) {
        text += static_cast<char>('0' + micros / unit % 10);
    }
    text += 'Z';
    return text;
}

namespace {

// An operator's mark's own text; a null view when the note is no mark.
std::string_view MarkOf(std::string_view note) {
    const std::string_view prefix = record::kMarkNotePrefix;
    return note.starts_with(prefix) ? note.substr(prefix.size()) : std::string_view();
}

}  // namespace

void AppendNoteText(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& out) {
    if (!file.empty()) {
        out += file;
        out += ": ";
    }
    out += TimeText(timeUs);
    const std::string_view mark = MarkOf(note);
    out += mark.data() != nullptr ? "  mark: " : "  note: ";
    // A note is text from the file: nothing in it may steer the terminal.
    for (const char c : mark.data() != nullptr ? mark : note) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            AppendHexByte(byte, out);
        }
    }
    out += '\n';
}

void AppendNoteJson(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& out) {
    out += '{';
    if (!file.empty()) AppendJsonText("file", file, out);
    AppendJsonText("time", TimeText(timeUs), out);
    AppendJsonNumber("time_us", timeUs, out);
    const std::string_view mark = MarkOf(note);
    if (mark.data() != nullptr) {
        AppendJsonText("mark", mark, out);
    } else {
        AppendJsonText("note", note, out);
    }
    out += "}\n";
}

void AppendJsonString(std::string_view text, std::string& out) {
    // Bytes are not known to be UTF-8; each stands for itself.
    AppendEscaped(text, "\\u00", out);
}

void AppendText(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& out) {
    AppendOriginText(origin, out);
    out += ", ";
    AppendNumber(static_cast<std::int64_t>(length), out);
    out += " bytes: ";
    out += SummaryLine(d);
    out += '\n';
    AppendBody(d, 2, out);
}

void AppendJson(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& out) {
    out += '{';
    AppendJsonOrigin(origin, out);
    AppendJsonNumber("length", static_cast<std::int64_t>(length), out);
    AppendJsonBody(d, out);
    AppendJsonText("summary", SummaryLine(d), out);
    out += "}\n";
}

void AppendFailureText(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& out) {
    AppendFileText(origin, out);
    AppendCaptureText(origin, out);
    if (origin.fromLine) {
        out += "line ";
        AppendNumber(static_cast<std::int64_t>(origin.line), out);
    } else {
        out += "offset ";
        AppendNumber(static_cast<std::int64_t>(origin.offset), out);
    }
    out += ": ";
    out += error;
    if (!detail.empty()) {
        out += " (";
        out += detail;
        out += ')';
    }
    out += '\n';
}

void AppendFailureJson(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& out) {
    out += '{';
    AppendJsonFile(origin, out);
    AppendJsonCapture(origin, out);
    if (origin.fromLine) {
        AppendJsonNumber("line", static_cast<std::int64_t>(origin.line), out);
    } else {
        AppendJsonNumber("offset", static_cast<std::int64_t>(origin.offset), out);
    }
    AppendJsonText("error", error, out);
    AppendJsonText("detail", detail, out);
    out += "}\n";
}

}  // namespace tidewell::decode
