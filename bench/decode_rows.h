// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode reading a large capture of the console's traffic: its
// throughput as text, JSON and counts against tcpdump reading and writing the
// same file, and against tshark with the dissector listing the frames' types;
// its peak memory against its own on a capture an eighth of the size (memory
// must not grow with the file), and the same on a capture of a million
// conversations left open.
#pragma once

#include <string>
#include <vector>

#include "bench_table.h"
#include "bench_timing.h"

namespace tidewell::bench {

std::vector<Row> MeasureDecode(const std::string& decodePath, const Timing& timing);

}  // namespace tidewell::bench
