// SPDX-License-Identifier: GPL-3.0-or-later
// What waits to go out on one connection, written without ever blocking the
// simulator's loop: a step that the socket cannot take yet stays at the head
// until the socket is writable again, and a step with a pause waits its turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/report_plan.h"

namespace tidewell::sim {

class OutQueue {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        Drained,     // everything due was written and nothing else waits
        WouldBlock,  // the socket is full; try again when it is writable
        Waiting,     // the head step's pause has not run out
        Stall,       // a Stall step was reached
        Close,       // a Close step was reached
        Reset,       // a Reset step was reached
        Failed,      // the socket refused the bytes; `error` holds errno
    };

    void Push(OutStep step, Clock::time_point now);
    void Clear();
    bool Empty() const { return steps_.empty(); }
    // When the head step may go; nothing when the queue is empty.
    std::optional<Clock::time_point> HeadDue() const;

    Outcome Pump(int fd, Clock::time_point now, int& error);
    std::uint64_t BytesSent() const { return bytesSent_; }

  private:
    void PopHead(Clock::time_point now);

    std::deque<OutStep> steps_;
    std::size_t offset_ = 0;  // bytes of the head step already written
    Clock::time_point headDue_{};
    std::uint64_t bytesSent_ = 0;
};

}  // namespace tidewell::sim
