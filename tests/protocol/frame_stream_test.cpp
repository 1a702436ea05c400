// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::Concat;

// Checks how FrameStream cuts a byte stream into events and finds its way again after bad bytes.
// Take moves the front of the input span past what it used and returns one event, or nothing once
// the input is used up; Finish then reports what was left at the end. Events turns this into short
// texts such as "frame@0:20", checking along the way that frames, skips and the incomplete end
// follow one another without gap or overlap. The same texts must come out however the stream is
// cut into pieces, so state carried between calls is tested too.
const FrameBytes kPingOn = Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00");
const FrameBytes kResetTopside = Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00");

// A header announcing `size` payload bytes, with the given first two bytes.
FrameBytes Header(std::uint32_t size, std::uint8_t first = 0x01, std::uint8_t second = 0x16) {
    FrameBytes header = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 00 00 00 00");
    header[0] = first, header[1] = second;
    PutWord(header, 12, size);
    return header;
}

// Neighbouring bytes differ by 7, while the marker's 01 and 16 hex differ by 21, so the pattern
// cannot contain a marker that a search might take for a frame. The seed tells payloads of equal
// length apart.
FrameBytes WithPayload(FrameBytes header, std::size_t size, std::uint8_t seed = 3) {
    for (std::size_t i = 0; i < size; ++i) {
        header.push_back(static_cast<std::uint8_t>(i * 7 + seed));
    }
    return header;
}

// A status report as the topside program sends it: 16 + 64 bytes.
FrameBytes Report(std::uint8_t seed) {
    return WithPayload(Header(64), 64, seed);
}

// The range from + count must lie within bytes, as nothing here checks it.
FrameBytes Part(const FrameBytes& bytes, std::size_t from, std::size_t count) {
    return FrameBytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// What the stream reported, one entry per event: "frame@0:20", "bad marker@20",
// "skipped@20:19", "incomplete@40:5". Every event's bytes are checked against
// the stream, and the frames, skips and incomplete end must cover it exactly.
std::vector<std::string> Events(const FrameBytes& stream, const std::vector<std::size_t>& cuts) {
    FrameStream frames;
    std::vector<std::string> events;
    std::uint64_t covered = 0;
    auto note = [&](const FrameEvent& e) {
        const std::string at = "@" + std::to_string(e.offset);
        // A skip's bytes are not required, as its case below checks no size. Those that are given
        // must equal the stream at the event's offset.
        if (!e.bytes.empty()) {
            EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(),
                                   stream.begin() + static_cast<std::ptrdiff_t>(e.offset)));
        }
        switch (e.kind) {
            case FrameEvent::Kind::Frame:
                EXPECT_EQ(e.bytes.size(), e.length);
                EXPECT_EQ(e.length, kHeaderSize + e.header.size);
                events.push_back("frame" + at + ":" + std::to_string(e.length));
                break;
            case FrameEvent::Kind::BadHeader:
                EXPECT_EQ(e.bytes.size(), kHeaderSize);
                EXPECT_EQ(CheckHeader(e.header), e.verdict);
                events.push_back(VerdictName(e.verdict) + at);
                // A bad header does not advance covered, because the skip starts at the same
                // offset and may be shorter: one stray byte before a report gives "bad marker@0"
                // and then "skipped@0:1".
                return;  // its bytes are covered by the skip that follows
            case FrameEvent::Kind::Skipped:
                events.push_back("skipped" + at + ":" + std::to_string(e.length));
                break;
            case FrameEvent::Kind::Incomplete:
                EXPECT_EQ(e.bytes.size(), e.length);
                events.push_back("incomplete" + at + ":" + std::to_string(e.length));
                break;
        }
        // Each event must begin where the one before ended, so a byte lost or reported twice fails
        // here.
        EXPECT_EQ(e.offset, covered) << events.back();
        covered = e.offset + e.length;
    };
    std::size_t from = 0;
    // One pass more than there are cuts: the last piece runs to the end of the stream. With no
    // cuts the whole stream is one piece. Cuts must be in rising order and within the stream.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        std::span<const std::uint8_t> input = std::span(stream).subspan(from, to - from);
        // At most a bad header and a skip for each byte, and a frame.
        for (std::size_t guard = 0; guard <= 2 * stream.size() + 1; ++guard) {
            const std::optional<FrameEvent> event = frames.Take(input);
            if (!event) {
                // Take may return nothing only when it has used the whole piece; otherwise bytes
                // would be lost when the next piece begins.
                EXPECT_TRUE(input.empty());
                break;
            }
            // The event is checked before the next Take, since its bytes are a view and not a copy
            // of their own.
            note(*event);
        }
        from = to;
    }
    EXPECT_EQ(frames.Taken(), stream.size());
    if (const std::optional<FrameEvent> end = frames.Finish()) note(*end);
    // A second Finish has nothing left to report, so the end is not counted twice.
    EXPECT_FALSE(frames.Finish());
    EXPECT_EQ(covered, stream.size());
    return events;
}

