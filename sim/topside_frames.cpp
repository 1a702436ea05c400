// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/topside_frames.h"

#include <variant>

namespace tidewell::sim {

namespace {

// Conversations whose bytes are still put together; an older one is dropped
// when a newer one needs the room.
constexpr std::size_t kStreamsKept = 4;

}  // namespace

TopsideFrames::TopsideFrames(std::unique_ptr<record::CaptureReader> reader)
    : reader_(std::move(reader)) {}

// Hands out queued frames first and reads the capture only when the queue is empty, since one
// chunk can complete several frames or none.
std::optional<RecordedFrame> TopsideFrames::Next() {
    record::CaptureItem item;
    while (ready_.empty()) {
        if (!reader_->Next(item)) {
            // Conversations still open when the capture runs out are finished here, so that bytes
            // skipped at their tails are counted too.
            for (auto& [conversation, frames] : streams_) Finish(frames);
            return std::nullopt;
        }
        const std::int64_t time = std::visit([](const auto& entry) { return entry.timeUs; }, item);
        // The first item of any kind sets the start, even if it carries no topside bytes.
        if (!startUs_) startUs_ = time;
        const auto* chunk = std::get_if<record::StreamChunk>(&item);
        if (chunk != nullptr && chunk->direction == record::Direction::FromTopside) Split(*chunk);
        if (const auto* end = std::get_if<record::ConversationEnd>(&item)) {
            // An ending conversation has no entry if it never sent a topside chunk or was already
            // dropped to make room.
            if (const auto found = streams_.find(end->conversation); found != streams_.end()) {
                Finish(found->second);
                streams_.erase(found);
            }
        }
    }
    RecordedFrame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

FrameStream& TopsideFrames::StreamOf(std::uint32_t conversation) {
    auto found = streams_.find(conversation);
    if (found != streams_.end()) return found->second;
    // Room is made before the insertion below, so a fifth conversation evicts one and the map
    // stays at four.
    if (streams_.size() == kStreamsKept) {
        Finish(streams_.begin()->second);
        streams_.erase(streams_.begin());
    }
    return streams_[conversation];
}

void TopsideFrames::Finish(FrameStream& frames) {
    const std::optional<FrameEvent> end = frames.Finish();
    if (end && end->kind == FrameEvent::Kind::Skipped) skippedBytes_ += end->length;
}

void TopsideFrames::Split(const record::StreamChunk& chunk) {
    FrameStream& frames = StreamOf(chunk.conversation);
    if (chunk.missingBefore > 0) {
        // The frame under way lost bytes in the capture: it is dropped, not sent short.
        lostBytes_ += chunk.missingBefore;
        frames.Reset();
    }
    std::span<const std::uint8_t> rest(chunk.bytes);
    while (const std::optional<FrameEvent> event = frames.Take(rest)) {
        if (event->kind == FrameEvent::Kind::Frame) {
            // A frame spread over several chunks gets the time of the one that completes it: begun
            // at 100 and completed at 250, it is stamped 250. Its bytes are copied because Next
            // reuses the item holding the chunk.
            ready_.push_back({chunk.timeUs, event->header.messageType,
                              FrameBytes(event->bytes.begin(), event->bytes.end())});
        } else if (event->kind == FrameEvent::Kind::Skipped) {
            skippedBytes_ += event->length;
        }
    }
}

}  // namespace tidewell::sim
