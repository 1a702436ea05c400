// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts a byte stream of frames, laid back to back as on the wire, into frames.
// Bytes may come in pieces of any size. A header that fails the frame checks is
// reported, and the splitter then looks for the next marker (01 16) and goes on
// from there, so that one bad frame does not hide every good one after it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "protocol/sonar_message.h"

namespace tidewell::decode {

struct StreamEvent {
    enum class Kind {
        Frame,    // `bytes` is one whole frame that passed the checks
        Failure,  // a bad header or an incomplete frame at `offset`
        Skipped,  // `length` bytes from `offset` passed over in search of a marker
    };
    Kind kind = Kind::Frame;
    std::uint64_t offset = 0;             // from the start of the stream
    std::uint64_t length = 0;             // bytes the event covers
    std::span<const std::uint8_t> bytes;  // the frame; valid during the callback only
    std::string error;                    // Failure: "bad marker", "oversize", "incomplete frame"
    std::string detail;                   // Failure: what the header says
};

class StreamSplitter {
  public:
    using Sink = std::function<void(const StreamEvent&)>;
    explicit StreamSplitter(Sink sink) : sink_(std::move(sink)) {}

    void Feed(std::span<const std::uint8_t> bytes);
    // The stream has ended: what is left is an incomplete frame or skipped bytes.
    void Finish();

  private:
    // Handles what pending_ holds from `at`; returns where it stopped.
    std::size_t Split(std::size_t at);
    std::size_t Skip(std::size_t at);

    Sink sink_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t pendingOffset_ = 0;  // stream offset of pending_[0]
    bool skipping_ = false;
    std::uint64_t skipFrom_ = 0;
};

}  // namespace tidewell::decode