struct StreamCase {
    const char* name;
    FrameBytes stream;
    std::vector<std::string> events;
};

// The expected sizes follow from the bytes. Before a report, the stray EE shifts the size bytes to
// 00 40 00 00, or 16384, which is allowed, so the marker fails. After AA 01 BB they become 00 00
// 00 04, or 67108864, so the size fails first. EE inside the ping's header gives 00 04 00 00, or
// 1024, and the frame waits until the end with 41 bytes. In the case ending in 02 03 01, the final
// 01 might start a marker, so the skip of 16 + 3 bytes can be settled only by Finish.
const std::vector<StreamCase>& Cases() {
    static const std::vector<StreamCase> cases = {
        {"clean frames back to back, one with no payload",
         Concat({kResetTopside, BuildStatusRequest(), kPingOn,
                 *BuildNmeaCommand(0, test::kRmcSentence)}),
         {"frame@0:16", "frame@16:116", "frame@132:20", "frame@152:114"}},
        {"nothing at all", {}, {}},
        {"one stray byte, then three reports: the first report's marker lies inside the bad "
         "header",
         Concat({Bytes("EE"), Report(1), Report(2), Report(3)}),
         {"bad marker@0", "skipped@0:1", "frame@1:80", "frame@81:80", "frame@161:80"}},
        {"a stray marker's first byte before a frame",
         Concat({Bytes("01"), kPingOn}),
         {"bad marker@0", "skipped@0:1", "frame@1:20"}},
        {"stray bytes between frames, one of them a marker's first byte; the next frame's "
         "size bytes make the size the first check to fail",
         Concat({kPingOn, Bytes("AA 01 BB"), kPingOn}),
         {"frame@0:20", "oversize@20", "skipped@20:3", "frame@23:20"}},
        {"a stray byte inside a payload: the frame takes it, and its last byte is passed over",
         Concat({Part(kPingOn, 0, 17), Bytes("EE"), Part(kPingOn, 17, 3), kPingOn}),
         {"frame@0:20", "bad marker@20", "skipped@20:1", "frame@21:20"}},
        {"a stray byte inside a header that still passes the checks: a frame of 1024 bytes "
         "takes in what follows",
         Concat({Part(kPingOn, 0, 6), Bytes("EE"), Part(kPingOn, 6, 14), kPingOn}),
         {"incomplete@0:41"}},
        {"a bad header, then three junk bytes and a good frame, in one chunk",
         Concat({kPingOn, Header(4, 0x16, 0x01), Bytes("AA 01 BB"), kPingOn}),
         {"frame@0:20", "bad marker@20", "skipped@20:19", "frame@39:20"}},
        {"a size one beyond the maximum, then a frame",
         Concat({Header(kMaxPayloadSize + 1), kPingOn}),
         {"oversize@0", "skipped@0:16", "frame@16:20"}},
        {"a size of all ones is compared unsigned, and before the marker",
         Concat({Header(0xFFFFFFFF, 0x16, 0x01), kResetTopside}),
         {"oversize@0", "skipped@0:16", "frame@16:16"}},
        {"a bad header and nothing good after it but a marker's first byte",
         Concat({Header(4, 0x16, 0x01), Bytes("02 03 01")}),
         {"bad marker@0", "skipped@0:19"}},
        {"two bad headers in a row",
         Concat({Header(4, 0x16, 0x01), Header(kMaxPayloadSize + 7), kPingOn}),
         {"bad marker@0", "skipped@0:16", "oversize@16", "skipped@16:16", "frame@32:20"}},
        {"the stream ends inside a header",
         Concat({kPingOn, Part(kPingOn, 0, 5)}),
         {"frame@0:20", "incomplete@20:5"}},
        {"the stream ends inside a payload",
         Concat({kPingOn, Part(kPingOn, 0, 19)}),
         {"frame@0:20", "incomplete@20:19"}},
    };
    return cases;
}

TEST(FrameStream, EveryStreamGivesItsEventsWhateverPiecesItComesIn) {
    for (const StreamCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Events(c.stream, {}), c.events) << "whole";
        // Cutting at 1, 2 and so on up to the last byte gives pieces of one byte each.
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < c.stream.size(); ++at) everyByte.push_back(at);
        EXPECT_EQ(Events(c.stream, everyByte), c.events) << "byte by byte";
        // A single cut is tried at each position, so the break falls once inside each header,
        // payload and run of stray bytes, and once on each boundary between them.
        for (std::size_t at = 1; at < c.stream.size(); ++at) {
            EXPECT_EQ(Events(c.stream, {at}), c.events) << "split at " << at;
        }
    }
}

