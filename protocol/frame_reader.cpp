// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace tidewell {

const char* VerdictName(FrameVerdict verdict) {
    switch (verdict) {
        case FrameVerdict::NeedMore:
            return "need more";
        case FrameVerdict::Accepted:
            return "accepted";
        case FrameVerdict::Oversize:
            return "oversize";
        case FrameVerdict::BadMarker:
            return "bad marker";
    }
    return "unknown";
}

FrameVerdict CheckHeader(const SonarHeader& header, std::uint32_t maxPayload) {
    // Size before marker: an absurd length is refused before anything else.
    if (header.size > maxPayload) return FrameVerdict::Oversize;
    if (header.marker != kSonarMarker) return FrameVerdict::BadMarker;
    return FrameVerdict::Accepted;
}

FrameReader::FrameReader(std::uint32_t maxPayload)
    : maxPayload_(maxPayload),
      // Exactly the largest frame, so that a bounds fault shows at the boundary.
      buffer_(std::make_unique<std::uint8_t[]>(kHeaderSize + std::size_t{maxPayload})) {}

// A finished frame stays in the buffer until the next WriteArea, Commit or Feed call, and this is
// where it is given up. A span from Frame() must not be used after that.
void FrameReader::StartNextIfDone() {
    if (complete_) {
        filled_ = 0;
        wanted_ = kHeaderSize;
        complete_ = false;
    }
}

std::span<std::uint8_t> FrameReader::WriteArea() {
    if (rejected_) return {};
    StartNextIfDone();
    // The area ends at the header's end, then at the payload's end, so bytes of a following frame
    // are never taken in. It is empty only after a rejection.
    return {buffer_.get() + filled_, wanted_ - filled_};
}

FrameVerdict FrameReader::Commit(std::size_t n) {
    if (rejected_) return verdict_;
    StartNextIfDone();
    filled_ += std::min(n, wanted_ - filled_);
    if (filled_ < wanted_) return FrameVerdict::NeedMore;

    // A target of just the header means the header has this moment become whole. With size 100 the
    // target moves to 116 and more is needed; with size 0 the frame is already complete.
    if (wanted_ == kHeaderSize) {
        header_ = ReadHeader({buffer_.get(), kHeaderSize});
        FrameVerdict verdict = CheckHeader(header_, maxPayload_);
        if (verdict != FrameVerdict::Accepted) {
            // A rejection is final: later calls repeat the verdict until Reset.
            rejected_ = true;
            verdict_ = verdict;
            return verdict;
        }
        wanted_ = kHeaderSize + header_.size;
        if (header_.size > 0) return FrameVerdict::NeedMore;
    }
    complete_ = true;
    return FrameVerdict::Accepted;
}

FrameVerdict FrameReader::Feed(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    consumed = 0;
    if (rejected_) return verdict_;
    StartNextIfDone();
    while (consumed < bytes.size()) {
        std::span<std::uint8_t> area = WriteArea();
        std::size_t n = std::min(area.size(), bytes.size() - consumed);
        std::memcpy(area.data(), bytes.data() + consumed, n);
        consumed += n;
        FrameVerdict verdict = Commit(n);
        // Stops after one frame, so the caller feeds the rest again from consumed. Given two
        // 20-byte frames at once, the first call consumes 20.
        if (verdict != FrameVerdict::NeedMore) return verdict;
    }
    return FrameVerdict::NeedMore;
}

std::size_t FrameReader::HeaderBytesMissing() const {
    if (rejected_) return 0;
    // The frame in hand is done, so the count is for the next one, which has nothing yet.
    if (complete_) return kHeaderSize;
    return filled_ < kHeaderSize ? kHeaderSize - filled_ : 0;
}

const SonarHeader& FrameReader::Header() const {
    return header_;
}

std::span<const std::uint8_t> FrameReader::Frame() const {
    if (!complete_) return {};
    return {buffer_.get(), wanted_};
}

void FrameReader::Reset() {
    filled_ = 0;
    wanted_ = kHeaderSize;
    complete_ = false;
    rejected_ = false;
    verdict_ = FrameVerdict::NeedMore;
    header_ = {};
}

}  // namespace tidewell
