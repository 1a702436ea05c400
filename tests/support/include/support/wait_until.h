// SPDX-License-Identifier: GPL-3.0-or-later
// A bounded wait on a condition, for tests: polls instead of sleeping for a
// fixed time that stands for the condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tidewell::test {

// The bound of every "eventually" in the tests: generous, for a loaded
// two-core machine; a test that passes never waits for it.
inline constexpr int kEventuallyMs = 10000;

// True as soon as `condition` holds; false once `timeoutMs` has passed without it.
// `step` is the pause between looks.
bool WaitUntil(const std::function<bool()>& condition, std::int64_t timeoutMs,
               std::chrono::milliseconds step = std::chrono::milliseconds(2));

}  // namespace tidewell::test
