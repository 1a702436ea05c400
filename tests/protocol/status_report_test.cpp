// SPDX-License-Identifier: GPL-3.0-or-later
// The status report's six words, as whole frames written out byte by byte:
// each is read into the report and the report written gives the same bytes.
#include "protocol/status_report.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::MessageOf;

// A status report header with a payload of 56 bytes: the six words and no more.
constexpr const char* kHeader = "01 16 0B 00 29 00 00 00 00 00 00 00 38 00 00 00 ";

// One report in both its forms, so that the same row serves for reading and for writing. This
// works only while the bytes described as not shown are zero in the payload: the writer leaves
// them zero and could not give back anything else.
struct ReportCase {
    const char* name;
    // 56 bytes: overflow, error, 24 bytes not shown; activity, 8 bytes not
    // shown, bottle, ambient, power.
    std::string payload;
    // Members that a row does not name keep their defaults, which have to equal the zeros in the
    // payload.
    StatusReport report;
    // The activity modulo 10,000,000. It stands apart from the report because the report keeps the
    // whole counter: 12345678 is stored, 2345678 is shown.
    std::uint32_t shownActivity;
};

std::string PrintName(const testing::TestParamInfo<ReportCase>& info) {
    return info.param.name;
}

class StatusReportVectors : public testing::TestWithParam<ReportCase> {};

// Reads the row by two routes: from the whole frame, where the header's size limits what is read,
// and from the payload of a loaded record, where no header is passed.
TEST_P(StatusReportVectors, ReadFromTheFrame) {
    const ReportCase& row = GetParam();
    const FrameBytes frame = Bytes(kHeader + row.payload);
    EXPECT_EQ(ReadStatusReport(frame), row.report);
    EXPECT_EQ(ReadStatusReport(frame).ShownActivity(), row.shownActivity);
    // A stored record reads the same.
    EXPECT_EQ(ReadStatusPayload(MessageOf(frame)->payload), row.report);
}

TEST_P(StatusReportVectors, WrittenIntoTheFrame) {
    const ReportCase& row = GetParam();
    // kReportWordsEnd asks for the smallest payload that holds the six words, which gives the 0x38
    // in kHeader. The whole frame is compared, so the bytes between the words are checked too.
    EXPECT_EQ(BuildStatusReport(row.report, kReportWordsEnd), Bytes(kHeader + row.payload));
}

// The words are little-endian: 4E 61 BC 00 is 0x00BC614E, 12345678, and FB FF FF FF is -5.
// Activity is the unsigned one among them, so FF FF FF FF there is 4294967295, while the same
// bytes in the error word are -1.
INSTANTIATE_TEST_SUITE_P(
    Reports, StatusReportVectors,
    testing::Values(
        ReportCase{"AllZero",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   {},
                   0},
        ReportCase{
            "EachWordInItsPlace",
            "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 "
            "03 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 05 00 00 00 18 00 00 00",
            {.overflow = 1, .error = 2, .activity = 3, .bottleC = 4, .ambientC = 5, .powerV = 24},
            3},
        ReportCase{"ActivityAllOnesShowsItsLastSevenDigits",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 "
                   "FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   {.activity = 0xFFFFFFFF},
                   4967295},
        ReportCase{"ActivityKeepsTheWholeCounter",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 "
                   "4E 61 BC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   {.activity = 12345678},
                   2345678},
        ReportCase{"AmbientBelowZero",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FB FF FF FF 00 00 00 00",
                   {.ambientC = -5},
                   0},
        ReportCase{"LowestSignedWords",
                   "00 00 00 80 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00 00 "
                   "7F 96 98 00 00 00 00 00 00 00 00 00 00 00 00 80 00 00 00 80 00 00 00 80",
                   {.overflow = INT_MIN,
                    .error = -1,
                    .activity = 9999999,
                    .bottleC = INT_MIN,
                    .ambientC = INT_MIN,
                    .powerV = INT_MIN},
                   9999999}),
    PrintName);

// Frames the reader meets that no writer makes: a word beyond the payload the
// size announces, or beyond the bytes given, reads as zero; the type is not looked at.
struct ShortCase {
    const char* name;
    // The whole frame, header included, unlike ReportCase::payload: here the header itself is part
    // of what varies.
    const char* frame;
    StatusReport report;
};

class StatusReportShortFrames : public testing::TestWithParam<ShortCase> {};

TEST_P(StatusReportShortFrames, ReadWhatIsThere) {
    EXPECT_EQ(ReadStatusReport(Bytes(GetParam().frame)), GetParam().report);
}

// Both bounds work byte by byte, not word by word. With size 6, the error word is made from its
// first two bytes, 02 00, and is 2; taking in the 09 behind them would give 0x00090002. In the cut
// payload 45 of the 56 announced bytes are there, so the bottle word comes from the single byte
// 04, and ambient and power are zero. A header cut before its size field counts as announcing
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Frames, StatusReportShortFrames,
    testing::Values(ShortCase{"SizeZero", "01 16 0B 00 29 00 00 00 00 00 00 00 00 00 00 00", {}},
                    ShortCase{"HeaderCutShort", "01 16 0B 00 29 00", {}},
                    ShortCase{"BytesBeyondTheSizeAreNotRead",
                              "01 16 0B 00 29 00 00 00 00 00 00 00 06 00 00 00 "
                              "07 00 00 00 02 00 09 00 00 00",
                              {.overflow = 7, .error = 2}},
                    ShortCase{
                        "PayloadCutBeforeTheLastWords",
                        "01 16 0B 00 29 00 00 00 00 00 00 00 38 00 00 00 "
                        "01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                        "00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 04",
                        {.overflow = 1, .error = 2, .activity = 3, .bottleC = 4}},
                    ShortCase{"AnyMessageType",
                              "01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00",
                              {.overflow = 1}}),
    [](const testing::TestParamInfo<ShortCase>& info) { return info.param.name; });

// The second argument of BuildStatusReport is a wish for the payload size, not an order: it is
// raised to the end of the last word and lowered to the largest payload a record holds.
TEST(StatusReportFrame, PayloadHoldsTheWordsAtLeastAndKeepsItsOtherBytesZero) {
    const StatusReport report{.error = 4, .powerV = 23};
    const FrameBytes usual = BuildStatusReport(report);
    // Stops the test on a wrong size, since the loop below relies on the frame reaching past the
    // words.
    ASSERT_EQ(usual.size(), kHeaderSize + kStatusReportSize);
    EXPECT_EQ(ReadHeader(usual).size, kStatusReportSize);
    EXPECT_EQ(ReadStatusReport(usual), report);
    // Starts behind the last word, where a payload of the usual size has bytes that carry nothing.
    for (std::size_t i = kHeaderSize + kReportWordsEnd; i < usual.size(); ++i) {
        EXPECT_EQ(usual[i], 0) << i;
    }
    // A payload of 8 would hold only overflow and error and lose the power value set above, so it
    // grows to the full six words.
    EXPECT_EQ(BuildStatusReport(report, 8).size(), kHeaderSize + kReportWordsEnd);
    EXPECT_EQ(BuildStatusReport(report, 0xFFFFFFFF).size(), kHeaderSize + kMaxPayloadSize);
}

}  // namespace
}  // namespace tidewell
