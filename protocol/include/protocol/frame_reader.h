// SPDX-License-Identifier: GPL-3.0-or-later
// Assembles frames from a byte stream that may arrive in pieces of any size,
// and applies the checks a received frame must pass. The link reads straight
// into WriteArea(); a fuzzer or a test feeds bytes with Feed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "protocol/sonar_message.h"

namespace tidewell {

enum class FrameVerdict {
    NeedMore,   // a frame is started or none is; more bytes are wanted
    Accepted,   // Frame() holds one whole accepted frame
    Oversize,   // size above the maximum payload (unsigned comparison)
    BadMarker,  // the first two bytes are not 01 16
};

const char* VerdictName(FrameVerdict verdict);

// The header checks, in their order: size first, then marker. Accepted when the
// header passes both (the payload may still be wanted).
FrameVerdict CheckHeader(const SonarHeader& header, std::uint32_t maxPayload = kMaxPayloadSize);

class FrameReader {
  public:
    // maxPayload is 50000 for the link; a fuzz build uses a small one so that
    // overruns at the boundary are reached quickly.
    explicit FrameReader(std::uint32_t maxPayload = kMaxPayloadSize);

    // Where the next bytes go, sized to exactly what the frame still needs
    // (the rest of the header, or the rest of the payload). Never empty, except
    // after a rejection, until Reset().
    std::span<std::uint8_t> WriteArea();
    // n bytes (1..WriteArea().size()) were written into WriteArea(). After a
    // rejection it repeats the rejection and counts nothing.
    FrameVerdict Commit(std::size_t n);

    // Feeds bytes from a buffer; stops at the first verdict other than NeedMore
    // and reports how many bytes it consumed: never more than the rest of one frame.
    FrameVerdict Feed(std::span<const std::uint8_t> bytes, std::size_t& consumed);

    // After Accepted: the frame's 16 + size bytes. Valid until the next
    // WriteArea/Commit/Feed/Reset; empty while no frame is complete.
    std::span<const std::uint8_t> Frame() const;
    // The header of the frame in progress (once its 16 bytes are in) or just accepted
    // or rejected.
    const SonarHeader& Header() const;

    // Bytes of a header still to come before the next verdict on one: 16 at a
    // frame's start, fewer while a header arrives, 0 once it is in (or rejected).
    std::size_t HeaderBytesMissing() const;
    // True while part of a frame has arrived but not all of it.
    bool InFrame() const { return filled_ > 0 && !complete_; }
    std::uint32_t MaxPayload() const { return maxPayload_; }

    // Drops any partial frame; after a rejection the reader must be reset.
    void Reset();

  private:
    void StartNextIfDone();

    std::uint32_t maxPayload_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // 16 + maxPayload bytes
    std::size_t filled_ = 0;
    std::size_t wanted_ = kHeaderSize;  // total bytes of the frame known so far
    bool complete_ = false;
    bool rejected_ = false;
    FrameVerdict verdict_ = FrameVerdict::NeedMore;  // the rejection, while rejected_
    SonarHeader header_{};
};

}  // namespace tidewell
