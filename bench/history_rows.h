// SPDX-License-Identifier: GPL-3.0-or-later
// What 48 hours of status history cost the console: the Status History
// window's redraw against the same window over 5 minutes and against a fast
// plotting library drawing the same lines at the same size, and the console's
// peak resident memory with such a history against none, each figure taken by
// history_bench in a process of its own.
#pragma once

#include <string>
#include <vector>

#include "bench_table.h"
#include "bench_timing.h"

namespace tidewell::bench {

std::vector<Row> MeasureHistory(const std::string& historyBench, const Timing& timing);

}  // namespace tidewell::bench
