// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/topside_frames.h"

#include <algorithm>
#include <variant>

namespace tidewell::sim {

namespace {

// Conversations whose bytes are still put together; an older one is dropped
// when a newer one needs the room.
constexpr std::size_t kStreamsKept = 4;
constexpr std::uint8_t kMarkerFirst = kSonarMarker & 0xFF;
constexpr std::uint8_t kMarkerSecond = kSonarMarker >> 8;

// Where the next frame may start: the next marker, or a last byte that may be
// the marker's first half.
std::size_t NextMarker(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != kMarkerFirst) continue;
        if (i + 1 == bytes.size() || bytes[i + 1] == kMarkerSecond) return i;
    }
    return bytes.size();
}

}  // namespace

TopsideFrames::TopsideFrames(std::unique_ptr<record::CaptureReader> reader)
    : reader_(std::move(reader)) {}

std::optional<RecordedFrame> TopsideFrames::Next() {
    record::CaptureItem item;
    while (ready_.empty()) {
        if (!reader_->Next(item)) return std::nullopt;
        const std::int64_t time = std::visit([](const auto& entry) { return entry.timeUs; }, item);
        if (!startUs_) startUs_ = time;
        const auto* chunk = std::get_if<record::StreamChunk>(&item);
        if (chunk != nullptr && chunk->direction == record::Direction::FromTopside) Split(*chunk);
        if (const auto* end = std::get_if<record::ConversationEnd>(&item)) {
            streams_.erase(end->conversation);
        }
    }
    RecordedFrame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

FrameReader& TopsideFrames::StreamOf(std::uint32_t conversation) {
    auto found = streams_.find(conversation);
    if (found != streams_.end()) return *found->second;
    if (streams_.size() == kStreamsKept) streams_.erase(streams_.begin());
    return *streams_.emplace(conversation, std::make_unique<FrameReader>()).first->second;
}

void TopsideFrames::Split(const record::StreamChunk& chunk) {
    FrameReader& reader = StreamOf(chunk.conversation);
    if (chunk.missingBefore > 0) {
        // The frame under way lost bytes in the capture: it is dropped, not sent short.
        lostBytes_ += chunk.missingBefore;
        reader.Reset();
    }
    std::span<const std::uint8_t> rest(chunk.bytes);
    while (!rest.empty()) {
        std::size_t consumed = 0;
        const FrameVerdict verdict = reader.Feed(rest, consumed);
        rest = rest.subspan(std::min(consumed, rest.size()));
        if (verdict == FrameVerdict::NeedMore) {
            if (consumed == 0) break;
            continue;
        }
        if (verdict == FrameVerdict::Accepted) {
            const auto frame = reader.Frame();
            ready_.push_back({chunk.timeUs, reader.Header().messageType,
                              FrameBytes(frame.begin(), frame.end())});
        } else {
            // As a console's reader would after it, if it went on: at the next marker.
            const std::size_t skip = NextMarker(rest);
            skippedBytes_ += kHeaderSize + skip;
            rest = rest.subspan(skip);
        }
        reader.Reset();
    }
}

}  // namespace tidewell::sim
