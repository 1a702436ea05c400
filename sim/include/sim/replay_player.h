// SPDX-License-Identifier: GPL-3.0-or-later
// A record played back on the simulator's clock: its clock starts at the
// console's first status request and again each time the record starts over
// (--loop), and the topside program's frames other than reports go out to the
// console connected when they fall due. Times come from the caller, so a test
// plays a record on a clock of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "sim/replay.h"
#include "sim/sim_log.h"
#include "sim/sim_options.h"

namespace tidewell::sim {

class ConsoleConnection;

class ReplayPlayer {
  public:
    using Clock = std::chrono::steady_clock;

    // `replay` may be none: then there is nothing to play.
    ReplayPlayer(std::unique_ptr<Replay> replay, const SimOptions& options, SimLog& log);

    // The record whose reports answer the console; none without one.
    Replay* Record() const { return replay_.get(); }
    // The console's first status request: the offsets count from now on.
    void Start(Clock::time_point now);
    // Sends the frames due by `now` to `connection` (none: they are left out).
    void Run(Clock::time_point now, ConsoleConnection* connection);
    // When the next frame falls due; nothing before the start or once all went.
    std::optional<Clock::time_point> NextDue();
    // The record from its start again, for a new console (--per-console).
    // Returns what to add to the log's line about it.
    std::string Renew();

  private:
    const SimOptions& options_;
    SimLog& log_;
    std::unique_ptr<Replay> replay_;
    std::optional<Clock::time_point> start_;
    unsigned restarts_ = 0;
};

}  // namespace tidewell::sim
