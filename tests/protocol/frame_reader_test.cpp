// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "protocol/command_builders.h"
#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::Concat;

// Drives FrameReader, which gathers a byte stream into frames, through both of its ways in: Feed
// is handed bytes and reports how many it used, while WriteArea and Commit let the caller write
// into the reader's own room and then say how much came. Reading goes in two stages, a 16-byte
// header that is judged once complete and then the payload it announced. An accepted frame can be
// read through Frame until the next one is begun, so ReadAll copies it at once. A rejected header
// blocks the reader until Reset.
const FrameBytes kPingOn = Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00");
// Size 0 makes this a whole frame in 16 bytes: it is complete with its header and has no payload
// stage.
const FrameBytes kResetTopside = Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00");

// A header announcing `size` payload bytes, with the given first two bytes and version.
FrameBytes Header(std::uint32_t size, std::uint8_t first = 0x01, std::uint8_t second = 0x16,
                  std::uint8_t version = 0x0B) {
    FrameBytes header = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 00 00 00 00");
    header[0] = first, header[1] = second, header[2] = version;
    // The size is only announced, in bytes 12 to 15. Header(50000) is still 16 bytes long, and a
    // caller that wants the payload adds it with WithPayload.
    PutWord(header, 12, size);
    return header;
}

// The bytes run 3, 10, 17 and so on, wrapping at 256: index 37 gives 262, stored as 6. The pattern
// repeats only after 256 bytes, so a lost or shifted byte shows up in a comparison. The size must
// match the header's for a valid frame.
FrameBytes WithPayload(FrameBytes header, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) header.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return header;
}

// Reads a stream to its end, one step at a time as `step` delivers it; every
// step must end in NeedMore or Accepted.
using Step = std::function<FrameVerdict(FrameReader&, std::span<const std::uint8_t>, std::size_t&)>;

std::vector<FrameBytes> ReadAll(const FrameBytes& stream, const Step& step) {
    FrameReader reader;
    std::vector<FrameBytes> frames;
    std::size_t at = 0;
    // EXPECT_GT below does not stop the loop, so a step that uses no bytes would spin forever
    // without the guard. Reading byte by byte takes one step per byte, well under ten.
    for (std::size_t guard = 0; at < stream.size() && guard < 10 * stream.size(); ++guard) {
        std::size_t used = 0;
        FrameVerdict verdict = step(reader, std::span(stream).subspan(at), used);
        EXPECT_GT(used, 0u);
        at += used;
        if (verdict == FrameVerdict::Accepted) {
            // The bytes are copied before the next step, because starting another frame empties
            // Frame().
            frames.emplace_back(reader.Frame().begin(), reader.Frame().end());
        } else {
            EXPECT_EQ(verdict, FrameVerdict::NeedMore) << VerdictName(verdict);
        }
    }
    // The streams given here end on a frame boundary, so a reader still inside a frame has
    // miscounted somewhere.
    EXPECT_FALSE(reader.InFrame());
    return frames;
}

FrameVerdict FeedAll(FrameReader& reader, std::span<const std::uint8_t> rest, std::size_t& used) {
    return reader.Feed(rest, used);
}

FrameVerdict FeedOneByte(FrameReader& reader, std::span<const std::uint8_t> rest,
                         std::size_t& used) {
    // Taking the first byte needs a non-empty rest, which the loop in ReadAll guarantees by
    // stopping at the end of the stream.
    return reader.Feed(rest.first(1), used);
}

// The link's way: read into WriteArea() exactly what the frame still needs,
// so every frame is split at its header boundary.
FrameVerdict ReadIntoWriteArea(FrameReader& reader, std::span<const std::uint8_t> rest,
                               std::size_t& used) {
    // The area is asked for anew at each step, since its size changes with the stage: up to 16
    // bytes for a header, then the payload's length.
    std::span<std::uint8_t> area = reader.WriteArea();
    used = std::min(area.size(), rest.size());
    std::memcpy(area.data(), rest.data(), used);
    // The bytes must be in place before Commit, which judges them and moves the reader on.
    return reader.Commit(used);
}

FrameVerdict ReadSevenAtMost(FrameReader& reader, std::span<const std::uint8_t> rest,
                             std::size_t& used) {
    std::span<std::uint8_t> area = reader.WriteArea();
    // Seven does not divide 16, so a header arrives as 7, 7 and 2 bytes. The area still limits the
    // last piece, and no read runs on into the payload.
    used = std::min({area.size(), rest.size(), std::size_t{7}});
    std::memcpy(area.data(), rest.data(), used);
    return reader.Commit(used);
}

