// SPDX-License-Identifier: GPL-3.0-or-later
// The instructor's lines on the simulator's standard input, read without ever
// holding up the simulator's loop: whole lines only, a line too long to be
// one refused, and the end of the input taken quietly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::sim {

class InstructorInput {
  public:
    using Clock = std::chrono::steady_clock;

    explicit InstructorInput(int fd);

    // The descriptor to poll for reading; -1 when there is none, it has ended,
    // or it is a terminal that belongs to the foreground for now.
    int PollFd(Clock::time_point now) const;
    std::optional<Clock::time_point> NextDue() const { return retryAt_; }

    struct Read {
        std::vector<std::string> lines;
        std::vector<std::string> problems;  // for the log
        bool ended = false;
    };
    // Reads once what is there, after a poll said so.
    Read ReadSome(Clock::time_point now);

  private:
    int fd_;
    std::string pending_;
    bool discarding_ = false;  // the rest of a line too long to take
    std::optional<Clock::time_point> retryAt_;
};

}  // namespace tidewell::sim
