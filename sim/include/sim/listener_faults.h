// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's listening socket and the faults that take it away: no
// listener for a while (refuse), or one that never accepts while its backlog
// is kept full, so that a console's connect hangs (hang-connect). Each ends on
// a timer or when told, and a listener that cannot be opened again is retried.
// Times come from the caller, so a test runs it on a clock of its own.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <vector>

#include "sim/faults.h"
#include "sim/sim_log.h"
#include "sim/unique_fd.h"

namespace tidewell::sim {

class ListenerFaults {
  public:
    using Clock = std::chrono::steady_clock;

    ListenerFaults(const sockaddr_in& address, SimLog& log) : address_(address), log_(log) {}

    // Starts as the command line's faults say: hanging, refusing or listening
    // normally. False when there is no listening at all (it was said why).
    bool Open(const FaultSet& faults, Clock::time_point now);

    // The socket to poll for a console's connect; -1 while there is none or
    // while it hangs.
    int PollFd() const { return listener_.Valid() && !hanging_ ? listener_.Get() : -1; }
    // A console's connection, when one is waiting.
    UniqueFd Accept();

    // No listener for `period`, whatever was in force before.
    void Refuse(std::chrono::milliseconds period, Clock::time_point now);
    // Connects hang for `period` (0: until ListenAgain).
    void Hang(std::chrono::milliseconds period, Clock::time_point now);
    // Ends a refusal or a hang at once; nothing to do when listening normally.
    void ListenAgain(Clock::time_point now);

    // Ends what has come to its end by `now`, and retries a failed listen.
    void Run(Clock::time_point now);
    // When Run has something to do next.
    std::optional<Clock::time_point> NextDue() const;

  private:
    bool ListenNormally(Clock::time_point now, bool retryOnFailure);
    bool StartHanging(Clock::time_point now, std::chrono::milliseconds lasting);
    // Closes the listener and ends any hang, with no timer left running.
    void Close();

    sockaddr_in address_;  // its port is the one actually bound once listening
    SimLog& log_;
    UniqueFd listener_;
    std::optional<Clock::time_point> listenAgainAt_;  // end of a refusal, or a retry
    bool hanging_ = false;
    std::vector<UniqueFd> hangFillers_;
    std::optional<Clock::time_point> hangEndsAt_;
};

}  // namespace tidewell::sim
