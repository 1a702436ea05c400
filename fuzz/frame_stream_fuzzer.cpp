// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds an arbitrary byte stream through the frame stream twice: whole, and cut
// into pieces whose sizes the fuzzer chooses (the way recv() hands them over).
// Both must give the same events, the frames, skips and incomplete end must
// cover the stream exactly, in order, and no more than a frame's bytes may be
// held; every frame is rendered as a status report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "protocol/frame_stream.h"
#include "protocol/message_format.h"

namespace {

using tidewell::FrameEvent;
using tidewell::FrameStream;

// Small enough that a length or boundary fault is reached in seconds; the real
// 50000 is covered by the table tests.
constexpr std::uint32_t kFuzzMaxPayload = 64;

void Check(bool holds) {
    if (!holds) std::abort();
}

void RenderStatus(std::span<const std::uint8_t> frame) {
    static auto message = std::make_unique<tidewell::SonarMessage>();
    tidewell::LoadMessage(frame, *message);
    char text[tidewell::kStatusTextSize];
    tidewell::FormatSonarStatus(text, *message);
    Check(std::strlen(text) < sizeof text);
}

using Event = std::tuple<FrameEvent::Kind, std::uint64_t, std::uint64_t, std::vector<std::uint8_t>>;

struct Outcome {
    std::vector<Event> events;
    std::uint64_t covered = 0;

    void Note(const FrameEvent& e, std::span<const std::uint8_t> stream) {
        Check(e.offset + e.bytes.size() <= stream.size());
        Check(std::equal(e.bytes.begin(), e.bytes.end(),
                         stream.begin() + static_cast<std::ptrdiff_t>(e.offset)));
        if (e.kind == FrameEvent::Kind::Frame) {
            Check(e.bytes.size() == tidewell::kHeaderSize + e.header.size);
            Check(e.header.size <= kFuzzMaxPayload);
            RenderStatus(e.bytes);
        }
        if (e.kind != FrameEvent::Kind::BadHeader) {
            Check(e.offset == covered);
            covered = e.offset + e.length;
        }
        events.emplace_back(e.kind, e.offset, e.length,
                            std::vector<std::uint8_t>(e.bytes.begin(), e.bytes.end()));
    }
};

Outcome Feed(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts) {
    FrameStream frames(kFuzzMaxPayload);
    Outcome outcome;
    std::size_t cut = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t piece = cuts.empty() ? stream.size() : 1 + cuts[cut++ % cuts.size()];
        std::span<const std::uint8_t> input =
            stream.subspan(at, std::min(piece, stream.size() - at));
        at += input.size();
        while (const std::optional<FrameEvent> event = frames.Take(input)) {
            outcome.Note(*event, stream);
        }
        Check(input.empty());
        Check(frames.BytesHeld() <= tidewell::kHeaderSize + kFuzzMaxPayload);
    }
    Check(frames.Taken() == stream.size());
    if (const std::optional<FrameEvent> end = frames.Finish()) outcome.Note(*end, stream);
    Check(outcome.covered == stream.size());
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

    // Without sizes of its own, the stream goes byte by byte.
    static constexpr std::uint8_t kOneByte[] = {0};
    if (cuts.empty()) cuts = kOneByte;

    const Outcome whole = Feed(stream, {});
    const Outcome pieces = Feed(stream, cuts);
    Check(whole.events == pieces.events);
    return 0;
}
