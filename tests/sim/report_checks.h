// SPDX-License-Identifier: GPL-3.0-or-later
// What a test may expect of a status report from the simulator.
#pragma once

#include <gtest/gtest.h>

#include "protocol/sonar_message.h"

namespace tidewell::simtest {

struct ReportWords {
    std::int32_t overflow, error;
    std::uint32_t activity;
    std::int32_t bottle, ambient, power;
};

inline ReportWords WordsOf(const FrameBytes& frame) {
    const std::span<const std::uint8_t> payload(frame.data() + kHeaderSize,
                                                frame.size() - kHeaderSize);
    const auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(ReadWord(payload, at));
    };
    return {word(0), word(4), ReadWord(payload, 32), word(44), word(48), word(52)};
}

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
    const ReportWords words = WordsOf(frame);
    EXPECT_EQ(words.overflow, 0);
    EXPECT_EQ(words.error, 0);
    EXPECT_EQ(words.power, supply);
    EXPECT_GE(words.ambient, 16);
    EXPECT_LE(words.ambient, 20);
    EXPECT_GE(words.bottle, words.ambient + 1);
    EXPECT_LE(words.bottle, words.ambient + 3);
}

}  // namespace tidewell::simtest
