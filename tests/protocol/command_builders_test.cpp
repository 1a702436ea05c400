// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/command_builders.h"

#include <gtest/gtest.h>

#include <string>

#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;

// One row of the table below. The builder calls sit in the parameter list, so they run while the
// suites are being registered, before a test body starts. The NMEA rows dereference the builder's
// optional right there without a check, so their sentences must stay within kMaxNmeaSentence.
struct WireCase {
    // Becomes the end of the generated test's name, so it has to be unique in the table and hold
    // only characters GoogleTest accepts in a name, which rules out spaces and hyphens.
    const char* name;
    FrameBytes built;
    FrameBytes expected;
};

class CommandBytes : public testing::TestWithParam<WireCase> {};

// Whole vectors are compared, so a missing or extra byte fails as surely as a wrong one. Words are
// little-endian: power 7 goes out as 700, which is 0x02BC and so BC 02 00 00, and range "100" as
// 100000, which is 0x000186A0 and so A0 86 01 00.
TEST_P(CommandBytes, AreExactlyTheWireBytes) {
    EXPECT_EQ(GetParam().built, GetParam().expected);
}

// Header: marker 01 16, version 0B, reserved 00, type (2), command, subsystem,
// channel, reserved 00, reserved 00 00, size (4); then the payload.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CommandBytes,
    testing::Values(
        WireCase{"ResetTopside", BuildResetCommand(kTopsideProgram),
                 Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00")},
        WireCase{"ResetSubBottom", BuildResetCommand(kSubBottom),
                 Bytes("01 16 0B 00 15 00 00 00 00 00 00 00 00 00 00 00")},
        WireCase{"StatusRequest", BuildStatusRequest(),
                 test::Concat({Bytes("01 16 0B 00 28 00 01 00 00 00 00 00 64 00 00 00"),
                               FrameBytes(100, 0)})},
        WireCase{"SonarOnHighFrequency", BuildPingCommand(kHighFrequencySidescan, true),
                 Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00")},
        WireCase{"SonarOffSubBottom", BuildPingCommand(kSubBottom, false),
                 Bytes("01 16 0B 00 78 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00")},
        WireCase{"PowerSevenChannel0", BuildPowerCommands(kLowFrequencySidescan, 7)[0],
                 Bytes("01 16 0B 00 79 00 00 14 00 00 00 00 04 00 00 00 BC 02 00 00")},
        WireCase{"PowerSevenChannel1", BuildPowerCommands(kLowFrequencySidescan, 7)[1],
                 Bytes("01 16 0B 00 79 00 00 14 01 00 00 00 04 00 00 00 BC 02 00 00")},
        WireCase{"PowerZeroChannel0", BuildPowerCommands(kLowFrequencySidescan, 0)[0],
                 Bytes("01 16 0B 00 79 00 00 14 00 00 00 00 04 00 00 00 00 00 00 00")},
        WireCase{"PowerZeroChannel1", BuildPowerCommands(kLowFrequencySidescan, 0)[1],
                 Bytes("01 16 0B 00 79 00 00 14 01 00 00 00 04 00 00 00 00 00 00 00")},
        WireCase{"PowerTenChannel0", BuildPowerCommands(kHighFrequencySidescan, 10)[0],
                 Bytes("01 16 0B 00 79 00 00 15 00 00 00 00 04 00 00 00 E8 03 00 00")},
        WireCase{"PowerTenChannel1", BuildPowerCommands(kHighFrequencySidescan, 10)[1],
                 Bytes("01 16 0B 00 79 00 00 15 01 00 00 00 04 00 00 00 E8 03 00 00")},
        WireCase{"TriggerExternal", BuildTriggerCommand(kSubBottom, 1),
                 Bytes("01 16 0B 00 7D 00 00 00 00 00 00 00 04 00 00 00 01 00 00 00")},
        WireCase{"TriggerCoupled", BuildTriggerCommand(kLowFrequencySidescan, 2),
                 Bytes("01 16 0B 00 7D 00 00 14 00 00 00 00 04 00 00 00 02 00 00 00")},
        WireCase{"TriggerNoneSelected", BuildTriggerCommand(kHighFrequencySidescan, -1),
                 Bytes("01 16 0B 00 7D 00 00 15 00 00 00 00 04 00 00 00 FF FF FF FF")},
        WireCase{"RangeDefault", BuildRangeCommand(kHighFrequencySidescan, "100"),
                 Bytes("01 16 0B 00 80 00 00 15 00 00 00 00 04 00 00 00 A0 86 01 00")},
        WireCase{"RangeMinusFive", BuildRangeCommand(kSubBottom, "-5"),
                 Bytes("01 16 0B 00 80 00 00 00 00 00 00 00 04 00 00 00 78 EC FF FF")},
        WireCase{"CouplingHighToLow",
                 BuildCouplingCommand(kHighFrequencySidescan, kLowFrequencySidescan),
                 Bytes("01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00 "
                       "14 00 00 00 01 00 00 00 00 00 00 00")},
        WireCase{"CouplingNoneSelected", BuildCouplingCommand(kSubBottom, -1),
                 Bytes("01 16 0B 00 81 00 00 00 00 00 00 00 0C 00 00 00 "
                       "FF FF FF FF 01 00 00 00 00 00 00 00")},
        WireCase{"StartupHighFrequency", BuildStartupCommand(kHighFrequencySidescan, 2),
                 Bytes("01 16 0B 00 85 00 00 15 00 00 00 00 04 00 00 00 02 00 00 00")},
        WireCase{"StartupLowFrequency", BuildStartupCommand(kLowFrequencySidescan, 2),
                 Bytes("01 16 0B 00 85 00 00 14 00 00 00 00 04 00 00 00 02 00 00 00")},
        WireCase{"StartupSubBottom", BuildStartupCommand(kSubBottom, 0),
                 Bytes("01 16 0B 00 85 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00")},
        WireCase{"RecordingOn", BuildRecordCommand(true),
                 Bytes("01 16 0B 00 A4 01 00 00 00 00 00 00 04 00 00 00 01 00 00 00")},
        WireCase{"RecordingOff", BuildRecordCommand(false),
                 Bytes("01 16 0B 00 A4 01 00 00 00 00 00 00 04 00 00 00 00 00 00 00")},
        WireCase{"Clock", BuildTimeCommand(1700000000),
                 Bytes("01 16 0B 00 16 00 00 00 00 00 00 00 08 00 00 00 00 F1 53 65 00 00 00 00")},
        WireCase{"ClockAfter2038", BuildTimeCommand(2147472000),
                 Bytes("01 16 0B 00 16 00 00 00 00 00 00 00 08 00 00 00 FF FF FF FF 00 00 00 00")},
        WireCase{"NmeaRmc", *BuildNmeaCommand(1700000000, test::kRmcSentence),
                 test::Concat({Bytes("01 16 0B 00 3E 08 00 00 00 00 00 00 62 00 00 00 "
                                     "01 16 0B 00 D2 07 00 65 03 00 00 00 52 00 00 00 "
                                     "00 F1 53 65 00 00 00 00 04 00 00 00"),
                               FrameBytes(test::kRmcSentence.begin(), test::kRmcSentence.end())})},
        WireCase{"NmeaAfter2038", *BuildNmeaCommand(-1, "$"),
                 Bytes("01 16 0B 00 3E 08 00 00 00 00 00 00 1D 00 00 00 "
                       "01 16 0B 00 D2 07 00 65 03 00 00 00 0D 00 00 00 "
                       "FF FF FF FF 00 00 00 00 04 00 00 00 24")}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// An NMEA command is one frame nested in another. Around the sentence stand the outer header (16
// bytes), the inner header (16) and 12 bytes ahead of the text, 44 in all, so 70 characters give
// 114 bytes and 78 give 122.
TEST(CommandBuilders, NmeaFramesOfBothSamplesHaveTheirLengths) {
    const FrameBytes rmc = *BuildNmeaCommand(0, test::kRmcSentence);
    ASSERT_EQ(test::kRmcSentence.size(), 70u);
    EXPECT_EQ(rmc.size(), 114u);
    // The frame ends on the sentence's own last character; no line ending or terminating zero is
    // added.
    EXPECT_EQ(rmc.back(), 'E');

    const FrameBytes gga = *BuildNmeaCommand(0, test::kGgaSentence);
    ASSERT_EQ(test::kGgaSentence.size(), 78u);
    EXPECT_EQ(gga.size(), 122u);
    // Offset 12 is the outer header's size field. It counts everything after that header: 16 + 12
    // + 78 = 106.
    EXPECT_EQ(ReadWord(gga, 12), 106u);
    // The inner header starts at 16, so its size field is at 16 + 12 = 28. It leaves out both
    // headers: 12 + 78 = 90.
    EXPECT_EQ(ReadWord(gga, 28), 90u);
}

// The limit comes from the outer payload, which also carries the inner header and the 12 bytes
// before the text. The longest sentence is therefore kMaxPayloadSize less 28, and it fills the
// payload to the last byte.
TEST(CommandBuilders, NmeaSentenceMustLeaveTheOuterFrameWithinTheRecord) {
    const auto longest = BuildNmeaCommand(0, std::string(kMaxNmeaSentence, 'A'));
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), kHeaderSize + kMaxPayloadSize);
    EXPECT_EQ(ReadWord(*longest, 12), kMaxPayloadSize);

    // One character more yields no frame at all, rather than a shortened sentence, so callers have
    // to check the optional.
    EXPECT_FALSE(BuildNmeaCommand(0, std::string(kMaxNmeaSentence + 1, 'A')).has_value());
}

struct RangeCase {
    const char* text;
    // The number after the multiplication by 1000, as the signed 32-bit word that goes into the
    // range command.
    std::int32_t value;
};

class RangeText : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeText, IsReadAsAtolReadsItsFirstNineCharactersTimesAThousand) {
    // The quotes in the failure message keep leading blanks and the empty text visible.
    EXPECT_EQ(RangeValue(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Leading white space is skipped, one sign may stand directly before the digits, and reading stops
// at the first other character; without digits the result is 0. The cut to nine characters comes
// first and counts blanks: eight spaces and "12" leave only the 1, hence 1000. "1234567890" is
// read as 123456789, and its product wraps to -1097262584.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeText,
    testing::Values(RangeCase{"100", 100000}, RangeCase{"", 0}, RangeCase{"a12", 0},
                    RangeCase{" 12a", 12000}, RangeCase{"-5", -5000}, RangeCase{"+7", 7000},
                    RangeCase{"-", 0}, RangeCase{"--5", 0}, RangeCase{"- 5", 0},
                    RangeCase{" \t\n\v\f\r3", 3000}, RangeCase{"12 34", 12000},
                    RangeCase{"2147483", 2147483000}, RangeCase{"-2147483", -2147483000},
                    RangeCase{"2147484", -2147483296}, RangeCase{"1234567890", -1097262584},
                    RangeCase{"        12", 1000}));

// The sign takes one of the nine characters, so "-99999999" is the most negative text read in
// full. The expected values are multiplied as unsigned because overflow in signed arithmetic would
// be undefined.
TEST(RangeText, WrapsModuloTwoToTheThirtyTwo) {
    EXPECT_EQ(RangeValue("-99999999"),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(-99999999) * 1000u));
    EXPECT_EQ(RangeValue("999999999"), static_cast<std::int32_t>(999999999u * 1000u));
    // The wrapped word reaches the wire unchanged: 2147484 * 1000 = 2147484000, which is
    // 0x80000160 and so 60 01 00 80. Read back as signed, it is the -2147483296 of the table
    // above.
    EXPECT_EQ(BuildRangeCommand(kLowFrequencySidescan, "2147484"),
              Bytes("01 16 0B 00 80 00 00 14 00 00 00 00 04 00 00 00 60 01 00 80"));
    EXPECT_EQ(BuildRangeCommand(kLowFrequencySidescan, "1234567890"),
              Bytes("01 16 0B 00 80 00 00 14 00 00 00 00 04 00 00 00 08 1A 99 BE"));
}

struct ClockCase {
    std::int64_t seconds;
    // Unsigned, because 0xFFFFFFFF is the word for times that cannot be given.
    std::uint32_t word;
};

class ClockReading : public testing::TestWithParam<ClockCase> {};

// The last second passed through is 2147471999. The next, 2147472000, is exactly 24855 days of
// 86400 seconds, so the cut falls on a UTC midnight, some three hours before a signed 32-bit count
// would run out.
TEST_P(ClockReading, FitsTheWordUntilTheEndOf2038January18) {
    EXPECT_EQ(ClockWord(GetParam().seconds), GetParam().word) << GetParam().seconds;
}

// Both sides of the limit are covered, and 4294967296 shows that large times are not merely
// truncated: its low 32 bits are 0, which would read as a valid time. Zero itself is valid, while
// -1 gives the all-ones word.
INSTANTIATE_TEST_SUITE_P(Cases, ClockReading,
                         testing::Values(ClockCase{0, 0}, ClockCase{1700000000, 1700000000},
                                         ClockCase{2147471999, 2147471999},
                                         ClockCase{2147472000, 0xFFFFFFFF},
                                         ClockCase{4294967296, 0xFFFFFFFF},
                                         ClockCase{-1, 0xFFFFFFFF}));

}  // namespace
}  // namespace tidewell
