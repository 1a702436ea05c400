// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/output.h"

#include <unistd.h>

#include <cerrno>

namespace tidewell::decode {

namespace {

constexpr std::size_t kFlushAt = 256 * 1024;
// Input that never waits (a device, a huge file) still shows its output this soon.
constexpr std::chrono::milliseconds kLongestHold{100};
// The clock is read once in so many pieces of output: input that never waits
// gives them thousands of times faster than the hold is long, and a clock read
// per frame would cost a decoder a twentieth of its time.
constexpr unsigned kPiecesPerClockRead = 64;

}  // namespace

void Output::Written() {
    if (text_.empty()) return;
    if (text_.size() >= kFlushAt) {
        Flush();
        return;
    }
    if (since_ != Clock::time_point{} && ++pieces_ % kPiecesPerClockRead != 0) return;
    const Clock::time_point now = Clock::now();
    if (since_ == Clock::time_point{}) since_ = now;
    if (now - since_ >= kLongestHold) Flush();
}

bool Output::Flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < text_.size()) {
        const ssize_t wrote = ::write(fd_, text_.data() + done, text_.size() - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (errno != EINTR) {
            error_ = errno;
        }
    }
    text_.clear();
    since_ = {};
    return error_ == 0;
}

}  // namespace tidewell::decode
