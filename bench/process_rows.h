// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of whole programs, read from outside through /proc: the real
// tidewell against the real topside-sim, and the reference dialogs, each
// started afresh for every repetition on 127.0.0.1:1700.
#pragma once

#include <string>
#include <vector>

#include "bench_table.h"
#include "bench_timing.h"

namespace tidewell::bench {

struct Programs {
    std::string tidewell;
    std::string topsideSim;
    std::string referenceDialog;
    std::string clickBench;
};

// Idle CPU, wake-ups and peak RSS, connected to topside-sim.
std::vector<Row> MeasureIdle(const Programs& programs, const Timing& timing);
// Exec to the first connection the program makes.
std::vector<Row> MeasureStartUp(const Programs& programs, const Timing& timing);
// The click and resync figures, from the in-process window driver.
std::vector<Row> MeasureClicks(const Programs& programs, const Timing& timing);

}  // namespace tidewell::bench
