// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_stream.h"

#include <algorithm>

namespace tidewell {

namespace {

// The marker's low byte comes first in the stream, so a search has to look for this one before
// kMarkerSecond.
constexpr std::uint8_t kMarkerFirst = kSonarMarker & 0xFF;
constexpr std::uint8_t kMarkerSecond = kSonarMarker >> 8;

// An emptied buffer keeps this much room for the next unfinished frame; more
// is given back, so a conversation gone quiet after a large frame holds little.
constexpr std::size_t kKeptCapacity = 1024;

}  // namespace

const char* VerdictName(FrameVerdict verdict) {
    switch (verdict) {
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
    if (header.size > maxPayload) return FrameVerdict::Oversize;
    if (header.marker != kSonarMarker) return FrameVerdict::BadMarker;
    return FrameVerdict::Accepted;
}

// An event's bytes may point into held_, so the bytes just reported cannot be dropped when the
// event is returned. Take and Finish do it here on their next call, which ends the life of that
// view.
void FrameStream::ClearLeftover() {
    switch (leftover_) {
        case Leftover::None:
            return;
        case Leftover::All:
            held_.clear();
            Release();
            break;
        case Leftover::BadHeaderStart:
            // The rest of the bad header may hold the next marker.
            held_.erase(held_.begin());
            break;
    }
    leftover_ = Leftover::None;
}

void FrameStream::Release() {
    // Clearing a vector keeps its memory; swapping it with a fresh one gives the memory back.
    if (held_.empty() && held_.capacity() > kKeptCapacity) std::vector<std::uint8_t>().swap(held_);
}

void FrameStream::Hold(std::span<const std::uint8_t>& input, std::size_t upTo) {
    // Here upTo must not be below what is already held, or the unsigned subtraction would wrap.
    const std::size_t n = std::min(upTo - held_.size(), input.size());
    held_.insert(held_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    input = input.subspan(n);
    // taken_ counts every byte taken from the input, so the first held byte lies at taken_ -
    // held_.size() in the stream.
    taken_ += n;
}

FrameEvent FrameStream::SkippedTo(std::uint64_t marker) {
    skipping_ = false;
    FrameEvent event;
    event.kind = FrameEvent::Kind::Skipped;
    event.offset = skipFrom_;
    event.length = marker - skipFrom_;
    return event;
}

std::optional<FrameEvent> FrameStream::Search(std::span<const std::uint8_t>& input) {
    // First the held bytes (the rest of a bad header, or a last byte that may
    // be a marker's first half), then the input.
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i] != kMarkerFirst) continue;
        const bool last = i + 1 == held_.size();
        if (last && input.empty()) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(i));
            return std::nullopt;
        }
        // The last held byte is paired with the first input byte, which finds a marker split
        // across two calls.
        if ((last ? input[0] : held_[i + 1]) != kMarkerSecond) continue;
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(i));
        return SkippedTo(taken_ - held_.size());
    }
    held_.clear();
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != kMarkerFirst) continue;
        if (i + 1 == input.size()) {
            // This byte may be half a marker, so it is kept until the next input shows what
            // follows it.
            held_.push_back(kMarkerFirst);
            break;
        }
        if (input[i + 1] != kMarkerSecond) continue;
        taken_ += i;
        input = input.subspan(i);
        return SkippedTo(taken_);
    }
    taken_ += input.size();
    input = {};
    return std::nullopt;
}

FrameEvent FrameStream::Judge(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                              const SonarHeader& header, FrameVerdict verdict) {
    FrameEvent event;
    event.offset = offset;
    event.header = header;
    event.verdict = verdict;
    if (verdict != FrameVerdict::Accepted) {
        event.kind = FrameEvent::Kind::BadHeader;
        event.bytes = bytes.first(kHeaderSize);
        // From here Take searches for a marker instead of reading headers. If the bad header began
        // at 100 and the next marker is at 107, the Skipped event has offset 100 and length 7.
        skipping_ = true;
        skipFrom_ = offset;
    } else {
        event.kind = FrameEvent::Kind::Frame;
        event.bytes = bytes.first(kHeaderSize + header.size);
    }
    event.length = event.bytes.size();
    return event;
}

// Returns at most one event a call and moves input past the bytes it used. An empty result means
// the input is used up, so callers repeat the call until they get one.
std::optional<FrameEvent> FrameStream::Take(std::span<const std::uint8_t>& input) {
    ClearLeftover();
    if (skipping_) {
        std::optional<FrameEvent> skipped = Search(input);
        if (!skipped) return std::nullopt;
        // The marker found may begin a frame that is already whole: it is
        // reported by the next call, one event a call.
        return skipped;
    }
    if (held_.empty() && input.size() >= kHeaderSize) {
        // The frame starts in the caller's bytes: if it is whole there, or
        // its header is bad, nothing is copied.
        const SonarHeader header = ReadHeader(input.first(kHeaderSize));
        const FrameVerdict verdict = CheckHeader(header, maxPayload_);
        const std::size_t length = kHeaderSize + std::size_t{header.size};
        if (verdict != FrameVerdict::Accepted || input.size() >= length) {
            const FrameEvent event = Judge(input, taken_, header, verdict);
            // A bad header uses up one byte only. The search can then find a marker inside that
            // header, but not the one it started with, which would be refused again without end.
            const std::size_t used = verdict == FrameVerdict::Accepted ? length : 1;
            input = input.subspan(used);
            taken_ += used;
            return event;
        }
    }
    if (held_.size() < kHeaderSize) {
        Hold(input, kHeaderSize);
        if (held_.size() < kHeaderSize) return std::nullopt;
    }
    // The header is read again from the held bytes on each call, so a frame arriving in many
    // pieces needs no other record of its length.
    const SonarHeader header = ReadHeader(held_);
    const FrameVerdict verdict = CheckHeader(header, maxPayload_);
    if (verdict == FrameVerdict::Accepted) {
        Hold(input, kHeaderSize + std::size_t{header.size});
        if (held_.size() < kHeaderSize + header.size) return std::nullopt;
    }
    leftover_ = verdict == FrameVerdict::Accepted ? Leftover::All : Leftover::BadHeaderStart;
    return Judge(held_, taken_ - held_.size(), header, verdict);
}

std::optional<FrameEvent> FrameStream::Finish() {
    ClearLeftover();
    std::optional<FrameEvent> event;
    if (skipping_) {
        // Everything up to the end counts as skipped, including a held byte that might have begun
        // a marker.
        event = SkippedTo(taken_);
        held_.clear();
        Release();
    } else if (!held_.empty()) {
        event.emplace();
        event->kind = FrameEvent::Kind::Incomplete;
        event->offset = taken_ - held_.size();
        event->length = held_.size();
        event->bytes = held_;
        // With fewer than 16 bytes the event keeps its default header.
        if (held_.size() >= kHeaderSize) event->header = ReadHeader(held_);
        leftover_ = Leftover::All;
    }
    return event;
}

// taken_ is not set back, so later offsets go on counting from the first byte ever given.
void FrameStream::Reset() {
    leftover_ = Leftover::None;
    skipping_ = false;
    held_.clear();
    Release();
}

std::size_t FrameStream::Wanted() const {
    // While searching, the length of what follows is unknown, so any single byte is of use.
    if (skipping_) return 1;
    const std::size_t held = HeldNow();
    if (held < kHeaderSize) return kHeaderSize - held;
    // With size 100 and 20 bytes held, 96 are still wanted.
    return kHeaderSize + ReadWord(held_, offsetof(SonarHeader, size)) - held;
}

}  // namespace tidewell
