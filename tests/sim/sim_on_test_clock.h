// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's server in this process on a clock the test moves: the
// one-console rule, scenario times, fault ends and the model's lags happen
// when the test says, not after a wait. Its log is kept in memory, and the
// instructor's terminal is a pipe the test types into.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_log.h"
#include "sim/sim_options.h"
#include "sim/sim_server.h"

namespace tidewell::simtest {

class SimOnTestClock {
  public:
    using Millis = std::chrono::milliseconds;

    // `args` as on topside-sim's command line (without the program's name),
    // a --scenario read as the program reads it. The clock stands at 0 ms.
    explicit SimOnTestClock(const std::vector<std::string>& args = {"--port", "0"});
    ~SimOnTestClock();
    SimOnTestClock(const SimOnTestClock&) = delete;
    SimOnTestClock& operator=(const SimOnTestClock&) = delete;

    // The command line was taken and the server started.
    bool Started() const { return started_; }
    // The server has not ended (as it does on a stop, or with a log it cannot write).
    bool Running() const { return started_ && !ended_; }
    // What the command line or the scenario was refused for, if it was.
    const std::string& Problem() const { return problem_; }

    std::string Log() const;
    // True once `text` is in the log after its first `from` characters.
    bool WaitForLog(const std::string& text, std::size_t from = 0) const;
    // The port from "listening on 127.0.0.1:PORT"; 0 when it never said so.
    std::uint16_t Port() const;

    Millis Now() const { return Millis(nowMs_.load()); }
    // Moves the clock on (or to `at`) and lets the server see it at once.
    void Advance(Millis by) { MoveTo(Now() + by); }
    void MoveTo(Millis at);
    // A line on the instructor's terminal; the server reads it at once.
    void Type(const std::string& line);
    // The instructor's terminal closes; the clock then moves unseen until the
    // server wakes for something else.
    void CloseInput();

  private:
    sim::SimOptions options_;
    bool started_ = false;
    std::atomic<bool> ended_{false};
    std::string problem_;
    std::atomic<std::int64_t> nowMs_{0};
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    int wake_[2] = {-1, -1};
    int input_[2] = {-1, -1};
    int logFd_ = -1;
    std::unique_ptr<sim::SimLog> log_;
    std::unique_ptr<sim::SimServer> server_;
    std::thread runner_;
};

}  // namespace tidewell::simtest