// The list mixes frames without payload, short ones and one of the largest size. A header-only
// frame follows the largest, so anything left over from the long payload would spoil it. Comparing
// with the sent list checks content, order and number together.
TEST(FrameReader, EveryWayOfDeliveringAStreamGivesTheSameFrames) {
    const std::vector<FrameBytes> sent = {
        kPingOn,
        kResetTopside,
        BuildStatusRequest(),
        *BuildNmeaCommand(1700000000, test::kRmcSentence),
        WithPayload(Header(kMaxPayloadSize), kMaxPayloadSize),
        kResetTopside,
        BuildCouplingCommand(kHighFrequencySidescan, kLowFrequencySidescan),
    };
    FrameBytes stream;
    for (const FrameBytes& frame : sent) stream.insert(stream.end(), frame.begin(), frame.end());

    EXPECT_EQ(ReadAll(stream, FeedAll), sent);
    EXPECT_EQ(ReadAll(stream, FeedOneByte), sent);
    EXPECT_EQ(ReadAll(stream, ReadIntoWriteArea), sent);
    EXPECT_EQ(ReadAll(stream, ReadSevenAtMost), sent);
}

TEST(FrameReader, FeedStopsAtTheEndOfEachFrame) {
    FrameReader reader;
    const FrameBytes stream = Concat({kPingOn, kResetTopside, kPingOn});
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed(stream, used), FrameVerdict::Accepted);
    // Feed was offered 52 bytes but used 20, the first frame alone. The caller has to pass the
    // rest again, starting at the used count.
    EXPECT_EQ(used, 20u);
    EXPECT_EQ(FrameBytes(reader.Frame().begin(), reader.Frame().end()), kPingOn);
    EXPECT_EQ(reader.Header().messageType, kPingType);

    ASSERT_EQ(reader.Feed(std::span(stream).subspan(20), used), FrameVerdict::Accepted);
    EXPECT_EQ(used, 16u);
    EXPECT_EQ(reader.Header().subsystem, kTopsideProgram);

    // Ten bytes are part of the third frame's header. They are taken in full, and the reader stays
    // inside the frame.
    ASSERT_EQ(reader.Feed(std::span(stream).subspan(36, 10), used), FrameVerdict::NeedMore);
    EXPECT_EQ(used, 10u);
    EXPECT_TRUE(reader.InFrame());
}

TEST(FrameReader, WriteAreaAsksForTheRestOfTheCurrentStage) {
    FrameReader reader;
    const FrameBytes frame = BuildStatusRequest();  // 16 + 100
    EXPECT_EQ(reader.WriteArea().size(), 16u);
    EXPECT_EQ(reader.HeaderBytesMissing(), 16u);
    EXPECT_FALSE(reader.InFrame());

    std::memcpy(reader.WriteArea().data(), frame.data(), 5);
    EXPECT_EQ(reader.Commit(5), FrameVerdict::NeedMore);
    EXPECT_TRUE(reader.InFrame());
    // Five of the header's 16 bytes are in, so 11 are left.
    EXPECT_EQ(reader.WriteArea().size(), 11u);
    EXPECT_EQ(reader.HeaderBytesMissing(), 11u);

    std::memcpy(reader.WriteArea().data(), frame.data() + 5, 11);
    EXPECT_EQ(reader.Commit(11), FrameVerdict::NeedMore);
    // The sixteenth byte completes the header, and the area now follows the size it announced,
    // here 100.
    EXPECT_EQ(reader.WriteArea().size(), 100u);
    EXPECT_EQ(reader.HeaderBytesMissing(), 0u);

    std::memcpy(reader.WriteArea().data(), frame.data() + 16, 100);
    EXPECT_EQ(reader.Commit(100), FrameVerdict::Accepted);
    EXPECT_EQ(reader.Frame().size(), 116u);
    // On acceptance the reader already counts as between frames and misses a full header again,
    // although Frame() still holds the 116 bytes.
    EXPECT_FALSE(reader.InFrame());
    EXPECT_EQ(reader.HeaderBytesMissing(), 16u);

    // The next call starts a new frame by itself.
    EXPECT_EQ(reader.WriteArea().size(), 16u);
    // Asking for the write area has begun a new frame, so the accepted one is gone. Read Frame()
    // before calling WriteArea again.
    EXPECT_TRUE(reader.Frame().empty());
}

struct HeaderCase {
    const char* name;
    FrameBytes header;
    FrameVerdict verdict;
};

class FrameReaderHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(FrameReaderHeader, IsJudgedAsSoonAsItsSixteenBytesAreIn) {
    const HeaderCase& c = GetParam();
    FrameReader reader;
    std::size_t used = 0;
    // The 64 bytes behind the header would be swallowed by a reader that judged too late.
    const FrameBytes stream = Concat({c.header, FrameBytes(64, 0x11)});
    const FrameVerdict verdict = reader.Feed(stream, used);
    EXPECT_EQ(verdict, c.verdict) << VerdictName(verdict);
    if (c.verdict != FrameVerdict::NeedMore) {
        // Rejected headers and a complete frame of size 0 both stop at byte 16. The waiting case
        // is left out because it goes on into the filler.
        EXPECT_EQ(used, 16u);
    }
    // CheckHeader sees the header alone and has no payload to wait for, so where the reader needs
    // more it answers Accepted.
    EXPECT_EQ(CheckHeader(ReadHeader(c.header)),
              c.verdict == FrameVerdict::NeedMore ? FrameVerdict::Accepted : c.verdict);
}

