// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/message_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::MessageOf;

// Pins down the exact text made from sonar messages: the one-line hex dump written by
// FormatMessageHex and the status text written by FormatSonarStatus. Frames are spelled out as hex
// or built by the command builders, turned into records by MessageOf, and formatted through the
// helpers HexLine and Status, which return the result as a string. Both helpers fill their buffer
// with '#' first, so that HexLine can see a character written where none belongs. The
// parameterised tests compare whole lines; the plain ones try lengths and sizes that disagree with
// the bytes held.
const FrameBytes kPingOn = Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00");

// Renders into a buffer of `capacity` characters, the rest of which must stay untouched.
std::string HexLine(const SonarMessage& message, std::uint32_t frameLength,
                    std::size_t capacity = 400) {
    // The eight characters beyond `capacity` are a guard: the formatter is told of `capacity`
    // only, so a change there is a write past its end.
    std::vector<char> buffer(capacity + 8, '#');
    // In and out: goes in as the capacity and comes back as the number of characters written,
    // without the terminator.
    std::size_t length = capacity;
    FormatMessageHex(message, frameLength, buffer.data(), length);
    // With no room even for the terminator, the length must come back as 0 and the first character
    // must be left alone.
    if (capacity == 0) {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer[0], '#');
        return {};
    }
    // Strictly less, because the terminator takes one of the `capacity` characters.
    EXPECT_LT(length, capacity);
    EXPECT_EQ(buffer[length], '\0');
    for (std::size_t i = length + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
    return std::string(buffer.data(), length);
}

// Takes the frame length from the bytes themselves, so the size field and the length agree unless
// the frame was written otherwise. Tests that need them to differ call the other overload.
std::string HexLine(const FrameBytes& frame, std::size_t capacity = 400) {
    return HexLine(*MessageOf(frame), static_cast<std::uint32_t>(frame.size()), capacity);
}

struct LineCase {
    const char* name;
    FrameBytes frame;
    std::string line;
};

class HexLineOf : public testing::TestWithParam<LineCase> {};

TEST_P(HexLineOf, SentMessage) {
    const LineCase& c = GetParam();
    const std::string line = HexLine(c.frame);
    EXPECT_EQ(line, c.line);
    // Two digits for each byte, plus nine dashes and the three characters of " | ". The 16 header
    // bytes alone give 2 * 16 + 12 = 44 characters.
    EXPECT_EQ(line.size(), 2 * c.frame.size() + 12);
}

