// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder's standard output: gathered into large writes, yet shown as it
// comes when the input has to wait or output has waited long enough, so that
// the decoder works at the end of a pipe that stays open. Every write is checked.
#pragma once

#include <chrono>
#include <string>

namespace tidewell::decode {

class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}

    // Text to be written; call Written() after adding to it.
    std::string& Text() { return text_; }
    // Writes what is gathered once there is a lot of it or it has waited long.
    void Written();
    // Writes everything gathered now. False once any write has failed.
    bool Flush();
    // The errno of the first failed write, 0 while none has failed.
    int Error() const { return error_; }

  private:
    using Clock = std::chrono::steady_clock;
    int fd_;
    int error_ = 0;
    std::string text_;
    Clock::time_point since_{};  // when text_ stopped being empty
    unsigned pieces_ = 0;        // Written() calls, for reading the clock now and then
};

}  // namespace tidewell::decode
