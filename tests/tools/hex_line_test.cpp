// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/hex_line.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/command_builders.h"
#include "protocol/message_format.h"
#include "support/byte_vectors.h"

namespace tidewell::decode {
namespace {

using test::Bytes;

// Checks ParseHexLine against hand-written lines, against lines that FormatMessageHex makes from
// built commands, and against lines that must be refused. LogLine serves the round trip: it
// formats a frame into a fixed buffer and returns just the text, so a frame given to it needs a
// line that fits in 400 characters. Refusals are matched by their exact error text, while the
// detail only has to be present.
std::string LogLine(const FrameBytes& frame) {
    char text[400];
    // Goes in as the room in the buffer and is read afterwards as the length of the text, so the
    // string is built without relying on a terminator.
    std::size_t length = sizeof text;
    FormatMessageHex(*test::MessageOf(frame), static_cast<std::uint32_t>(frame.size()), text,
                     length);
    return std::string(text, length);
}

// Header numbers stand in the line with their most significant digit first but little-endian in
// the frame: 1601 becomes 01 16 and the size 0000000C becomes 0C 00 00 00. Payload digits keep
// their order, so bc020000 is BC 02 00 00.
TEST(HexLine, ReadsTheLogLinesBackToTheirBytes) {
    const struct {
        const char* line;
        FrameBytes frame;
    } cases[] = {
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000",
         Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00")},
        {"1601-0b-00-0079-00-14-01-00-0000-00000004 | bc020000",
         Bytes("01 16 0B 00 79 00 00 14 01 00 00 00 04 00 00 00 BC 02 00 00")},
        // The reset's line ends in a blank; pasted lines may keep their CR LF.
        {"1601-0b-00-0015-00-ff-00-00-0000-00000000 | ",
         Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00")},
        {"1601-0b-00-0015-00-ff-00-00-0000-00000000 | \r\n",
         Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00")},
        {"1601-0B-00-0081-00-15-00-00-0000-0000000C | 140000000100000000000000\r\n",
         Bytes("01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00 "
               "14 00 00 00 01 00 00 00 00 00 00 00")},
    };
    for (const auto& c : cases) {
        const HexLineResult result = ParseHexLine(c.line);
        EXPECT_EQ(result.error, "") << c.line << ": " << result.detail;
        EXPECT_EQ(result.frame, c.frame) << c.line;
    }
}

TEST(HexLine, EveryLoggedMessageRoundTrips) {
    const FrameBytes frames[] = {
        BuildResetCommand(kLowFrequencySidescan),
        BuildTimeCommand(1700000000),
        BuildPingCommand(kSubBottom, true),
        BuildPowerCommands(kHighFrequencySidescan, 10)[1],
        BuildTriggerCommand(kSubBottom, -1),
        BuildRangeCommand(kLowFrequencySidescan, "-5"),
        BuildCouplingCommand(kSubBottom, 21),
        BuildStartupCommand(kHighFrequencySidescan, 2),
        BuildRecordCommand(false),
        *BuildNmeaCommand(1700000000, test::kRmcSentence),
        *BuildNmeaCommand(1700000000, test::kGgaSentence),
    };
    for (const FrameBytes& frame : frames) {
        const std::string line = LogLine(frame);
        // The line end is added here because a pasted line may carry one; the parser has to trim
        // it before it counts the payload digits.
        const HexLineResult result = ParseHexLine(line + "\r\n");
        EXPECT_EQ(result.error, "") << line;
        EXPECT_EQ(result.frame, frame) << line;
    }
}

// Both header checks come before the payload is compared: the c351 line has no payload at all, yet
// answers "oversize", since 50001 is one above the largest size a frame may have.
TEST(HexLine, ReportsWhatIsWrongWithALine) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"hello", "not a hex log line"},
        {"1601-0b-00-0078-00-15-00-00-0000-0000000", "not a hex log line"},
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 01000000", "not a hex log line"},
        {"1601 0b-00-0078-00-15-00-00-0000-00000004 | 01000000", "not a hex log line"},
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 | 010000zz", "not a hex log line"},
        // The frame checks, as the link applies them: size first, then marker.
        {"0116-0b-00-0078-00-15-00-00-0000-00000004 | 01000000", "bad marker"},
        {"1601-0b-00-0078-00-15-00-00-0000-0000c351 | ", "oversize"},
        {"0116-0b-00-0078-00-15-00-00-0000-ffffffff | ", "oversize"},
        // A line cut short, or with bytes its size does not announce.
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 | 010000", "payload does not match its size"},
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 | 0100000000",
         "payload does not match its size"},
        {"1601-0b-00-0078-00-15-00-00-0000-00000004 | 0100000", "payload does not match its size"},
    };
    for (const auto& c : cases) {
        const HexLineResult result = ParseHexLine(c.line);
        EXPECT_EQ(result.error, c.error) << c.line;
        EXPECT_FALSE(result.detail.empty()) << c.line;
        // A refused line must hand back no bytes, even when its header was read in full before the
        // payload failed.
        EXPECT_TRUE(result.frame.empty()) << c.line;
    }
    EXPECT_TRUE(IsBlankLine(" \t\r\n"));
    EXPECT_FALSE(IsBlankLine(" 1601"));
}

}  // namespace
}  // namespace tidewell::decode
