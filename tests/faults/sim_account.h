// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's own account of a run, read from its timestamped lines: when
// consoles connected and went, when a fault acted and when a status request
// came in. Times are the simulator's stamps in milliseconds, so intervals do
// not depend on how promptly the test read the lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/watched_process.h"

namespace tidewell::test {

enum class SimEventKind {
    Listening,      // "listening on ..."
    Connected,      // "connected  connection N from ..."
    Disconnected,   // "disconnected  connection N from ...: reason"
    Fault,          // "fault NAME: ..."
    StatusRequest,  // "rx  status request"
    LinesMissed,    // the simulator could not write some lines: the account has holes
    Other,
};

struct SimEvent {
    SimEventKind kind = SimEventKind::Other;
    std::int64_t simMs = 0;  // the simulator's stamp, milliseconds, never going back
    Clock::time_point seen;  // when the test read the line
    std::string text;        // the line without its stamp
};

std::vector<SimEvent> ParseSimAccount(const std::vector<OutputLine>& lines);

// Predicates for WatchedProcess::WaitForLine.
bool IsConnectedLine(const std::string& line);
bool IsDisconnectedLine(const std::string& line);
bool IsStatusRequestLine(const std::string& line);
bool IsListeningLine(const std::string& line);

// One connection from its connected line to its disconnected line (if any),
// with the status requests that arrived on it.
struct Connection {
    std::int64_t connectedMs = 0;
    std::optional<std::int64_t> disconnectedMs;
    std::string endReason;
    std::vector<std::int64_t> requestsMs;
    std::vector<std::int64_t> faultsMs;  // fault lines while it was open
};

std::vector<Connection> Connections(const std::vector<SimEvent>& events);

// Milliseconds from each connection's end to the next connection's start.
std::vector<std::int64_t> ReconnectDelays(const std::vector<Connection>& connections);

// The gaps between consecutive status requests within each connection. A
// request that arrives right as a connection opens is one that waited in the
// console's outbox through the reconnection; it starts no gap.
std::vector<std::int64_t> RequestGaps(const std::vector<Connection>& connections,
                                      std::int64_t leftoverWindowMs);

}  // namespace tidewell::test