// The size limit is inclusive: 50000 passes and 50001 does not. Read as signed, 0xFFFFFFFF would
// be -1 and slip under the limit. With both size and marker wrong, the size is reported, so the
// order of the two checks is fixed here. A version byte of 0C is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReaderHeader,
    testing::Values(
        HeaderCase{"SizeZeroCompleteWithHeader", Header(0), FrameVerdict::Accepted},
        HeaderCase{"OtherVersion", Header(0, 0x01, 0x16, 0x0C), FrameVerdict::Accepted},
        HeaderCase{"SizeAtMaximumWaitsForPayload", Header(50000), FrameVerdict::NeedMore},
        HeaderCase{"SizeOneAboveMaximum", Header(50001), FrameVerdict::Oversize},
        HeaderCase{"SizeAllOnesIsUnsigned", Header(0xFFFFFFFF), FrameVerdict::Oversize},
        HeaderCase{"MarkerBytesSwapped", Header(4, 0x16, 0x01), FrameVerdict::BadMarker},
        HeaderCase{"SizeCheckedBeforeMarker", Header(50001, 0x16, 0x01), FrameVerdict::Oversize}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(FrameReader, LargestFrameFillsTheWholePayloadArea) {
    FrameReader reader;
    const FrameBytes frame = WithPayload(Header(kMaxPayloadSize), kMaxPayloadSize);
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed(frame, used), FrameVerdict::Accepted);
    EXPECT_EQ(used, frame.size());
    auto message = test::MessageOf(FrameBytes(reader.Frame().begin(), reader.Frame().end()));
    // The last payload byte must land at index 49999, so a payload area one byte short, or a copy
    // that stops early, is noticed.
    EXPECT_EQ(message->payload[kMaxPayloadSize - 1], frame.back());
}

TEST(FrameReader, ARejectionHoldsUntilReset) {
    FrameReader reader;
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed(Header(4, 0x16, 0x01), used), FrameVerdict::BadMarker);

    // A good frame does not clear the rejection: nothing is used, the write area is empty, and
    // Commit repeats the same verdict.
    EXPECT_EQ(reader.Feed(kPingOn, used), FrameVerdict::BadMarker);
    EXPECT_EQ(used, 0u);
    EXPECT_TRUE(reader.WriteArea().empty());
    EXPECT_EQ(reader.Commit(1), FrameVerdict::BadMarker);
    EXPECT_TRUE(reader.Frame().empty());

    reader.Reset();
    ASSERT_EQ(reader.Feed(kPingOn, used), FrameVerdict::Accepted);
    EXPECT_EQ(FrameBytes(reader.Frame().begin(), reader.Frame().end()), kPingOn);
}

TEST(FrameReader, ResetDropsAPartialFrame) {
    FrameReader reader;
    std::size_t used = 0;
    // Eighteen bytes are the header and two of four payload bytes. Without the reset, the next two
    // bytes fed would complete this frame instead of starting a new one.
    ASSERT_EQ(reader.Feed(std::span(kPingOn).first(18), used), FrameVerdict::NeedMore);
    reader.Reset();
    EXPECT_FALSE(reader.InFrame());
    ASSERT_EQ(reader.Feed(kResetTopside, used), FrameVerdict::Accepted);
    EXPECT_EQ(reader.Frame().size(), 16u);
}

TEST(FrameReader, SmallMaximumKeepsItsBoundary) {
    FrameReader reader(8);
    EXPECT_EQ(reader.MaxPayload(), 8u);
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed(WithPayload(Header(8), 8), used), FrameVerdict::Accepted);
    EXPECT_EQ(reader.Frame().size(), 24u);
    // No reset is needed after an accepted frame. The header alone is enough here, since 9 is
    // already over the limit of 8.
    EXPECT_EQ(reader.Feed(Header(9), used), FrameVerdict::Oversize);
}

TEST(FrameReader, VerdictsHaveNames) {
    EXPECT_STREQ(VerdictName(FrameVerdict::NeedMore), "need more");
    EXPECT_STREQ(VerdictName(FrameVerdict::Accepted), "accepted");
    EXPECT_STREQ(VerdictName(FrameVerdict::Oversize), "oversize");
    EXPECT_STREQ(VerdictName(FrameVerdict::BadMarker), "bad marker");
}

}  // namespace
}  // namespace tidewell
