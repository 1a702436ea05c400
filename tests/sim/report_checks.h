// SPDX-License-Identifier: GPL-3.0-or-later
// What a test may expect of a status report from the simulator.
#pragma once

#include <gtest/gtest.h>

#include "protocol/status_report.h"

namespace tidewell::simtest {

// A whole status report frame with the given payload size and the values of a
// sonar at rest.
// `supply` is 24 V with every sonar off, less with one on.
inline void ExpectPlausibleReport(const FrameBytes& frame, std::uint32_t payloadSize = 64,
                                  std::int32_t supply = 24) {
    ASSERT_EQ(frame.size(), kHeaderSize + payloadSize);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(frame[1], 0x16);
    EXPECT_EQ(frame[2], kSonarVersion);
    EXPECT_EQ(ReadWord(frame, 4) & 0xFFFFu, kStatusReportType);
    EXPECT_EQ(frame[6], 0) << "commandType";
    EXPECT_EQ(frame[7], 0) << "subsystem";
    EXPECT_EQ(frame[8], 0) << "channel";
    EXPECT_EQ(ReadWord(frame, 12), payloadSize);
    const StatusReport words = ReadStatusReport(frame);
    EXPECT_EQ(words.overflow, 0);
    EXPECT_EQ(words.error, 0);
    EXPECT_EQ(words.powerV, supply);
    EXPECT_GE(words.ambientC, 16);
    EXPECT_LE(words.ambientC, 20);
    EXPECT_GE(words.bottleC, words.ambientC + 1);
    EXPECT_LE(words.bottleC, words.ambientC + 3);
}

}  // namespace tidewell::simtest
