// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's one loop: the listener and its faults, at most one console
// connection, the drill, the replay and the instructor's input, each a part of
// its own that this loop polls and runs on the simulator's clock, with the
// stop signal watched by the same poll().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "sim/console_connection.h"
#include "sim/drill.h"
#include "sim/instructor_input.h"
#include "sim/listener_faults.h"
#include "sim/replay_player.h"
#include "sim/sim_log.h"
#include "sim/sim_options.h"

namespace tidewell::sim {

class SimServer : private DrillTarget {
  public:
    // wakeFd turns readable, with the signal's number as one byte, when the
    // simulator is to stop. `replay`, when given, is the record played back.
    // `now` is the simulator's clock: the steady clock unless a test gives
    // one of its own, so that the 5 s rule and the timers are tried exactly.
    using NowFn = std::function<std::chrono::steady_clock::time_point()>;
    SimServer(const SimOptions& options, SimLog& log, int wakeFd,
              std::unique_ptr<Replay> replay = nullptr, NowFn now = {});
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Serves until told to stop. Returns the process's exit status.
    // `inputFd` carries the instructor's lines (-1: none).
    int Run(int inputFd = -1);

  private:
    // What the drill acts on.
    SonarModel& Model() override { return model_; }
    SonarModel::Millis ModelTime(Clock::time_point now) const override;
    void FaultsChanged(Clock::time_point now) override;
    void Drop(const std::string& reason) override { DropConnection(reason, true); }
    void Refuse(std::chrono::milliseconds period, Clock::time_point now) override;
    void Hang(std::chrono::milliseconds period, Clock::time_point now) override;
    void ListenAgain(Clock::time_point now) override;

    void OnConsoleFrame(std::span<const std::uint8_t> frame, Clock::time_point now);
    void OnInstructorLine(const std::string& line, Clock::time_point now);
    // A fresh sonar and drill (and record) for a new console, with --per-console.
    void Renew(Clock::time_point now);

    void RunTimers(Clock::time_point now);
    void AcceptConsole(Clock::time_point now);
    void EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now);
    int PollTimeout(Clock::time_point now);
    bool FaultsApplyTo(unsigned connectionNumber) const;
    // The command line's faults for this connection with the scenario's on top.
    FaultSet FaultsFor(unsigned connectionNumber) const;
    std::chrono::milliseconds UnpromptedPeriod(const FaultSet& faults) const;
    void DropConnection(const std::string& reason, bool abortive);

    const SimOptions& options_;
    NowFn now_;
    SimLog& log_;
    int wakeFd_;
    ListenerFaults listener_;

    SonarModel model_;
    Clock::time_point modelStart_{};
    // The timeline starts at the first status request of a console.
    std::unique_ptr<Drill> drill_;
    bool connectionBusy_ = false;  // a connection's frame is being served
    // The replay's clock, too, starts at that first status request.
    ReplayPlayer replay_;
    std::unique_ptr<ConsoleConnection> connection_;
    std::optional<InstructorInput> input_;
    unsigned connectionsSeen_ = 0;
};

}  // namespace tidewell::sim