TEST(FrameStream, TakesTheLargestFrameAndHandsOutFramesWhereTheyLie) {
    const FrameBytes largest = WithPayload(Header(kMaxPayloadSize), kMaxPayloadSize);
    // The cuts fall at the end of the header, inside the header and twice in the payload, and just
    // before the last byte. The frame is 16 + 50000 bytes each way.
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{}, {16}, {10, 20000, 40016}, {50015}}) {
        EXPECT_EQ(Events(largest, cuts), std::vector<std::string>{"frame@0:50016"});
    }

    // A frame that lies whole in the bytes given is not copied.
    FrameStream frames;
    const FrameBytes stream = Concat({kPingOn, kResetTopside});
    std::span<const std::uint8_t> input(stream);
    const std::optional<FrameEvent> first = frames.Take(input);
    ASSERT_TRUE(first);
    // Equal addresses show that the event points into the caller's bytes, so those must outlive
    // it.
    EXPECT_EQ(first->bytes.data(), stream.data());
    EXPECT_EQ(first->header.messageType, kPingType);
    EXPECT_EQ(input.size(), 16u);
    EXPECT_EQ(frames.Take(input)->header.subsystem, kTopsideProgram);
    // Both frames lay whole in the input, so the stream has needed no room of its own.
    EXPECT_EQ(frames.Capacity(), 0u);
}

TEST(FrameStream, HoldsOnlyTheBytesThatCame) {
    FrameStream frames;
    const FrameBytes stream = Concat({Header(kMaxPayloadSize), FrameBytes(100, 0x11)});
    std::span<const std::uint8_t> input = std::span(stream).first(1);
    // One byte is not enough for any event, but it must be kept, as the next call continues from
    // it.
    EXPECT_FALSE(frames.Take(input));
    EXPECT_EQ(frames.BytesHeld(), 1u);
    EXPECT_LE(frames.Capacity(), 16u);
    EXPECT_TRUE(frames.InFrame());
    EXPECT_EQ(frames.HeaderBytesHeld(), 1u);
    // Until the header is complete only its own missing bytes can be counted; the payload size is
    // not known yet.
    EXPECT_EQ(frames.Wanted(), 15u);

    // A header announcing the largest payload costs what has come of it.
    input = std::span(stream).subspan(1);
    EXPECT_FALSE(frames.Take(input));
    EXPECT_EQ(frames.BytesHeld(), 116u);
    // The room may be at most twice what has arrived, 232 bytes, although the header promises
    // 50000.
    EXPECT_LE(frames.Capacity(), 2 * 116u);
    EXPECT_EQ(frames.HeaderBytesHeld(), 16u);
    // With the header in, the count turns to the payload: 100 of 50000 bytes have come, so 49900
    // are wanted.
    EXPECT_EQ(frames.Wanted(), kMaxPayloadSize - 100);

    // Once a large frame has been taken, its room is given back.
    const FrameBytes rest(kMaxPayloadSize - 100, 0x22);
    input = rest;
    ASSERT_TRUE(frames.Take(input));
    // The input is empty by now, so this call yields no event. The checks on held bytes and room
    // come after it, not straight after the frame was handed out.
    EXPECT_FALSE(frames.Take(input));
    EXPECT_EQ(frames.BytesHeld(), 0u);
    EXPECT_LE(frames.Capacity(), 1024u);

    // Reset drops a partial frame; the next one starts afresh.
    input = std::span(kPingOn).first(18);
    EXPECT_FALSE(frames.Take(input));
    // The partial frame has its header and two of four payload bytes. Without the reset, the next
    // frame's first two bytes would be taken as the rest of it.
    frames.Reset();
    EXPECT_FALSE(frames.InFrame());
    input = kResetTopside;
    EXPECT_EQ(frames.Take(input)->length, 16u);
}

TEST(FrameStream, SmallMaximumKeepsItsBoundary) {
    FrameStream frames(8);
    EXPECT_EQ(frames.MaxPayload(), 8u);
    const FrameBytes stream = Concat({WithPayload(Header(8), 8), Header(9)});
    std::span<const std::uint8_t> input(stream);
    // Eight payload bytes are allowed and give 24 in all. The header announcing 9 follows directly
    // and is reported as oversize.
    EXPECT_EQ(frames.Take(input)->length, 24u);
    EXPECT_EQ(frames.Take(input)->verdict, FrameVerdict::Oversize);
}

// These texts are also the start of the entries Events writes for bad headers, so changing one
// means changing the expected lists as well.
TEST(FrameStream, VerdictsHaveNames) {
    EXPECT_STREQ(VerdictName(FrameVerdict::Accepted), "accepted");
    EXPECT_STREQ(VerdictName(FrameVerdict::Oversize), "oversize");
    EXPECT_STREQ(VerdictName(FrameVerdict::BadMarker), "bad marker");
}

}  // namespace
}  // namespace tidewell
