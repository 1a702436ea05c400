// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/wire_bytes.h"

#include <gtest/gtest.h>

#include "protocol/leading_number.h"
#include "protocol/sonar_message.h"
#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;

// Checks the lowest layer of the protocol code: putting numbers and headers into byte buffers,
// reading them back, printing bytes as hex and parsing a number at the start of a text. Writers
// are run on buffers filled with 0xAA, so a byte missed or touched by mistake shows up. Readers
// are also given too few bytes, and then have to supply zeros.
TEST(WireBytes, WordsAreWrittenLeastSignificantByteFirst) {
    FrameBytes bytes(8, 0xAA);
    PutWord(bytes, 1, 0x000002BCu);
    PutHalfWord(bytes, 6, 0x1601);
    EXPECT_EQ(bytes, Bytes("AA BC 02 00 00 AA 01 16"));
    EXPECT_EQ(ReadWord(bytes, 1), 0x000002BCu);
    EXPECT_EQ(ReadHalfWord(bytes, 6), 0x1601);
    // The half word starts on the last byte, 16, and its missing upper byte reads as zero.
    EXPECT_EQ(ReadHalfWord(bytes, 7), 0x0016);
    EXPECT_EQ(ReadHalfWord(bytes, SIZE_MAX), 0);
}

// Headers of the command frames as they stand on the wire, field by field.
struct HeaderCase {
    const char* name;
    const char* bytes;
    SonarHeader header;
};

// Starts from HeaderFor, which supplies the marker and version the expected bytes begin with, and
// sets the fields that differ from command to command.
SonarHeader Header(std::uint16_t type, std::uint8_t command, std::uint8_t subsystem,
                   std::uint8_t channel, std::uint32_t size) {
    SonarHeader header = HeaderFor(type, size);
    header.commandType = command;
    header.subsystem = subsystem;
    header.channel = channel;
    return header;
}

class HeaderBytes : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBytes, WriteAndReadBothWays) {
    const HeaderCase& c = GetParam();
    // No header in the table contains 0xAA, so a byte that PutHeader skips makes the comparison
    // fail.
    FrameBytes written(kHeaderSize, 0xAA);
    PutHeader(written, c.header);
    EXPECT_EQ(written, Bytes(c.bytes));

    // The way back starts from the literal bytes, not from `written`, so an error made alike in
    // both directions cannot cancel out.
    const SonarHeader read = ReadHeader(Bytes(c.bytes));
    FrameBytes again(kHeaderSize, 0);
    PutHeader(again, read);
    EXPECT_EQ(again, Bytes(c.bytes));
    EXPECT_EQ(read.messageType, c.header.messageType);
    EXPECT_EQ(read.subsystem, c.header.subsystem);
    EXPECT_EQ(read.channel, c.header.channel);
    EXPECT_EQ(read.size, c.header.size);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeaderBytes,
    ::testing::Values(HeaderCase{"ResetTopside", "01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00",
                                 Header(kResetType, 0, kTopsideProgram, 0, 0)},
                      HeaderCase{"StatusRequest", "01 16 0B 00 28 00 01 00 00 00 00 00 64 00 00 00",
                                 Header(kStatusRequestType, 1, kSubBottom, 0, 100)},
                      HeaderCase{"PowerChannel1", "01 16 0B 00 79 00 00 14 01 00 00 00 04 00 00 00",
                                 Header(kPowerType, 0, kLowFrequencySidescan, 1, 4)},
                      HeaderCase{"Coupling", "01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00",
                                 Header(kCouplingType, 0, kHighFrequencySidescan, 0, 12)}),
    [](const auto& info) { return std::string(info.param.name); });

// Neighbouring fields hold different values, so two that are swapped are noticed. The marker here
// is 0x0116 and not kSonarMarker: ReadHeader passes on what it finds and leaves judging it to the
// caller.
TEST(WireBytes, EveryHeaderByteHasItsPlace) {
    const FrameBytes bytes = Bytes("16 01 0C 01 34 12 02 03 04 05 06 07 78 56 34 12");
    const SonarHeader header = ReadHeader(bytes);
    EXPECT_EQ(header.marker, 0x0116);
    EXPECT_EQ(header.version, 0x0C);
    EXPECT_EQ(header.reserved1, 0x01);
    EXPECT_EQ(header.messageType, 0x1234);
    EXPECT_EQ(header.commandType, 2);
    EXPECT_EQ(header.subsystem, 3);
    EXPECT_EQ(header.channel, 4);
    EXPECT_EQ(header.reserved2, 5);
    EXPECT_EQ(header.reserved3[0], 6);
    EXPECT_EQ(header.reserved3[1], 7);
    EXPECT_EQ(header.size, 0x12345678u);
    FrameBytes written(kHeaderSize, 0);
    PutHeader(written, header);
    EXPECT_EQ(written, bytes);
}

// The frame ends in the middle of the message type: its low byte 29 is there, its high byte counts
// as zero.
TEST(WireBytes, AShortHeaderReadsZerosWhereItsBytesAreMissing) {
    const SonarHeader header = ReadHeader(Bytes("01 16 0B 00 29"));
    EXPECT_EQ(header.marker, kSonarMarker);
    EXPECT_EQ(header.messageType, 0x29);
    EXPECT_EQ(header.size, 0u);
}

TEST(WireBytes, HexBytesAreTwoLowerCaseDigits) {
    // The length 2 is given explicitly, so the check needs no terminator after the digits.
    EXPECT_EQ(std::string(HexByte(0x00).data(), 2), "00");
    EXPECT_EQ(std::string(HexByte(0x3C).data(), 2), "3c");
    EXPECT_EQ(std::string(HexByte(0xFF).data(), 2), "ff");
    std::string text = "x";
    AppendHex(Bytes("01 16 0B AF"), text);
    EXPECT_EQ(text, "x01160baf");
}

// Blanks, tabs and one sign may come before the digits, and the number ends at the first other
// character. A blank after the sign therefore gives 0. Numbers too large for 32 bits stop at the
// nearest limit; the lowest is written as a difference because 2147483648 does not fit an int.
TEST(LeadingNumber, ReadsAsAtoiReads) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"1700", 1700},
        {"  \t-42abc", -42},
        {"+7", 7},
        {"", 0},
        {"x12", 0},
        {"- 5", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(LeadingNumber(text), number) << text;
}

}  // namespace
}  // namespace tidewell
