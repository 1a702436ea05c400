// SPDX-License-Identifier: GPL-3.0-or-later
// Floods of frames from a peer that writes as fast as it can: the console's
// link (CSonarLink, its own worker) against a reader that takes the socket in
// 64 KB chunks, each on a loopback connection of its own.
#pragma once

#include <vector>

#include "bench_table.h"
#include "bench_timing.h"

namespace tidewell::bench {

// Three rows: 50000-byte frames (MB/s), 56-byte and 0-byte frames (frames/s).
std::vector<Row> MeasureFloods(const Timing& timing);

}  // namespace tidewell::bench