// Header numbers are printed as values, so the bytes 01 16 read 1601, while the last two reserved
// bytes and the payload keep their wire order. Thus the power value 7 is sent as 700, 0x2BC, and
// shows as bc020000.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, HexLineOf,
    testing::Values(LineCase{"SonarOn", kPingOn,
                             "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000"},
                    LineCase{"PowerChannel0", BuildPowerCommands(kLowFrequencySidescan, 7)[0],
                             "1601-0b-00-0079-00-14-00-00-0000-00000004 | bc020000"},
                    LineCase{"PowerChannel1", BuildPowerCommands(kLowFrequencySidescan, 7)[1],
                             "1601-0b-00-0079-00-14-01-00-0000-00000004 | bc020000"},
                    LineCase{"ResetTopsideEndsInABlank", BuildResetCommand(kTopsideProgram),
                             "1601-0b-00-0015-00-ff-00-00-0000-00000000 | "},
                    LineCase{"ClockLeastSignificantByteFirst", BuildTimeCommand(1700000000),
                             "1601-0b-00-0016-00-00-00-00-0000-00000008 | 00f1536500000000"},
                    LineCase{"ReservedFieldsPrintedAsTheyStand",
                             Bytes("01 16 0B 7F 34 12 AB CD EF 01 02 03 01 00 00 00 9A"),
                             "1601-0b-7f-1234-ab-cd-ef-01-0203-00000001 | 9a"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(HexLine, NmeaPrintsTheInnerHeaderByteByByte) {
    const std::string line = HexLine(*BuildNmeaCommand(1700000000, test::kRmcSentence));
    // 240 characters are (240 - 12) / 2 = 114 bytes: the outer header of 16 and a payload of 98,
    // which is the 0x62 in the line. The payload is an inner header of 16 and a sentence of 82,
    // 0x52.
    EXPECT_EQ(line.size(), 240u);
    EXPECT_EQ(line.substr(0, 76),
              "1601-0b-00-083e-00-00-00-00-0000-00000062 | "
              "01160b00d20700650300000052000000");
    EXPECT_EQ(line.substr(line.size() - 4), "3745");  // the sentence ends "7E"
}

struct CapacityCase {
    std::size_t capacity;
    std::string line;
};

class HexLineInto : public testing::TestWithParam<CapacityCase> {};

// Pieces that do not fit are left out one by one; a later, shorter piece may still fit.
TEST_P(HexLineInto, ShortBuffer) {
    EXPECT_EQ(HexLine(kPingOn, GetParam().capacity), GetParam().line)
        << "capacity " << GetParam().capacity;
}

// A piece fits if its characters and a terminator do. At 14, "1601-0b-00" has used 10; "-0078"
// would need 16, but "-00" needs 13 + 1. At 44 the separator would need 45, so the first payload
// pair follows the size directly. At 52 one character stays unused, because half a pair is not
// written.
INSTANTIATE_TEST_SUITE_P(
    Capacities, HexLineInto,
    testing::Values(CapacityCase{0, ""}, CapacityCase{1, ""},
                    CapacityCase{4, "-0b"},  // the marker does not fit, the version does
                    CapacityCase{5, "1601"}, CapacityCase{8, "1601-0b"},
                    CapacityCase{14, "1601-0b-00-00"},  // message type skipped, command type fits
                    CapacityCase{44, "1601-0b-00-0078-00-15-00-00-0000-0000000401"},
                    CapacityCase{45, "1601-0b-00-0078-00-15-00-00-0000-00000004 | "},
                    CapacityCase{51, "1601-0b-00-0078-00-15-00-00-0000-00000004 | 010000"},
                    CapacityCase{52, "1601-0b-00-0078-00-15-00-00-0000-00000004 | 010000"},
                    CapacityCase{53, "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000"}));

// The results agree with a limit of 2 * frameLength + 12 characters. For 0 that is 12: the first
// three fields take 10 and are printed as zeros, and no later piece is short enough for the 2
// left.
TEST(HexLine, FrameLengthBoundsTheLineAndTheBytesRead) {
    auto message = MessageOf(kPingOn);
    // Nothing of the record is read at or beyond frameLength.
    EXPECT_EQ(HexLine(*message, 0), "0000-00-00");
    EXPECT_EQ(HexLine(*message, 16), "1601-0b-00-0078-00-15-00-00-0000-00000004 | ");
    // A frameLength beyond the frame leaves room, but there are only `size` payload pieces.
    EXPECT_EQ(HexLine(*message, 40), "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000");
}

TEST(HexLine, ArbitraryRecordIsReadOnlyWithinItsCapacity) {
    auto message = std::make_unique<SonarMessage>();
    std::memset(message.get(), 0xAB, sizeof(SonarMessage));
    // The size claims far more payload than the record can hold, so the formatter cannot use it as
    // a bound for reading.
    message->header.size = 0xFFFFFFFF;
    // Room for more pairs than the record has payload bytes, so the line runs on past the end of
    // the record's data.
    const std::size_t capacity = 2 * sizeof(SonarMessage) + 100;
    const std::string line = HexLine(*message, 0xFFFFFFFF, capacity);

    // One character goes to the terminator and 44 to the header; the division drops the odd
    // character that cannot hold a pair.
    ASSERT_EQ(line.size(), 44 + 2 * ((capacity - 1 - 44) / 2));
    EXPECT_EQ(line.substr(0, 44), "abab-ab-ab-abab-ab-ab-ab-ab-abab-ffffffff | ");
    // The last payload byte of the record, then the first position after it, which prints as 00
    // instead of whatever lies behind the record in memory.
    EXPECT_EQ(line.substr(44 + 2 * (kMaxPayloadSize - 1), 4), "ab00");
    EXPECT_EQ(line.find_first_not_of('0', 44 + 2 * kMaxPayloadSize), std::string::npos);

    // The usual 400-character buffer holds the header and 177 payload pairs.
    EXPECT_EQ(HexLine(*message, 0xFFFFFFFF).size(), 398u);
}

// Formats into an array of exactly kStatusTextSize characters and returns the text up to its
// terminator. The '#' fill holds no zero byte, so a terminator that is found was written by the
// formatter.
std::string Status(const FrameBytes& frame) {
    char text[kStatusTextSize];
    std::memset(text, '#', sizeof text);
    FormatSonarStatus(text, *MessageOf(frame));
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
}

// A status report frame whose payload holds `words` at their byte offsets.
FrameBytes Report(std::initializer_list<std::pair<std::size_t, std::uint32_t>> words) {
    // The size field is 0x40, which is 64 payload bytes, and must match the resize below.
    FrameBytes frame = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    frame.resize(16 + 64, 0);
    // The offsets count from the start of the payload, so the 16 header bytes are added.
    for (auto [offset, word] : words) PutWord(frame, 16 + offset, word);
    return frame;
}

struct StatusCase {
    const char* name;
    FrameBytes frame;
    std::string text;
};

class StatusReport : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusReport, Reads) {
    EXPECT_EQ(Status(GetParam().frame), GetParam().text);
}

// The tabs, the "\r\n\r" and the blank before "Error" are part of the text compared. The words at
// payload offsets 8 and 56 are set to 99 to show that they are not printed. Activity is shown
// modulo 10,000,000: 0xFFFFFFFF is 4294967295 and gives 4967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusReport,
    testing::Values(
        StatusCase{"AllZero", Report({}),
                   "Power (V): 0\t\tOverflow: 0\r\n\rAmbient (C): 0\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 0"},
        StatusCase{"SizeZero", Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 00 00 00 00"),
                   "Power (V): 0\t\tOverflow: 0\r\n\rAmbient (C): 0\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 0"},
        StatusCase{"EachWordInItsPlace",
                   Report({{0, 1}, {4, 2}, {32, 3}, {44, 4}, {48, 5}, {52, 24}, {8, 99}, {56, 99}}),
                   "Power (V): 24\t\tOverflow: 1\r\n\rAmbient (C): 5\t\t Error: 2\r\n"
                   "Bottle (C): 4\t\tActivity: 3"},
        StatusCase{"ActivityAllOnes", Report({{32, 0xFFFFFFFF}}),
                   "Power (V): 0\t\tOverflow: 0\r\n\rAmbient (C): 0\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 4967295"},
        StatusCase{"ActivityReduced", Report({{32, 12345678}}),
                   "Power (V): 0\t\tOverflow: 0\r\n\rAmbient (C): 0\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 2345678"},
        StatusCase{"AmbientNegative", Report({{48, 0xFFFFFFFB}}),
                   "Power (V): 0\t\tOverflow: 0\r\n\rAmbient (C): -5\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 0"},
        StatusCase{"AnyMessageType",
                   Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 "
                         "07 00 00 00"),
                   "Power (V): 0\t\tOverflow: 7\r\n\rAmbient (C): 0\t\t Error: 0\r\n"
                   "Bottle (C): 0\t\tActivity: 0"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// The lowest signed value is the longest one, with 11 characters; activity is unsigned and never
// shows more than seven digits.
TEST(StatusReport, LongestReportFits) {
    const std::uint32_t lowest = 0x80000000;
    const std::string text = Status(Report(
        {{0, lowest}, {4, lowest}, {32, 9999999}, {44, lowest}, {48, lowest}, {52, lowest}}));
    // The all-zero text has 81 characters with six single digits. Five words grow by 10 characters
    // and activity by 6, which gives 81 + 50 + 6 = 137.
    EXPECT_EQ(text.size(), 137u);
    EXPECT_EQ(text.substr(0, 23), "Power (V): -2147483648\t");
}

}  // namespace
}  // namespace tidewell
