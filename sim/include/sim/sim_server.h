// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's one loop: a listener, at most one console connection, and
// the timers of the faults, all driven by a single poll() that also watches
// for the stop signal.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "sim/console_connection.h"
#include "sim/sim_log.h"
#include "sim/sim_options.h"
#include "sim/unique_fd.h"

namespace tidewell::sim {

class SimServer {
  public:
    // wakeFd turns readable, with the signal's number as one byte, when the
    // simulator is to stop.
    SimServer(const SimOptions& options, SimLog& log, int wakeFd);
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Serves until told to stop. Returns the process's exit status.
    int Run();

  private:
    using Clock = std::chrono::steady_clock;

    bool ListenNormally(Clock::time_point now, bool retryOnFailure);
    bool StartHanging(Clock::time_point now);
    void StartRefusing(Clock::time_point now);
    void RunTimers(Clock::time_point now);
    void AcceptConsole(Clock::time_point now);
    void EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now);
    int PollTimeout(Clock::time_point now) const;
    bool FaultsApplyTo(unsigned connectionNumber) const;

    const SimOptions& options_;
    SimLog& log_;
    int wakeFd_;
    Clock::time_point start_{};
    sockaddr_in address_{};  // its port is the one actually bound once listening

    UniqueFd listener_;
    std::optional<Clock::time_point> listenAgainAt_;  // end of a refusal, or a retry
    bool hanging_ = false;
    std::vector<UniqueFd> hangFillers_;
    std::optional<Clock::time_point> hangEndsAt_;

    std::unique_ptr<ConsoleConnection> connection_;
    unsigned connectionsSeen_ = 0;
};

}  // namespace tidewell::sim
