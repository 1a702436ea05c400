// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/capture_streams.h"

#include <optional>
#include <span>

namespace tidewell::decode {

CaptureStreams::Stream& CaptureStreams::StreamOf(const Key& key) {
    if (last_ != nullptr && *lastKey_ == key) return *last_;
    const auto [found, added] = streams_.try_emplace(key);
    Stream& stream = found->second;
    if (added) {
        stream.origin.conversation = key.first;
        stream.origin.direction = key.second;
    }
    lastKey_ = &found->first;
    last_ = &stream;
    return stream;
}

void CaptureStreams::Event(Stream& stream, const FrameEvent& event) {
    if (event.kind == FrameEvent::Kind::Frame) ++stream.framesSeen;
    stream.origin.frame = stream.framesSeen + (event.kind == FrameEvent::Kind::Frame ? 0 : 1);
    FrameEvent shifted = event;
    shifted.offset += stream.offset;
    events_(shifted, stream.origin);
}

void CaptureStreams::Take(const record::CaptureItem& item) {
    if (const auto* note = std::get_if<record::RecordNote>(&item)) {
        notes_(*note);
        return;
    }
    if (const auto* end = std::get_if<record::ConversationEnd>(&item)) {
        // Over for good: what it still holds is reported now, and it costs nothing after.
        for (const auto direction :
             {record::Direction::ToTopside, record::Direction::FromTopside}) {
            const auto found = streams_.find({end->conversation, direction});
            if (found == streams_.end()) continue;
            Finish(found->second);
            if (last_ == &found->second) last_ = nullptr;
            streams_.erase(found);
        }
        return;
    }
    const auto& chunk = std::get<record::StreamChunk>(item);
    Stream& stream = StreamOf({chunk.conversation, chunk.direction});
    stream.origin.timeUs = chunk.timeUs;
    if (chunk.missingBefore > 0) {
        // What was being put together lost its middle: it is reported as it
        // stands, and the stream goes on after the bytes that are missing.
        Finish(stream);
        stream.offset += chunk.missingBefore;
    }
    std::span<const std::uint8_t> rest(chunk.bytes);
    while (const std::optional<FrameEvent> event = stream.frames.Take(rest)) Event(stream, *event);
}

void CaptureStreams::Finish(Stream& stream) {
    if (const std::optional<FrameEvent> end = stream.frames.Finish()) Event(stream, *end);
}

void CaptureStreams::Finish() {
    for (auto& [key, stream] : streams_) Finish(stream);
}

}  // namespace tidewell::decode
