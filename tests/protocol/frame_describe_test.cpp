// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/command_builders.h"
#include "protocol/frame_description.h"
#include "protocol/message_format.h"
#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::MessageOf;

// Checks how sonar frames are turned into readable text, both as one summary line and as a
// structure of named fields. The table-driven part pairs a frame with its exact line; the later
// tests take a description apart through the helpers Field and Number. Many frames come from the
// command builders, and the others are written out as bytes. Those can be followed by hand: a
// 16-byte header with the type at byte 4, the subsystem at byte 7 and the payload size at byte 12,
// low byte first, then the payload.
struct DescribeCase {
    const char* name;
    FrameBytes frame;
    std::string line;
};

class Description : public testing::TestWithParam<DescribeCase> {};

// The frame goes through MessageOf because DescribeFrame takes a whole SonarMessage, while
// Describe in the later tests is given the raw bytes.
TEST_P(Description, NamesTheFrame) {
    EXPECT_EQ(DescribeFrame(*MessageOf(GetParam().frame)), GetParam().line);
}

// Builder arguments are not always the numbers shown: range "100" reads as 100000 and power 7 as
// 700. Trigger -1 keeps its sign, while the out-of-range clock word prints unsigned as 4294967295.
// In the status report, size 38 hex is 56 payload bytes; FB FF FF FF at payload byte 48 reads as
// -5 and 18 hex at byte 52 as 24. The unknown type E7 03 is 0x03E7, or 999, and falls back to
// type, subsystem and size. The last argument puts the case name into the test name, so names must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Description,
    testing::Values(
        DescribeCase{"SonarOn", BuildPingCommand(kHighFrequencySidescan, true),
                     "sonar on  subsystem 21 (HF sidescan)  on"},
        DescribeCase{"SonarOff", BuildPingCommand(kSubBottom, false),
                     "sonar on  subsystem 0 (sub-bottom)  off"},
        DescribeCase{"Range", BuildRangeCommand(kLowFrequencySidescan, "100"),
                     "range  subsystem 20 (LF sidescan)  100000"},
        DescribeCase{"Power", BuildPowerCommands(kLowFrequencySidescan, 7)[1],
                     "power  subsystem 20 (LF sidescan)  channel 1  700"},
        DescribeCase{"Reset", BuildResetCommand(kTopsideProgram), "reset  subsystem 255 (topside)"},
        DescribeCase{"Clock", BuildTimeCommand(1700000000),
                     "clock  1700000000 (2023-11-14 22:13:20 UTC)"},
        DescribeCase{"ClockOutOfRange", BuildTimeCommand(2147472000),
                     "clock  4294967295 (out of range)"},
        DescribeCase{"StatusRequest", BuildStatusRequest(), "status request"},
        DescribeCase{"Trigger", BuildTriggerCommand(kSubBottom, 2),
                     "trigger  subsystem 0 (sub-bottom)  coupled"},
        DescribeCase{"TriggerNone", BuildTriggerCommand(kSubBottom, -1),
                     "trigger  subsystem 0 (sub-bottom)  -1"},
        DescribeCase{"Coupling", BuildCouplingCommand(kHighFrequencySidescan, 20),
                     "coupling  subsystem 21 (HF sidescan)  to subsystem 20 (LF sidescan)"},
        DescribeCase{"Startup", BuildStartupCommand(kLowFrequencySidescan, 2),
                     "startup  subsystem 20 (LF sidescan)  2"},
        DescribeCase{"Recording", BuildRecordCommand(true), "recording  on"},
        DescribeCase{"Nmea", *BuildNmeaCommand(0, test::kRmcSentence),
                     "nmea  " + std::string(test::kRmcSentence)},
        DescribeCase{"StatusReport",
                     Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 38 00 00 00 "
                           "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 "
                           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                           "03 00 00 00 00 00 00 00 00 00 00 00 0F 00 00 00 "
                           "FB FF FF FF 18 00 00 00"),
                     "status report  power 24 V  ambient -5 C  bottle 15 C  overflow 1  error 2  "
                     "activity 3"},
        DescribeCase{"UnknownType", Bytes("01 16 0B 00 E7 03 00 07 00 00 00 00 02 00 00 00 00 00"),
                     "type 999  subsystem 7  size 2"}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

