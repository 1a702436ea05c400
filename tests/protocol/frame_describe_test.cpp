#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_vectors.h"
#include "protocol/command_builders.h"
#include "protocol/message_format.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::MessageOf;

struct DescribeCase {
    const char* name;
    FrameBytes frame;
    std::string line;
};

class Description : public testing::TestWithParam<DescribeCase> {};

TEST_P(Description, NamesTheFrame) {
    EXPECT_EQ(DescribeFrame(*MessageOf(GetParam().frame)), GetParam().line);
}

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

TEST(Description, ArbitraryRecordsAreSafeToDescribe) {
    auto message = std::make_unique<SonarMessage>();
    std::memset(message.get(), 0xFF, sizeof(SonarMessage));
    for (std::uint16_t type : {kNmeaOuterType, kNmeaInnerType, kStatusReportType, kTimeType,
                               kCouplingType, std::uint16_t{0xFFFF}}) {
        message->header.messageType = type;
        EXPECT_FALSE(DescribeFrame(*message).empty()) << type;
    }
    message->header.messageType = kNmeaOuterType;
    message->header.size = 3;  // too short for an inner header
    EXPECT_EQ(DescribeFrame(*message), "nmea  (no inner frame)");
}

}  // namespace
}  // namespace tidewell
