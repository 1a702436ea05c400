// SPDX-License-Identifier: GPL-3.0-or-later
// A frame taken apart into named fields: the header, the names of its message
// type and subsystem, and the payload decoded per message type. The simulator's
// log lines and the decoder's text and JSON are all rendered from this one
// structure, so that they cannot tell different stories about the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/sonar_message.h"

namespace tidewell {

// How a field reads in the one-line summary.
enum class LineStyle {
    Hidden,       // left out of the line
    Value,        // "700"
    Meaning,      // "coupled", or the number when the value has no meaning
    WithMeaning,  // "1700000000 (2023-11-14 22:13:20 UTC)"
    Subsystem,    // "subsystem 20 (LF sidescan)", or the number when it is none
};

struct DescribedField {
    std::string_view name;  // stable key for scripts: "range", "source", "power_v"
    // A number, or a text (the NMEA sentence, exactly as sent; a payload's hex).
    std::variant<std::int64_t, std::string> value;
    std::string meaning;     // "coupled", "2023-11-14 22:13:20 UTC"; empty when none
    std::string_view label;  // put before the value in the line ("to", "power")
    std::string_view unit;   // put after the value in the line ("V")
    LineStyle style = LineStyle::Value;
};

// Which header fields the one-line summary names, per message type.
struct SummaryLayout {
    bool subsystem = false;
    bool channel = false;
    bool size = false;
};

struct FrameDescription {
    SonarHeader header{};
    std::string_view typeName;            // "sonar on"; empty for a type outside the catalogue
    std::string_view subsystemName;       // "HF sidescan"; empty for a number that names none
    std::vector<DescribedField> fields;   // the payload, per message type
    std::vector<FrameDescription> inner;  // the frame the payload carries (NMEA), if any
    std::string problem;  // what could not be decoded, e.g. "no inner frame"; empty if none
    SummaryLayout layout;
};

// The frame's 16 header bytes and its payload; payload bytes beyond the given
// ones read as zero, as they do in a stored record. Safe for any bytes.
FrameDescription Describe(std::span<const std::uint8_t> frame);
// The same into a description kept from an earlier frame, whose room is used
// again: a reader of many frames allocates nothing per frame.
void Describe(std::span<const std::uint8_t> frame, FrameDescription& into);

// "sonar on  subsystem 21 (HF sidescan)  on": what the simulator prints per frame.
std::string SummaryLine(const FrameDescription& description);
void AppendSummaryLine(const FrameDescription& description, std::string& out);

// The summary line of a stored record, for the simulator's output and test messages.
std::string DescribeFrame(const SonarMessage& message);

// "LF sidescan range 200000": the same pieces as an operator reads a command,
// the addressed subsystem by its name first, single blanks between.
std::string CommandPhrase(const FrameDescription& description);

// The name of a message type of the catalogue; empty when none.
std::string_view MessageTypeName(std::uint16_t messageType);

}  // namespace tidewell
