// SPDX-License-Identifier: GPL-3.0-or-later
// The figures each row of the fault matrix measured, gathered over the run and
// printed as one table at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::test {

struct RowFigures {
    std::string fault;
    std::string outcome;  // what the console did, in a few words
    int connections = 0;
    std::vector<std::int64_t> reconnectMs;  // disconnect to the next connect
    std::string keyFigure;                  // the row's own timing, labelled
    std::optional<std::int64_t> longestGapMs;
    int gaps = 0;  // status request gaps measured
    std::string closePhase;
    std::optional<std::int64_t> closeMs;       // signal to the end of the process
    std::optional<std::int64_t> socketShutMs;  // signal to the simulator seeing the close
    std::string exit;
    std::string descriptors;
};

// Adds a row to the table printed when the test program ends.
void RecordRow(RowFigures figures);
// The table so far, as printed.
std::string TableText();

}  // namespace tidewell::test
