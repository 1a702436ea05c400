// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link_clock.h"

#include <chrono>

#include "link/frame_tap.h"

namespace tidewell {

std::int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t WallMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

TimeReading ToTimeReading(std::int64_t milliseconds) {
    // Floor division, so a reading before the clock's origin still has its
    // milliseconds within 0..999.
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    return {static_cast<std::int32_t>(seconds), static_cast<std::uint16_t>(rest)};
}

std::int32_t ElapsedMilliseconds(TimeReading then, TimeReading now) {
    // Unsigned arithmetic wraps at 32 bits without undefined behaviour; the
    // conversion back to signed is modular.
    std::uint32_t seconds =
        static_cast<std::uint32_t>(now.seconds) - static_cast<std::uint32_t>(then.seconds);
    std::uint32_t elapsed = seconds * 1000u - then.milliseconds + now.milliseconds;
    return static_cast<std::int32_t>(elapsed);
}

}  // namespace tidewell
