// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds an arbitrary byte stream through the frame reader twice: whole, and cut
// into pieces whose sizes the fuzzer chooses (the way recv() hands them to the
// link). Both must yield the same accepted frames and the same final verdict;
// every accepted frame is rendered as a status report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/frame_reader.h"
#include "protocol/message_format.h"

namespace {

using tidewell::FrameReader;
using tidewell::FrameVerdict;

// Small enough that a length or boundary fault is reached in seconds; the real
// 50000 is covered by the table tests.
constexpr std::uint32_t kFuzzMaxPayload = 64;

struct Outcome {
    std::vector<std::vector<std::uint8_t>> frames;
    FrameVerdict verdict = FrameVerdict::NeedMore;
    bool inFrame = false;
};

void RenderStatus(std::span<const std::uint8_t> frame) {
    static auto message = std::make_unique<tidewell::SonarMessage>();
    tidewell::LoadMessage(frame, *message);
    char text[tidewell::kStatusTextSize];
    tidewell::FormatSonarStatus(text, *message);
    if (std::strlen(text) >= sizeof text) std::abort();
}

void Accept(FrameReader& reader, Outcome& outcome) {
    std::span<const std::uint8_t> frame = reader.Frame();
    if (frame.size() != tidewell::kHeaderSize + reader.Header().size) std::abort();
    if (reader.Header().size > kFuzzMaxPayload) std::abort();
    outcome.frames.emplace_back(frame.begin(), frame.end());
    RenderStatus(frame);
}

// Records what one step gave; false once the stream has been rejected.
bool Take(FrameVerdict verdict, FrameReader& reader, Outcome& outcome) {
    if (verdict == FrameVerdict::Accepted) {
        Accept(reader, outcome);
        return true;
    }
    outcome.verdict = verdict;
    return verdict == FrameVerdict::NeedMore;
}

Outcome FeedWhole(std::span<const std::uint8_t> stream) {
    FrameReader reader(kFuzzMaxPayload);
    Outcome outcome;
    while (!stream.empty()) {
        std::size_t consumed = 0;
        FrameVerdict verdict = reader.Feed(stream, consumed);
        stream = stream.subspan(consumed);
        if (!Take(verdict, reader, outcome)) return outcome;
    }
    outcome.inFrame = reader.InFrame();
    return outcome;
}

// Pieces as recv() delivers them: into WriteArea(), never more than it offers.
Outcome FeedInPieces(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts) {
    FrameReader reader(kFuzzMaxPayload);
    Outcome outcome;
    std::size_t cut = 0;
    while (!stream.empty()) {
        std::span<std::uint8_t> area = reader.WriteArea();
        if (area.empty()) std::abort();
        std::size_t piece = cuts.empty() ? 1 : 1 + cuts[cut++ % cuts.size()];
        std::size_t n = std::min({piece, area.size(), stream.size()});
        std::memcpy(area.data(), stream.data(), n);
        stream = stream.subspan(n);
        FrameVerdict verdict = reader.Commit(n);
        if (!Take(verdict, reader, outcome)) return outcome;
    }
    outcome.inFrame = reader.InFrame();
    return outcome;
}

}  // namespace

// Input: one byte n, then n bytes of piece sizes, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> input(data, size);
    std::size_t cutCount = std::min<std::size_t>(input[0], input.size() - 1);
    std::span<const std::uint8_t> cuts = input.subspan(1, cutCount);
    std::span<const std::uint8_t> stream = input.subspan(1 + cutCount);

    Outcome whole = FeedWhole(stream);
    Outcome pieces = FeedInPieces(stream, cuts);
    if (whole.frames != pieces.frames || whole.verdict != pieces.verdict ||
        whole.inFrame != pieces.inFrame) {
        std::abort();
    }
    return 0;
}
