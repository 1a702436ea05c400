// SPDX-License-Identifier: GPL-3.0-or-later
// What a session record or a capture holds, once read: the bytes each side of
// a conversation sent, in stream order, and the notes written beside them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tidewell::record {

enum class Direction : std::uint8_t {
    ToTopside,    // console -> topside program
    FromTopside,  // topside program -> console
};

// Bytes of one direction of one conversation, in stream order.
struct StreamChunk {
    std::int64_t timeUs = 0;  // microseconds since the Unix epoch
    Direction direction = Direction::ToTopside;
    std::uint32_t conversation = 0;   // 0, 1, ... in order of first appearance
    std::vector<std::uint8_t> bytes;  // for a console record: exactly one whole frame
    // Bytes of this direction the capture lost just before these (a note says so
    // too): a reader of frames starts afresh here.
    std::uint64_t missingBefore = 0;
};

// Link events and "not recorded" notes.
struct RecordNote {
    std::int64_t timeUs = 0;
    std::string text;
};

// A conversation that gave out bytes is over (closed, reset, or ended to make
// room for newer ones): a reader drops what it holds for it.
struct ConversationEnd {
    std::int64_t timeUs = 0;
    std::uint32_t conversation = 0;
};

using CaptureItem = std::variant<StreamChunk, RecordNote, ConversationEnd>;

// An operator's mark is a note of its own: its text follows these words, so
// that readers of the record can tell it from the console's link notes.
inline constexpr const char* kMarkNotePrefix = "Mark: ";

// The name the console's records give their frames' dissector.
inline constexpr const char* kDissectorName = "tidewell";

}  // namespace tidewell::record

// Callers name the library's types record::X wherever they stand.
namespace record = tidewell::record;
