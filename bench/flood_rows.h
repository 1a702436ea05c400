// SPDX-License-Identifier: GPL-3.0-or-later
// Floods of frames from a peer that writes as fast as it can: the console's
// link (CSonarLink, its own worker) against a reader that takes the socket in
// 64 KB chunks, each on a loopback connection of its own; and the flood of
// 56-byte frames recorded by the console's session record, or captured by
// tcpdump -w, each read back with the record reader.
#pragma once

#include <vector>

#include "bench_table.h"
#include "bench_timing.h"

namespace tidewell::bench {

// Three rows: 50000-byte frames (MB/s), 56-byte and 0-byte frames (frames/s);
// then the link recording vs not, the frames recorded and the frames tcpdump
// captured per second vs the link's not recording, and a paced flood recorded
// whole.
std::vector<Row> MeasureFloods(const Timing& timing);

}  // namespace tidewell::bench
