// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's one loop: a listener, at most one console connection, and
// the timers of the faults, all driven by a single poll() that also watches
// for the stop signal.
#pragma once

#include <netinet/in.h>

#include <array>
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
    // simulator is to stop. `replay`, when given, is the record played back.
    SimServer(const SimOptions& options, SimLog& log, int wakeFd,
              std::unique_ptr<Replay> replay = nullptr);
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Serves until told to stop. Returns the process's exit status.
    int Run();

  private:
    using Clock = std::chrono::steady_clock;

    bool ListenNormally(Clock::time_point now, bool retryOnFailure);
    // Never accepts, for `lasting` (0: for good).
    bool StartHanging(Clock::time_point now, int lastingMs);
    void StartRefusing(Clock::time_point now);
    void RunTimers(Clock::time_point now);
    void AcceptConsole(Clock::time_point now);
    void EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now);
    int PollTimeout(Clock::time_point now) const;
    bool FaultsApplyTo(unsigned connectionNumber) const;
    // The command line's faults for this connection with the scenario's on top.
    FaultSet FaultsFor(unsigned connectionNumber) const;
    std::chrono::milliseconds UnpromptedPeriod(const FaultSet& faults) const;
    void RunScenario(Clock::time_point now);
    void PlayEvent(const ScenarioEvent& event, Clock::time_point now);
    void DropConnection(const std::string& reason, bool abortive);
    void RunReplay(Clock::time_point now);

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

    SonarModel model_;
    // The scenario's clock starts at the first console connection.
    std::optional<Clock::time_point> scenarioStart_;
    std::size_t nextEvent_ = 0;
    FaultSet scenarioFaults_;
    std::array<std::optional<Clock::time_point>, kFaultCount> scenarioFaultEnds_{};
    // The replay's clock, too, starts at the first console connection.
    std::unique_ptr<Replay> replay_;
    std::optional<Clock::time_point> replayStart_;
    std::unique_ptr<ConsoleConnection> connection_;
    unsigned connectionsSeen_ = 0;
};

}  // namespace tidewell::sim
