// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's command line.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/scenario.h"

namespace tidewell::sim {

struct SimOptions {
    sockaddr_in address{};  // where to listen; 127.0.0.1:1700 unless told otherwise
    FaultSet faults;
    // Faults apply to the first this-many connections only; 0 means to all.
    unsigned faultyConnections = 0;
    // A report this often without being asked; 0: only in answer to a request.
    int reportEveryMs = 0;
    // --scenario: the file, and its events and rules once read.
    std::string scenarioPath;
    Scenario scenario;
    // --time-scale: the model's slow processes and the timeline run this many
    // times as fast.
    double timeScale = 1.0;
    // --per-console: a fresh model and timeline for every new console.
    bool perConsole = false;
    // --noise [--seed N]: seeded variation on the readings.
    bool noise = false;
    std::uint64_t seed = 0;
    // --replay: a session record or capture whose topside side is played back,
    // --speed times as fast as it was recorded.
    std::string replayPath;
    double replaySpeed = 1.0;
    // --loop: the record again from its start, in place of the model.
    bool replayLoop = false;
};

enum class ParseOutcome { Run, Help, Version, Error };

// On Error, `error` says what was wrong with the command line.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimOptions& options,
                          std::string& error);

// The one-line synopsis, and the whole --help text that begins with it.
std::string UsageLine();
std::string UsageText();

}  // namespace tidewell::sim
