// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/stream_splitter.h"

#include <algorithm>

#include "protocol/frame_reader.h"

namespace tidewell::decode {

namespace {

// Cuts a byte stream that arrives in pieces of any size into frames, failures and skipped runs,
// handed to the sink as they are found. Feed appends to pending_ and lets Split use up what is
// complete; the rest waits for the next piece. pendingOffset_ is the stream offset of pending_'s
// first byte, so adding an index to it gives an event's offset. After a refused header, Skip looks
// for the next marker. Finish comes last and reports what still waits.
constexpr std::uint8_t kMarkerFirst = 0x01;
constexpr std::uint8_t kMarkerSecond = 0x16;

// The marker's bytes as they stand on the wire, first byte first.
std::string MarkerBytes(std::span<const std::uint8_t> header) {
    const auto first = HexByte(header[0]);
    const auto second = HexByte(header[1]);
    return {first[0], first[1], ' ', second[0], second[1]};
}

}  // namespace

void StreamSplitter::Feed(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    const std::size_t done = Split(0);
    // Erased only after Split is done: a frame's span points into pending_, and Split's indices
    // count from its old start.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    pendingOffset_ += done;
}

std::size_t StreamSplitter::Skip(std::size_t at) {
    // A marker's first byte at the very end may yet be followed by its second.
    for (; at + 1 < pending_.size(); ++at) {
        if (pending_[at] == kMarkerFirst && pending_[at + 1] == kMarkerSecond) {
            skipping_ = false;
            StreamEvent event{
                StreamEvent::Kind::Skipped, skipFrom_, pendingOffset_ + at - skipFrom_, {}, {}, {}};
            sink_(event);
            return at;
        }
    }
    // Without a marker all but the last byte is used up: 5 bytes searched from 1 return 4.
    // skipFrom_ stays, so a run over several pieces is reported once.
    return at;
}

std::size_t StreamSplitter::Split(std::size_t at) {
    while (true) {
        if (skipping_) {
            at = Skip(at);
            if (skipping_) return at;
        }
        if (pending_.size() - at < kHeaderSize) return at;
        const auto headerBytes = std::span(pending_).subspan(at, kHeaderSize);
        const SonarHeader header = ReadHeader(headerBytes);
        const FrameVerdict verdict = CheckHeader(header);
        if (verdict != FrameVerdict::Accepted) {
            StreamEvent event{StreamEvent::Kind::Failure,
                              pendingOffset_ + at,
                              kHeaderSize,
                              {},
                              VerdictName(verdict),
                              "marker bytes " + MarkerBytes(headerBytes) + ", size " +
                                  std::to_string(header.size)};
            sink_(event);
            skipping_ = true;
            // The run starts at the refused header's own offset, so it overlaps the bytes the
            // failure named.
            skipFrom_ = pendingOffset_ + at;
            ++at;  // this header's own marker, if it has one, is not looked at again
            continue;
        }
        const std::size_t length = kHeaderSize + header.size;
        // The header waits along with its payload, and is read and checked again at the next Feed.
        if (pending_.size() - at < length) return at;
        StreamEvent event{StreamEvent::Kind::Frame,
                          pendingOffset_ + at,
                          length,
                          std::span<const std::uint8_t>(pending_.data() + at, length),
                          {},
                          {}};
        sink_(event);
        at += length;
    }
}

void StreamSplitter::Finish() {
    if (skipping_) {
        skipping_ = false;
        const std::uint64_t end = pendingOffset_ + pending_.size();
        StreamEvent event{StreamEvent::Kind::Skipped, skipFrom_, end - skipFrom_, {}, {}, {}};
        sink_(event);
    } else if (!pending_.empty()) {
        std::string detail;
        if (pending_.size() < kHeaderSize) {
            detail = std::to_string(pending_.size()) + " of the 16 header bytes";
        } else {
            // With a size of 32 and 20 bytes waiting, the detail is "20 of 48 bytes"; the sum is
            // made in 64 bits so that a large size can't wrap it.
            const std::uint32_t size = ReadWord(pending_, offsetof(SonarHeader, size));
            detail = std::to_string(pending_.size()) + " of " +
                     std::to_string(kHeaderSize + std::uint64_t{size}) + " bytes";
        }
        StreamEvent event{StreamEvent::Kind::Failure, pendingOffset_,   pending_.size(), {},
                          "incomplete frame",         std::move(detail)};
        sink_(event);
    }
    // Offsets carry on from here if more is fed, and the next byte is then taken as the start of a
    // header.
    pendingOffset_ += pending_.size();
    pending_.clear();
}

}  // namespace tidewell::decode
