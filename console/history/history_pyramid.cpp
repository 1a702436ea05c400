// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_pyramid.h"

namespace tidewell {

// Keeps the lowest and highest value, and the offset where each first occurred, in blocks of
// several sizes over a sliding run of values. Push adds a value to the last block of every level,
// and PopFront drops blocks from the front once they are wholly forgotten. Positions are running
// counts that popping doesn't renumber, so block limits stay fixed. Join merges the extremes of
// stretches, which must come in time order.
void MinMaxPyramid::Push(double value) {
    const std::size_t at = end_++;
    for (std::size_t level = 0; level < kLevels; ++level) {
        Level& held = levels_[level];
        const std::size_t size = SizeOf(level);
        if (at % size == 0) {
            if (held.blocks.empty()) held.first = at / size;
            held.blocks.emplace_back();
        }
        // Tested after the block is opened, so a NaN still takes up a position and a block of
        // nothing else keeps its extremes unset.
        if (std::isnan(value)) continue;
        Block& block = held.blocks.back();
        const auto offset = static_cast<std::uint32_t>(at % size);
        // Strictly beyond: of equal values the earliest stays.
        if (std::isnan(block.low) || value < block.low) {
            block.low = value;
            block.least = offset;
        }
        if (std::isnan(block.high) || value > block.high) {
            block.high = value;
            block.greatest = offset;
        }
    }
}

void MinMaxPyramid::PopFront() {
    if (begin_ == end_) return;
    ++begin_;
    for (std::size_t level = 0; level < kLevels; ++level) {
        Level& held = levels_[level];
        const std::size_t size = SizeOf(level);
        // A block partly forgotten stays: a stretch asked for never covers it whole.
        while (!held.blocks.empty() && (held.first + 1) * size <= begin_) {
            // With a size of 4, block 0 goes when begin_ reaches 4, not before.
            held.blocks.pop_front();
            ++held.first;
        }
    }
}

std::size_t MinMaxPyramid::ApproximateBytes() const {
    std::size_t blocks = 0;
    for (const Level& level : levels_) blocks += level.blocks.size();
    return blocks * sizeof(Block);
}

void MinMaxPyramid::Join(std::optional<Extremes>& into, const Extremes& later) {
    if (!into) {
        into = later;
        return;
    }
    // Of equal values the one already found is the earlier.
    if (later.low < into->low) {
        into->low = later.low;
        into->least = later.least;
    }
    if (later.high > into->high) {
        into->high = later.high;
        into->greatest = later.greatest;
    }
}

}  // namespace tidewell
