// SPDX-License-Identifier: GPL-3.0-or-later
// A program run by a test or a benchmark: its standard output and error read line
// by line by a thread of its own as they come, each line stamped with the
// moment it was read. The destructor kills, reaps and joins: nothing is left
// behind.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace tidewell::test {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct OutputLine {
    Clock::time_point seen;
    std::string text;
};

class WatchedProcess {
  public:
    WatchedProcess() = default;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    ~WatchedProcess();

    // `environment` entries ("NAME=value") replace or add to the test's own.
    bool Start(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
    pid_t Pid() const { return child_.Pid(); }
    bool Running() const { return child_.Running(); }

    std::size_t LineCount() const;
    std::vector<OutputLine> Lines() const;
    std::string Text() const;
    // Waits until one of the lines from index `from` on satisfies `match`;
    // returns its index, or nothing once `timeout` has passed.
    std::optional<std::size_t> WaitForLine(const std::function<bool(const std::string&)>& match,
                                           Millis timeout, std::size_t from = 0) const;

    bool Signal(int signal) const;
    // Polls for the end in small steps; the wait status once it has ended.
    std::optional<int> WaitExit(Millis timeout);
    // SIGKILL unless already ended, then reap; idempotent.
    void Kill();

  private:
    void ReadLoop(int fd);

    ChildProcess child_;
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<OutputLine> lines_;
    std::string partial_;
};

}  // namespace tidewell::test
