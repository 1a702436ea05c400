// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/wait_until.h"

#include <thread>

namespace tidewell::test {

bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs,
               std::chrono::milliseconds step) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking before the deadline test gives the condition one look even with a timeout of 0,
        // and one more after the last pause.
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace tidewell::test
