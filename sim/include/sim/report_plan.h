// SPDX-License-Identifier: GPL-3.0-or-later
// Turns one status report into the steps that put it on the wire under the
// faults in force: what bytes go out, in which pieces, with which pauses, and
// whether the connection is then stalled, closed or reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/sonar_message.h"
#include "protocol/status_report.h"
#include "sim/faults.h"

namespace tidewell::sim {

enum class StepKind {
    Bytes,   // write `bytes`
    Urgent,  // send `bytes` (one byte) as out-of-band data
    Stall,   // send nothing more on this connection
    Close,   // close the connection in the ordinary way
    Reset,   // close the connection abortively
};

struct OutStep {
    StepKind kind = StepKind::Bytes;
    FrameBytes bytes;
    std::chrono::milliseconds pauseBefore{0};  // measured from the end of the step before
};

struct ReportPlan {
    std::vector<OutStep> steps;
    std::vector<std::string> faultNotes;  // one log line per fault applied
    // The frame as a console would accept it, when what goes out is one
    // (nothing for a garbled or withheld report); for the tx log line.
    FrameBytes validFrame;
};

// `sequence` varies the junk of the garbage fault from one report to the next.
ReportPlan PlanReport(const FaultSet& faults, const StatusReport& sample, std::uint32_t sequence);
// The same for a report frame already made (one replayed from a record).
ReportPlan PlanReport(const FaultSet& faults, FrameBytes report, std::uint32_t sequence);

}  // namespace tidewell::sim
