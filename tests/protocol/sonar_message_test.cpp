// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/sonar_message.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/byte_vectors.h"

namespace tidewell {
namespace {

using test::Bytes;
using test::MessageOf;

// Checks the in-memory record against the wire: LoadMessage, reached directly or through
// MessageOf, fills it from frame bytes, and FrameOf gives it back as bytes. The size field comes
// from the frame and may be wrong, so most of the cases are about how far each function goes when
// it disagrees with the bytes or with the record.
TEST(SonarMessage, HeaderFieldsSitAtTheirWireOffsets) {
    auto message =
        MessageOf(Bytes("01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00 "
                        "14 00 00 00 01 00 00 00 00 00 00 00"));
    EXPECT_EQ(message->header.marker, kSonarMarker);
    EXPECT_EQ(message->header.version, kSonarVersion);
    EXPECT_EQ(message->header.messageType, kCouplingType);
    EXPECT_EQ(message->header.subsystem, kHighFrequencySidescan);
    EXPECT_EQ(message->header.size, 12u);
    EXPECT_EQ(message->payload[0], 0x14);
    EXPECT_EQ(message->payload[4], 0x01);
}

TEST(SonarMessage, LoadingAShorterFrameLeavesZerosAfterItsPayload) {
    auto message = std::make_unique<SonarMessage>();
    // Neither payload nor header starts out as zero, so zeros found later were put there by the
    // load.
    std::memset(message.get(), 0xAA, sizeof(SonarMessage));
    LoadMessage(Bytes("01 16 0B 00 81 00 00 15 00 00 00 00 0C 00 00 00 "
                      "14 00 00 00 01 00 00 00 00 00 00 00"),
                *message);
    // The 12-byte payload loaded before must not show through: bytes 4 to 11 have to be cleared as
    // well as the rest.
    LoadMessage(Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00"), *message);

    EXPECT_EQ(message->header.size, 4u);
    EXPECT_EQ(message->payload[0], 1);
    for (std::size_t i = 4; i < kMaxPayloadSize; ++i) {
        ASSERT_EQ(message->payload[i], 0) << "payload byte " << i;
    }
}

TEST(SonarMessage, LoadTakesNothingBeyondTheAnnouncedPayloadOrTheRecord) {
    // size 2, but four payload bytes follow: the last two are not part of the frame.
    auto message = MessageOf(Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 02 00 00 00 07 08 09 0A"));
    EXPECT_EQ(message->payload[1], 0x08);
    EXPECT_EQ(message->payload[2], 0);

    FrameBytes tooLong(kHeaderSize + kMaxPayloadSize + 100, 0x5A);
    // The four size bytes become 0xFFFFFFFF, so that only the record's own capacity can stop the
    // copy.
    tooLong[12] = 0xFF, tooLong[13] = 0xFF, tooLong[14] = 0xFF, tooLong[15] = 0xFF;
    message = MessageOf(tooLong);
    EXPECT_EQ(message->payload[kMaxPayloadSize - 1], 0x5A);
}

TEST(SonarMessage, FrameOfIsHeaderPlusSizeAndNeverLeavesTheRecord) {
    auto message = MessageOf(Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(FrameOf(*message).size(), 16u);

    message->header.size = 100;
    EXPECT_EQ(FrameOf(*message).size(), 116u);

    // Added to the header in 32 bits, this size would wrap round to 15; the result has to be the
    // whole record instead.
    message->header.size = 0xFFFFFFFF;
    EXPECT_EQ(FrameOf(*message).size(), sizeof(SonarMessage));
}

TEST(SonarMessage, ReadWordIsLittleEndianAndZeroPastTheEnd) {
    const FrameBytes bytes = Bytes("78 EC FF FF 60 01");
    EXPECT_EQ(ReadWord(bytes, 0), 0xFFFFEC78u);
    // Only two bytes are left at offset 4, and the missing upper two count as zero.
    EXPECT_EQ(ReadWord(bytes, 4), 0x0160u);
    EXPECT_EQ(ReadWord(bytes, 6), 0u);
    // An end computed as offset + 4 would wrap round to a small number here, so the bound has to
    // hold without that sum.
    EXPECT_EQ(ReadWord(bytes, SIZE_MAX), 0u);
}

}  // namespace
}  // namespace tidewell
