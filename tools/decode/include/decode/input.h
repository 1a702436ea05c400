// SPDX-License-Identifier: GPL-3.0-or-later
// Reads one input to its end, checking every read.
#pragma once

#include <functional>
#include <span>

namespace tidewell::decode {

// True when a read from `fd` would wait for more input (a pipe or terminal
// with nothing in it yet).
bool WouldWait(int fd);

// Hands each piece read from `fd` to `take`, which returns false to stop early.
// Before a read that would wait for more input, `beforeWait` runs (to show the
// output so far). Returns 0 at the end of the input or when stopped, otherwise
// the errno of the read that failed.
int ReadInput(int fd, const std::function<void()>& beforeWait,
              const std::function<bool(std::span<const char>)>& take);

}  // namespace tidewell::decode
