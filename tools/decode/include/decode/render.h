// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder's two outputs for one frame, both rendered from the frame's
// description: readable text with one field per line, and one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame_description.h"
#include "record/record_types.h"

namespace tidewell::decode {

// Where a frame or a failure came from: a line of hex input, or a frame number
// and offset in a raw stream; with several inputs, also the input's name, since
// the numbering starts again in each. A stream read from a capture or record
// also has its time, its direction and its conversation.
struct Origin {
    bool fromLine = false;
    std::uint64_t line = 0;    // 1-based line of hex input
    std::uint64_t frame = 0;   // 1-based frame of a raw stream
    std::uint64_t offset = 0;  // byte offset in a raw stream
    std::string_view file{};   // empty when there is one input
    bool fromCapture = false;
    std::int64_t timeUs = 0;  // microseconds since the Unix epoch
    record::Direction direction = record::Direction::ToTopside;
    std::uint32_t conversation = 0;
};

// "console to topside program" or "topside program to console", as the
// dissector shows it.
std::string_view DirectionText(record::Direction direction);

void AppendText(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& out);
void AppendJson(const FrameDescription& d, const Origin& origin, std::uint64_t length,
                std::string& out);

// A failure, with its reason ("bad marker") and the detail behind it.
void AppendFailureText(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& out);
void AppendFailureJson(const Origin& origin, std::string_view error, std::string_view detail,
                       std::string& out);

// A note of a capture or record (a link event, bytes missing), at its time.
void AppendNoteText(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& out);
void AppendNoteJson(std::string_view file, std::int64_t timeUs, std::string_view note,
                    std::string& out);

// "2025-12-16T00:00:01.000250Z": UTC, to the microsecond.
std::string TimeText(std::int64_t timeUs);

// A JSON string literal, quotes included; bytes outside printable ASCII as \u00XX.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace tidewell::decode
