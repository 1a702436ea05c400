// SPDX-License-Identifier: GPL-3.0-or-later
// The frames the topside program sent in a session record or a capture, whole
// and in the record's order, each with the time its last byte was recorded.
// The record is read as it is needed, so a long one costs no more memory than
// a short one.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "record/capture_reader.h"

namespace tidewell::sim {

struct RecordedFrame {
    std::int64_t timeUs = 0;  // microseconds since 1970
    std::uint16_t messageType = 0;
    FrameBytes frame;
};

class TopsideFrames {
  public:
    explicit TopsideFrames(std::unique_ptr<record::CaptureReader> reader);

    // The next whole frame from the topside program; nothing at the end of the
    // record, or where it could be read no further (see Problem).
    std::optional<RecordedFrame> Next();
    // The time of the record's first entry of any kind: the session's start.
    std::optional<std::int64_t> StartUs() const { return startUs_; }
    // Why the record ended before its end; empty at a clean end.
    const std::string& Problem() const { return reader_->Error(); }
    // The reader, for where a cut file ends and what a capture held.
    const record::CaptureReader& Reader() const { return *reader_; }
    // Bytes from the topside program that were no frame, passed over to the
    // next marker as the frame stream does.
    std::uint64_t SkippedBytes() const { return skippedBytes_; }
    // Bytes from the topside program the capture did not hold.
    std::uint64_t LostBytes() const { return lostBytes_; }

  private:
    void Split(const record::StreamChunk& chunk);
    FrameStream& StreamOf(std::uint32_t conversation);
    // A conversation is over: bytes it was passing over count as skipped.
    void Finish(FrameStream& frames);

    std::unique_ptr<record::CaptureReader> reader_;
    // One stream per conversation of the topside's bytes; only the latest few
    // are kept, since a conversation is over once a later one has begun.
    std::map<std::uint32_t, FrameStream> streams_;
    std::deque<RecordedFrame> ready_;  // split from the last chunk, not yet taken
    std::optional<std::int64_t> startUs_;
    std::uint64_t skippedBytes_ = 0;
    std::uint64_t lostBytes_ = 0;
};

}  // namespace tidewell::sim
