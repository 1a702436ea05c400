// SPDX-License-Identifier: GPL-3.0-or-later
// The levels of extremes against a full pass over the same values: the same
// least and greatest value, at the same (earliest) position, for stretches of
// one value, on and across the edges of every level, over values that are
// missing, and after the oldest values were forgotten.
#include "console/history/history_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tidewell {
namespace {

using Extremes = MinMaxPyramid::Extremes;

std::optional<Extremes> FullPass(const std::vector<double>& values, std::size_t first,
                                 std::size_t last) {
    std::optional<Extremes> found;
    for (std::size_t i = first; i < last; ++i) {
        const double v = values[i];
        if (std::isnan(v)) continue;
        if (!found) found = Extremes{i, i, v, v};
        if (v < found->low) found->low = v, found->least = i;
        if (v > found->high) found->high = v, found->greatest = i;
    }
    return found;
}

void ExpectSame(const MinMaxPyramid& levels, const std::vector<double>& values, std::size_t first,
                std::size_t last) {
    SCOPED_TRACE(testing::Message() << "[" << first << ", " << last << ")");
    const auto leaf = [&values](std::size_t i) { return values[i]; };
    const std::optional<Extremes> want = FullPass(values, std::max(first, levels.Begin()), last);
    const std::optional<Extremes> got = levels.Over(first, last, leaf);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) return;
    EXPECT_EQ(got->low, want->low);
    EXPECT_EQ(got->high, want->high);
    EXPECT_EQ(got->least, want->least);
    EXPECT_EQ(got->greatest, want->greatest);
}

// Values in a narrow range, so that equal values are common and the earliest
// must be told apart; now and then none, and a one-value spike either way.
std::vector<double> Values(std::size_t count) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> step(-2, 2);
    std::uniform_int_distribution<int> rare(0, 500);
    std::vector<double> values;
    double level = 20;
    for (std::size_t i = 0; i < count; ++i) {
        level = std::clamp(level + step(random), 0.0, 40.0);
        const int roll = rare(random);
        values.push_back(roll == 0   ? NAN
                         : roll == 1 ? level + 900
                         : roll == 2 ? level - 900
                                     : level);
    }
    // A stretch with no value at all, longer than a block of 64.
    std::fill(values.begin() + 5000, values.begin() + 5100, NAN);
    return values;
}

TEST(HistoryPyramid, GivesTheExtremesOfAFullPass) {
    // Past the top level's 32768, so that every level serves whole blocks.
    const std::vector<double> values = Values(70'000);
    MinMaxPyramid levels;
    for (const double v : values) levels.Push(v);
    const struct {
        std::size_t first, last;
    } spans[] = {
        {0, 1},       {9, 10},          {0, 8},           {8, 16},          {7, 9},
        {63, 65},     {64, 128},        {1, 511},         {512, 4096},      {4095, 4097},
        {5000, 5100}, {4990, 5110},     {32767, 32769},   {32768, 65536},   {100, 69'999},
        {0, 70'000},  {12'345, 54'321}, {69'990, 70'000}, {30'000, 30'000},
    };
    for (const auto& span : spans) ExpectSame(levels, values, span.first, span.last);
}

TEST(HistoryPyramid, KeepsItsPositionsWhenTheOldestAreForgotten) {
    const std::vector<double> values = Values(40'000);
    MinMaxPyramid levels;
    for (const double v : values) levels.Push(v);
    for (std::size_t i = 0; i < 4'100; ++i) levels.PopFront();
    EXPECT_EQ(levels.Begin(), 4'100u);
    EXPECT_EQ(levels.End(), 40'000u);
    // Blocks partly forgotten are never taken whole; stretches before Begin() are cut.
    for (const auto& [first, last] : std::vector<std::pair<std::size_t, std::size_t>>{
             {4'100, 4'101}, {4'100, 4'160}, {4'100, 40'000}, {4'159, 8'200}, {0, 4'200}}) {
        ExpectSame(levels, values, first, last);
    }
    // Values go on arriving after the forgetting.
    std::vector<double> more = values;
    for (int i = 0; i < 100; ++i) {
        more.push_back(-1000.0 - i);
        levels.Push(more.back());
    }
    ExpectSame(levels, more, 4'100, more.size());
    EXPECT_LT(levels.ApproximateBytes(), more.size() / 7 * 24 + 5 * 24);
}

}  // namespace
}  // namespace tidewell
