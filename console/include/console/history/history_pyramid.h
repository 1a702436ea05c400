// SPDX-License-Identifier: GPL-3.0-or-later
// The least and greatest value of any stretch of a series in a few dozen
// steps, however long the stretch: levels of blocks of 8, 64, 512... values,
// each block holding its extremes, kept up to date as values arrive. So a
// plot of two days asks one block per slice instead of reading every report
// on every redraw, and keeps every spike a full reading would.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tidewell {

class MinMaxPyramid {
  public:
    static constexpr std::size_t kFanOut = 8;
    static constexpr std::size_t kLevels = 5;  // blocks of 8 up to 32768 values

    // Where the least and greatest value of a stretch lie (the earliest of
    // equal values), and what they are.
    struct Extremes {
        std::size_t least = 0;
        std::size_t greatest = 0;
        double low = 0;
        double high = 0;
    };

    // Appends the value at the next position; NaN where the series has none.
    void Push(double value);
    // Forgets the oldest position; the others keep their numbers.
    void PopFront();
    // The positions held: [Begin(), End()).
    std::size_t Begin() const { return begin_; }
    std::size_t End() const { return end_; }
    // The extremes of positions [first, last), or none where no value is. The
    // values themselves are not kept: `leaf(position)` gives one (NaN for
    // none) and must give what was pushed there.
    template <typename Leaf>
    std::optional<Extremes> Over(std::size_t first, std::size_t last, const Leaf& leaf) const;
    // Adds the extremes of a stretch after those already found.
    static void Join(std::optional<Extremes>& into, const Extremes& later);
    // What the blocks take, as the allocator sees it (roughly).
    std::size_t ApproximateBytes() const;

  private:
    struct Block {
        double low = NAN;
        double high = NAN;
        std::uint32_t least = 0;  // offsets from the block's first position
        std::uint32_t greatest = 0;
    };
    struct Level {
        std::deque<Block> blocks;
        std::size_t first = 0;  // the number of the first block held
    };
    static constexpr std::size_t SizeOf(std::size_t level) {
        std::size_t size = 1;
        for (std::size_t i = 0; i <= level; ++i) size *= kFanOut;
        return size;
    }

    std::array<Level, kLevels> levels_;  // levels_[0] holds blocks of 8
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

template <typename Leaf>
std::optional<MinMaxPyramid::Extremes> MinMaxPyramid::Over(std::size_t first, std::size_t last,
                                                           const Leaf& leaf) const {
    std::optional<Extremes> found;
    std::size_t at = std::max(first, begin_);
    last = std::min(last, end_);
    while (at < last) {
        // The largest block that starts here and ends in time.
        std::size_t level = kLevels;
        while (level > 0) {
            const std::size_t size = SizeOf(level - 1);
            if (at % size == 0 && at + size <= last) break;
            --level;
        }
        if (level == 0) {
            const double value = leaf(at);
            if (!std::isnan(value)) Join(found, {at, at, value, value});
            ++at;
            continue;
        }
        const std::size_t size = SizeOf(level - 1);
        const Level& held = levels_[level - 1];
        const Block& block = held.blocks[at / size - held.first];
        if (!std::isnan(block.low)) {
            Join(found, {at + block.least, at + block.greatest, block.low, block.high});
        }
        at += size;
    }
    return found;
}

}  // namespace tidewell
