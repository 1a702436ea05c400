// SPDX-License-Identifier: GPL-3.0-or-later
// What the record tests compare: the items a capture reader hands out.
#pragma once

#include <string>
#include <vector>

#include "protocol/sonar_message.h"
#include "record/capture_reader.h"

namespace tidewell::test {

// Every item of a reader, and its error text after the last.
struct ReadBack {
    std::vector<record::CaptureItem> items;
    std::string error;

    // The bytes of one direction of one conversation, chunks joined.
    FrameBytes Stream(record::Direction direction, std::uint32_t conversation = 0) const {
        FrameBytes joined;
        for (const auto& item : items) {
            const auto* chunk = std::get_if<record::StreamChunk>(&item);
            if (chunk && chunk->direction == direction && chunk->conversation == conversation) {
                joined.insert(joined.end(), chunk->bytes.begin(), chunk->bytes.end());
            }
        }
        return joined;
    }
    // The conversations a reader was told have ended, in that order.
    std::vector<std::uint32_t> Ends() const {
        std::vector<std::uint32_t> ends;
        for (const auto& item : items) {
            if (const auto* end = std::get_if<record::ConversationEnd>(&item))
                ends.push_back(end->conversation);
        }
        return ends;
    }
    std::vector<std::string> Notes() const {
        std::vector<std::string> notes;
        for (const auto& item : items) {
            if (const auto* note = std::get_if<record::RecordNote>(&item))
                notes.push_back(note->text);
        }
        return notes;
    }
};

inline ReadBack ReadAll(record::CaptureReader& reader) {
    ReadBack back;
    for (record::CaptureItem item; reader.Next(item);) back.items.push_back(std::move(item));
    back.error = reader.Error();
    return back;
}

}  // namespace tidewell::test
