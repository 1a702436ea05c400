// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the fault matrix: topside-sim with a fault and the real tidewell,
// both on 127.0.0.1:1700, watched from outside only. The fixture starts them,
// waits on what the simulator reports, closes the console with a signal at a
// chosen moment and measures how it ends; whatever happens, both programs are
// gone when the test is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "matrix_table.h"
#include "sim_account.h"
#include "support/wait_until.h"
#include "support/watched_process.h"

namespace tidewell::test {

// Where the console is when it is told to close.
enum class ClosePhase {
    Connected,       // link up, resync done
    JustConnected,   // the simulator has just accepted: the resync is under way
    ReconnectPause,  // link just lost: the worker's 1000 ms pause
    StalledFrame,    // the worker holds half a frame that gets no more bytes
    Connecting,      // the connect hangs on a listener that never accepts
    Cycling,         // reconnecting about once a second
};
const char* PhaseName(ClosePhase phase);

// The last line of every resync: the sub-bottom start-up message.
bool IsResyncEndLine(const std::string& line);
// A line of the simulator's given fault acting.
std::function<bool(const std::string&)> IsFaultLine(const std::string& fault);

class MatrixRun : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator and waits for its first line: it listens, or it
    // says that it does not yet.
    void StartSim(const std::vector<std::string>& args);
    void StartConsole();
    // The index of the n-th (from 1) line of the simulator that matches.
    std::optional<std::size_t> WaitNth(const std::function<bool(const std::string&)>& match, int n,
                                       std::int64_t timeoutMs) const;
    // Signals the console and measures its end: the process ends within the
    // bound with status 0, and (when `connectionOpen`) the simulator sees the
    // connection go before the 1000 ms pause would be over.
    void Close(int signal, ClosePhase phase, bool connectionOpen);
    // Stops the simulator, which ends with status 0; afterwards its account
    // is complete.
    void StopSim();
    std::vector<SimEvent> Account() const { return ParseSimAccount(sim.Lines()); }
    // The simulator accepted no connection after the console was told to close.
    void ExpectNoConnectAfterClose() const;
    // Every gap between status requests is the period, within the tolerance.
    void CheckCadence(const std::vector<std::int64_t>& gaps);
    void CheckReconnects(const std::vector<Connection>& connections, std::size_t atLeast);

    WatchedProcess sim;
    WatchedProcess console;
    RowFigures figures;
    Clock::time_point signalAt{};
    std::size_t simLinesAtSignal = 0;
};

// Milliseconds from `from` to `to`.
std::int64_t MsBetween(Clock::time_point from, Clock::time_point to);
// The step of a wait on a condition: the conditions here read /proc.
inline constexpr Millis kConditionPollStep{10};
using test::WaitUntil;

}  // namespace tidewell::test
