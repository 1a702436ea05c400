// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts a byte stream of frames, laid back to back as on the wire, into whole
// frames, whatever pieces the bytes come in. Every reader of frames uses it:
// the link, the simulator's connections and replay, the decoder, the
// console's record reader and the fuzz harnesses.
//
// The recovery rule, the only one: a header that fails the checks is reported
// as a bad header, and the stream starts again at the next marker (01 16)
// after that header's first byte, so one bad frame hides no good one after
// it. The bytes passed over, the bad header's own included, are reported as
// skipped once the marker is found (or the stream ends). A reader that may
// not go on after a bad header (the link) ends the connection on the report.
//
// Memory grows only with the bytes of an unfinished frame: a frame that lies
// whole in the bytes given is handed out where it lies, and a stream that has
// taken one byte holds one byte, whatever its header may announce.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/sonar_message.h"

namespace tidewell {

enum class FrameVerdict {
    Accepted,   // the header passes the checks
    Oversize,   // size above the maximum payload (unsigned comparison)
    BadMarker,  // the first two bytes are not 01 16
};

// "accepted", "oversize", "bad marker"
const char* VerdictName(FrameVerdict verdict);

// The header checks, in their order: size first, so that an absurd length is
// refused whatever else the header says, then the marker.
FrameVerdict CheckHeader(const SonarHeader& header, std::uint32_t maxPayload = kMaxPayloadSize);

struct FrameEvent {
    enum class Kind {
        Frame,       // `bytes` is one whole frame that passed the checks
        BadHeader,   // `bytes` is a header that failed them (`verdict` says how)
        Skipped,     // `length` bytes from `offset` passed over in search of a marker
        Incomplete,  // the stream ended inside a frame; `bytes` is what came of it
    };
    Kind kind = Kind::Frame;
    std::uint64_t offset = 0;  // of the event's first byte, from the start of the stream
    std::uint64_t length = 0;  // stream bytes the event covers
    // Valid until the stream is next called or the caller's input changes.
    std::span<const std::uint8_t> bytes;
    FrameVerdict verdict = FrameVerdict::Accepted;  // BadHeader: the failed check
    SonarHeader header{};                           // Frame and BadHeader: as read
};

class FrameStream {
  public:
    // maxPayload is 50000 on the wire; a fuzz build uses a small one so that
    // overruns at the boundary are reached quickly.
    explicit FrameStream(std::uint32_t maxPayload = kMaxPayloadSize) : maxPayload_(maxPayload) {}

    // Takes bytes from the front of `input` up to the next event, at most one,
    // and moves `input` past them. Nothing once `input` is used up without one:
    // the stream keeps what it needs for the next call.
    std::optional<FrameEvent> Take(std::span<const std::uint8_t>& input);

    // The stream has ended: what it still holds is reported (skipped bytes or
    // an incomplete frame) and dropped. Offsets go on counting after it.
    std::optional<FrameEvent> Finish();

    // Drops what is held, as a connection that ends does; offsets go on.
    void Reset();

    // A frame has begun (at least its first byte is held) and is not yet whole.
    bool InFrame() const { return !skipping_ && HeldNow() > 0; }
    // Bytes of the coming frame's header held so far: 0 to 16.
    std::size_t HeaderBytesHeld() const { return skipping_ ? 0 : std::min(HeldNow(), kHeaderSize); }
    // Bytes still wanted before the next frame or bad header can be reported:
    // the rest of a header or of a frame; 1 while a marker is searched for.
    std::size_t Wanted() const;
    // Bytes held between calls, and the room kept for them.
    std::size_t BytesHeld() const { return HeldNow(); }
    std::size_t Capacity() const { return held_.capacity(); }
    // Stream bytes taken so far.
    std::uint64_t Taken() const { return taken_; }
    std::uint32_t MaxPayload() const { return maxPayload_; }

  private:
    // What the last event left in held_ for the next call to clear: all of
    // it (a frame, or what Finish reported), or a bad header's first byte.
    enum class Leftover { None, All, BadHeaderStart };

    std::size_t HeldNow() const { return leftover_ == Leftover::None ? held_.size() : 0; }
    void ClearLeftover();
    void Release();
    void Hold(std::span<const std::uint8_t>& input, std::size_t upTo);
    std::optional<FrameEvent> Search(std::span<const std::uint8_t>& input);
    // The event for a header that has been checked, whose bytes start `bytes`.
    FrameEvent Judge(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                     const SonarHeader& header, FrameVerdict verdict);
    FrameEvent SkippedTo(std::uint64_t marker);

    std::uint32_t maxPayload_;
    // The bytes just before the input's first: an unfinished frame from its
    // first byte, or, while searching, bytes still to be searched.
    std::vector<std::uint8_t> held_;
    Leftover leftover_ = Leftover::None;
    std::uint64_t taken_ = 0;
    bool skipping_ = false;
    std::uint64_t skipFrom_ = 0;
};

}  // namespace tidewell
