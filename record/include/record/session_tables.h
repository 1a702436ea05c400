// SPDX-License-Identifier: GPL-3.0-or-later
// A session as two tables a spreadsheet or pandas opens with no options: one
// row per status report, and one per event (a link change, a command with its
// decoded text, an operator's mark). The console's history window and
// tidewell-decode both write them through here, so the same session gives the
// same tables from either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/status_report.h"

namespace tidewell::record {

struct ReportRow {
    std::int64_t timeUs = 0;  // microseconds since the Unix epoch
    StatusReport report;      // with the whole activity counter, not the digits shown
    // The caller's, who knows the report before.
    std::optional<double> activityPerS;
};

struct EventRow {
    std::int64_t timeUs = 0;
    std::string kind;  // "link", "command" or "mark"
    std::string text;
};

// In time order; at one time, link changes before commands before marks, so
// that two writers of one session give one order.
void SortEvents(std::vector<EventRow>& events);

// "2026-12-17T16:20:15.123456Z".
std::string IsoTimeUs(std::int64_t timeUs);

// Counts per second from one activity word to the next, times in microseconds:
// the counter's difference modulo 2^32 (so a wrap counts on), none when it
// stepped back (read as more than half the range) or no time passed.
std::optional<double> ActivityPerSecond(std::uint32_t before, std::int64_t beforeUs,
                                        std::uint32_t after, std::int64_t afterUs);

// The header line, then one line a row; each line ends in "\n".
void AppendReportHeader(std::string& out);
void AppendReportRow(std::string& out, const ReportRow& row);
void AppendEventHeader(std::string& out);
void AppendEventRow(std::string& out, const EventRow& row);

}  // namespace tidewell::record
