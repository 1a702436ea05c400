// SPDX-License-Identifier: GPL-3.0-or-later
// The stream bytes of a capture or a session record cut into frames: each
// direction of each conversation through a frame stream of its own while the
// conversation is open, every event with the time and direction of the bytes
// that completed it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "protocol/frame_stream.h"
#include "record/record_types.h"

namespace tidewell::decode {

// Where a stream event stands in a capture.
struct CaptureOrigin {
    std::int64_t timeUs = 0;
    record::Direction direction = record::Direction::ToTopside;
    std::uint32_t conversation = 0;
    std::uint64_t frame = 0;  // 1-based among the frames of its direction and conversation
};

class CaptureStreams {
  public:
    using EventSink = std::function<void(const FrameEvent&, const CaptureOrigin&)>;
    using NoteSink = std::function<void(const record::RecordNote&)>;
    CaptureStreams(EventSink events, NoteSink notes)
        : events_(std::move(events)), notes_(std::move(notes)) {}

    void Take(const record::CaptureItem& item);
    // The capture has ended: what each stream still holds is reported.
    void Finish();

  private:
    struct Stream {
        FrameStream frames;
        std::uint64_t framesSeen = 0;
        std::uint64_t offset = 0;  // stream bytes the capture did not hold
        CaptureOrigin origin;      // of the bytes being fed
    };
    using Key = std::pair<std::uint32_t, record::Direction>;

    Stream& StreamOf(const Key& key);
    void Event(Stream& stream, const FrameEvent& event);
    void Finish(Stream& stream);

    EventSink events_;
    NoteSink notes_;
    std::map<Key, Stream> streams_;
    // The stream of the last chunk, found again without a search: chunks come
    // in runs. Null once streams_ has dropped any stream.
    const Key* lastKey_ = nullptr;
    Stream* last_ = nullptr;
};

}  // namespace tidewell::decode
