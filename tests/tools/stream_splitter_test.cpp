// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/stream_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "support/byte_vectors.h"

namespace tidewell::decode {
namespace {

using test::Bytes;
using test::Concat;

// What the splitter reported, one entry per event: "frame@0:20", "bad marker@20",
// "skipped@20:5", "incomplete frame@40".
std::vector<std::string> Split(const FrameBytes& stream, std::size_t piece) {
    std::vector<std::string> events;
    StreamSplitter splitter([&](const StreamEvent& e) {
        const std::string at = "@" + std::to_string(e.offset);
        switch (e.kind) {
            case StreamEvent::Kind::Frame:
                EXPECT_EQ(e.bytes.size(), e.length);
                // Comparing against the stream at the event's offset proves that offsets count
                // from the start of the whole stream and not from the piece being fed.
                EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(),
                                       stream.begin() + static_cast<std::ptrdiff_t>(e.offset)));
                events.push_back("frame" + at + ":" + std::to_string(e.length));
                break;
            case StreamEvent::Kind::Failure:
                EXPECT_FALSE(e.detail.empty());
                events.push_back(e.error + at);
                break;
            case StreamEvent::Kind::Skipped:
                events.push_back("skipped" + at + ":" + std::to_string(e.length));
                break;
        }
    });
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        // The last piece may be shorter than the others: 20 bytes in pieces of 7 are fed as 7, 7
        // and 6.
        splitter.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    // An incomplete frame can only be known once the input has ended, so the events are returned
    // after this call.
    splitter.Finish();
    return events;
}

// Whole, one byte at a time, split at the header boundary and in odd pieces.
constexpr std::size_t kPieces[] = {1 << 20, 1, 16, 7};

TEST(StreamSplitter, CutsFramesBackToBackWhateverPiecesTheyArriveIn) {
    // The frames are 16, 116, 20 and 114 bytes long, so they must start at 0, 16, 132 and 152.
    const FrameBytes stream = Concat({BuildResetCommand(kTopsideProgram), BuildStatusRequest(),
                                      BuildPingCommand(kHighFrequencySidescan, true),
                                      *BuildNmeaCommand(0, test::kRmcSentence)});
    for (std::size_t piece : kPieces) {
        EXPECT_EQ(Split(stream, piece), (std::vector<std::string>{"frame@0:16", "frame@16:116",
                                                                  "frame@132:20", "frame@152:114"}))
            << piece;
    }
}

TEST(StreamSplitter, TakesTheLargestFrameAndRefusesOneByteMore) {
    // The size bytes 50 C3 00 00 are 0xC350, or 50000; with the 16 header bytes the frame is 50016
    // long.
    FrameBytes largest = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 50 C3 00 00");
    largest.resize(16 + 50000, 0);
    EXPECT_EQ(Split(largest, 4096), std::vector<std::string>{"frame@0:50016"});
    // One more, 50001, is refused from the header alone, with no payload behind it, and the
    // header's 16 bytes are then counted as skipped.
    EXPECT_EQ(Split(Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 51 C3 00 00"), 16),
              (std::vector<std::string>{"oversize@0", "skipped@0:16"}));
}

TEST(StreamSplitter, GoesOnAtTheNextMarkerAfterABadHeader) {
    const FrameBytes ping = BuildPingCommand(kSubBottom, true);
    // Marker bytes swapped, then three bytes of junk, then a good frame.
    const FrameBytes stream = Concat(
        {ping, Bytes("16 01 0B 00 78 00 00 15 00 00 00 00 04 00 00 00"), Bytes("AA 01 BB"), ping});
    for (std::size_t piece : kPieces) {
        EXPECT_EQ(Split(stream, piece), (std::vector<std::string>{"frame@0:20", "bad marker@20",
                                                                  "skipped@20:19", "frame@39:20"}))
            << piece;
    }
    // A size beyond any frame, with the unsigned comparison, and nothing good after it.
    EXPECT_EQ(Split(Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 FF FF FF FF 01"), 3),
              (std::vector<std::string>{"oversize@0", "skipped@0:17"}));
}

TEST(StreamSplitter, ReportsAnIncompleteFrameAtTheEnd) {
    const FrameBytes ping = BuildPingCommand(kSubBottom, true);
    // The cuts fall inside the header, right after it, and one byte short of the full 20.
    for (std::size_t cut : {std::size_t{5}, std::size_t{16}, std::size_t{19}}) {
        const FrameBytes stream = Concat({ping, FrameBytes(ping.begin(), ping.begin() + cut)});
        EXPECT_EQ(Split(stream, 1), (std::vector<std::string>{"frame@0:20", "incomplete frame@20"}))
            << cut;
    }
    EXPECT_TRUE(Split({}, 1).empty());
}

}  // namespace
}  // namespace tidewell::decode
