// SPDX-License-Identifier: GPL-3.0-or-later
// Time readings of the link: whole seconds and the milliseconds within them,
// taken from a steady clock so that setting the wall clock cannot hide a dead link.
#pragma once

#include <cstdint>
#include <functional>

namespace tidewell {

struct TimeReading {
    std::int32_t seconds = 0;
    std::uint16_t milliseconds = 0;  // 0..999
};

// Milliseconds on a steady time line; tests inject their own to make
// "4000 ms vs 4001 ms" exact.
using LinkClock = std::function<std::int64_t()>;

std::int64_t SteadyMilliseconds();
TimeReading ToTimeReading(std::int64_t milliseconds);

// (now.seconds - then.seconds) x 1000 - then.milliseconds + now.milliseconds,
// in signed 32-bit arithmetic.
std::int32_t ElapsedMilliseconds(TimeReading then, TimeReading now);

}  // namespace tidewell
