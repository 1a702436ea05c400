// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/capture_streams.h"

#include <memory>

namespace tidewell::decode {

std::string_view DirectionText(record::Direction direction) {
    return direction == record::Direction::ToTopside ? "console to topside program"
                                                     : "topside program to console";
}

CaptureStreams::Stream& CaptureStreams::StreamOf(const Key& key) {
    Stream& stream = streams_[key];
    if (!stream.splitter) {
        stream.origin.conversation = key.first;
        stream.origin.direction = key.second;
        stream.splitter = std::make_unique<StreamSplitter>(
            [this, &stream](const StreamEvent& event) { Event(stream, event); });
    }
    return stream;
}

void CaptureStreams::Event(Stream& stream, const StreamEvent& event) {
    if (event.kind == StreamEvent::Kind::Frame) ++stream.frames;
    stream.origin.frame = stream.frames + (event.kind == StreamEvent::Kind::Frame ? 0 : 1);
    StreamEvent shifted = event;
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
            found->second.splitter->Finish();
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
        stream.splitter->Finish();
        stream.offset += chunk.missingBefore;
    }
    stream.splitter->Feed(chunk.bytes);
}

void CaptureStreams::Finish() {
    for (auto& [key, stream] : streams_) stream.splitter->Finish();
}

}  // namespace tidewell::decode