// With the whole message filled with ones, the header announces 4294967295 payload bytes, far more
// than the message holds. A describer that trusted this size would read past the end of the
// object.
TEST(Description, ArbitraryRecordsAreSafeToDescribe) {
    auto message = std::make_unique<SonarMessage>();
    std::memset(message.get(), 0xFF, sizeof(SonarMessage));
    // The type decides how the payload is read, so the same bytes are tried under several. 0xFFFF
    // is the value the fill had already left there.
    for (std::uint16_t type : {kNmeaOuterType, kNmeaInnerType, kStatusReportType, kTimeType,
                               kCouplingType, std::uint16_t{0xFFFF}}) {
        message->header.messageType = type;
        EXPECT_FALSE(DescribeFrame(*message).empty()) << type;
    }
    // An inner header takes 16 bytes, so with a size of 3 the description has to say that there is
    // none, although more bytes of ones follow in the payload.
    message->header.messageType = kNmeaOuterType;
    message->header.size = 3;  // too short for an inner header
    EXPECT_EQ(DescribeFrame(*message), "nmea  (no inner frame)");
}

// A field of a description by name, as scripts reach it.
const DescribedField& Field(const FrameDescription& d, std::string_view name) {
    // The first field of that name wins. The reference points into d, so d must outlive the
    // result.
    for (const DescribedField& field : d.fields) {
        if (field.name == name) return field;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a field must still
    // be returned. It is static because a reference to a plain local would dangle.
    ADD_FAILURE() << "no field " << name;
    static const DescribedField kMissing{};
    return kMissing;
}

// Gives -999 when the field holds something other than a 64-bit integer, such as text. No test
// here expects that number, so a wrong type shows up as a failed comparison.
std::int64_t Number(const FrameDescription& d, std::string_view name) {
    const auto* number = std::get_if<std::int64_t>(&Field(d, name).value);
    return number != nullptr ? *number : -999;
}

TEST(Structure, CouplingNamesBothSubsystemsAndKeepsItsConstantWords) {
    // 81 00 is type 129, 15 hex is subsystem 21, and 0C announces 12 payload bytes: three words
    // holding 20, 1 and 0.
    const FrameBytes frame = Bytes(
        "01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00 14 00 00 00 01 00 00 00 00 00 00 00");
    const FrameDescription d = Describe(frame);
    EXPECT_EQ(d.typeName, "coupling");
    EXPECT_EQ(d.header.messageType, 129);
    EXPECT_EQ(d.subsystemName, "HF sidescan");
    EXPECT_EQ(Number(d, "coupled_to"), 20);
    EXPECT_EQ(Field(d, "coupled_to").meaning, "LF sidescan");
    // The words at payload bytes 4 and 8 are kept as fields here, although the summary line for a
    // coupling leaves them out.
    EXPECT_EQ(Number(d, "word4"), 1);
    EXPECT_EQ(Number(d, "word8"), 0);
}

TEST(Structure, StatusReportHasItsSixValuesAsTheConsoleShowsThem) {
    // The header announces 40 hex, or 64 bytes, and the resize adds that many zeros, so words not
    // put below stay 0. It has to come before the puts, which write at 16 plus the payload offset:
    // put(32, ...) lands on frame byte 48.
    FrameBytes frame = Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    frame.resize(16 + 64, 0);
    auto put = [&](std::size_t at, std::uint32_t word) { PutWord(frame, 16 + at, word); };
    put(0, 0xFFFFFFFF);  // overflow -1
    put(4, 7);
    put(32, 12345678);  // activity shows its last seven digits
    put(44, 15);
    put(48, 0xFFFFFFFB);  // -5
    put(52, 24);
    const FrameDescription d = Describe(frame);
    EXPECT_EQ(d.typeName, "status report");
    EXPECT_EQ(Number(d, "overflow"), -1);
    EXPECT_EQ(Number(d, "error"), 7);
    // 12345678 modulo 10000000 is 2345678. The field itself already holds the shortened number, so
    // the texts below agree with it.
    EXPECT_EQ(Number(d, "activity"), 2345678);
    EXPECT_EQ(Number(d, "bottle_c"), 15);
    EXPECT_EQ(Number(d, "ambient_c"), -5);
    EXPECT_EQ(Number(d, "power_v"), 24);
    // The report and the summary line read the same words.
    char report[kStatusTextSize];
    FormatSonarStatus(report, *MessageOf(frame));
    EXPECT_EQ(std::string(report),
              "Power (V): 24\t\tOverflow: -1\r\n\rAmbient (C): -5\t\t Error: 7\r\n"
              "Bottle (C): 15\t\tActivity: 2345678");
    EXPECT_EQ(SummaryLine(d),
              "status report  power 24 V  ambient -5 C  bottle 15 C  overflow -1  error 7  "
              "activity 2345678");
}

// The outer payload is one whole frame: its 106 bytes are the inner header's 16 plus an inner
// payload of 90. Time and sentence therefore belong to the inner description, and the outer one
// has no fields.
TEST(Structure, NmeaMessageCarriesItsInnerFrameWithHeaderAndSentence) {
    const FrameDescription d = Describe(*BuildNmeaCommand(1700000000, test::kGgaSentence));
    EXPECT_EQ(d.header.size, 106u);
    EXPECT_TRUE(d.fields.empty());
    // This must be an ASSERT, which leaves the test on failure, because the next line indexes the
    // first inner frame.
    ASSERT_EQ(d.inner.size(), 1u);
    const FrameDescription& inner = d.inner[0];
    EXPECT_EQ(inner.header.marker, kSonarMarker);
    EXPECT_EQ(inner.typeName, "nmea inner");
    EXPECT_EQ(inner.header.subsystem, 101);
    EXPECT_EQ(inner.header.channel, 3);
    EXPECT_EQ(inner.header.size, 90u);
    EXPECT_EQ(Number(inner, "time"), 1700000000);
    EXPECT_EQ(Field(inner, "time").meaning, "2023-11-14 22:13:20 UTC");
    EXPECT_EQ(Number(inner, "byte8"), 4);
    EXPECT_EQ(std::get<std::string>(Field(inner, "sentence").value), test::kGgaSentence);
}

// Subsystem 0 is a real address, the sub-bottom, so a zero in the header cannot by itself mean "no
// subsystem". The message type has to decide whether a name is given.
TEST(Structure, OnlyAddressedMessagesNameTheirSubsystem) {
    EXPECT_EQ(Describe(BuildTimeCommand(0)).subsystemName, "");
    EXPECT_EQ(Describe(BuildRecordCommand(true)).subsystemName, "");
    EXPECT_EQ(Describe(BuildResetCommand(kSubBottom)).subsystemName, "sub-bottom");
    EXPECT_EQ(Describe(BuildResetCommand(kTopsideProgram)).subsystemName, "topside");
}

// The phrase names the subsystem first, as the history window's command marks do.
TEST(Structure, CommandPhraseReadsAsTheOperatorSaysIt) {
    // The leading subsystem appears by name alone, or as "subsystem 7" when the number has no
    // name, while a coupling's target keeps both number and name.
    const struct {
        FrameBytes frame;
        std::string phrase;
    } cases[] = {
        {BuildRangeCommand(kLowFrequencySidescan, "200"), "LF sidescan range 200000"},
        {BuildPowerCommands(kHighFrequencySidescan, 7)[1], "HF sidescan power channel 1 700"},
        {BuildResetCommand(kTopsideProgram), "topside reset"},
        {BuildResetCommand(7), "subsystem 7 reset"},
        {BuildCouplingCommand(kSubBottom, 21), "sub-bottom coupling to subsystem 21 (HF sidescan)"},
        {BuildRecordCommand(false), "recording off"},
        {*BuildNmeaCommand(0, test::kRmcSentence), "nmea " + std::string(test::kRmcSentence)},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandPhrase(Describe(c.frame)), c.phrase);
}

TEST(Structure, ShortPayloadsReadAsZeroAndNestingIsBounded) {
    // A power message whose payload stops after two bytes.
    const FrameDescription power =
        Describe(Bytes("01 16 0B 00 79 00 00 14 00 00 00 00 02 00 00 00 E8 03"));
    // The bytes E8 03 are 0x03E8, or 1000; what the payload lacks counts as zero. With no payload
    // at all, the case below reads 0.
    EXPECT_EQ(Number(power, "power"), 1000);
    const FrameDescription empty =
        Describe(Bytes("01 16 0B 00 79 00 00 14 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(Number(empty, "power"), 0);

    // NMEA frames each wrapped in another, deeper than is taken apart.
    FrameBytes frame = *BuildNmeaCommand(0, "$X");
    // The starting frame already holds an inner one, so ten more wrappings give twelve frames, one
    // inside another.
    for (int i = 0; i < 10; ++i) {
        FrameBytes outer = Bytes("01 16 0B 00 3E 08 00 00 00 00 00 00 00 00 00 00");
        const auto size = static_cast<std::uint32_t>(frame.size());
        // The wrapper's payload is exactly the frame built so far, so its length is what the size
        // word must announce.
        PutWord(outer, 12, size);
        outer.insert(outer.end(), frame.begin(), frame.end());
        frame = outer;
    }
    const FrameDescription* level = nullptr;
    const FrameDescription top = Describe(frame);
    int depth = 0;
    // Four steps down reach the fifth description, which has no inner frame and carries the
    // problem text instead. The pointer walks inside top, which must stay alive meanwhile.
    for (level = &top; !level->inner.empty(); level = &level->inner[0]) ++depth;
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(level->problem, "nested too deep");
}

}  // namespace
}  // namespace tidewell
