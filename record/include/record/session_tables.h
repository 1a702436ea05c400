// SPDX-License-Identifier: GPL-3.0-or-later
// A session as two tables a spreadsheet or pandas opens with no options: one
// row per status report, and one per event (a link change, a command with its
// decoded text, an operator's mark). The console's history window and
// tidewell-decode both write them through here, so the same session gives the
// same tables from either.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tidewell::record {

struct ReportRow {
    std::int64_t timeUs = 0;  // microseconds since the Unix epoch
    std::int32_t supplyV = 0;
    std::int32_t ambientC = 0;
    std::int32_t bottleC = 0;
    std::uint32_t activity = 0;  // the whole counter
    std::optional<double> activityPerS;
    std::int32_t error = 0;
    std::int32_t overflow = 0;
};

// The six words of a status report frame; the rate is the caller's, who knows
// the report before. A frame too short for a word reads it as zero.
ReportRow ReportRowOf(std::int64_t timeUs, std::span<const std::uint8_t> frame);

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
