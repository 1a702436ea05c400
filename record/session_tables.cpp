// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/session_tables.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

namespace tidewell::record {
namespace {

// Turns status reports and session events into CSV text, appended to a string the caller owns, one
// line per call. The header functions fix the column order that the matching row functions follow
// by hand, so each pair must change together. Both kinds of row start with the same UTC time text.
// Events can be put in time order first, and the activity rate is worked out from two counter
// readings; no call keeps state for the next.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// A field as RFC 4180 writes it: quoted, with quotes doubled, when it holds a
// separator, a quote or a line end.
void AppendField(std::string& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
    // to_chars writes no terminator, so the length comes from result.ptr; a 64-bit integer takes
    // at most 20 characters.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

int KindOrder(const std::string& kind) {
    if (kind == "link") return 0;
    if (kind == "command") return 1;
    return 2;
}

}  // namespace

void SortEvents(std::vector<EventRow>& events) {
    // Events at the same microsecond go link, command, then any other kind; those equal in time
    // and rank keep the order they came in, which std::sort would not promise.
    std::stable_sort(events.begin(), events.end(), [](const EventRow& a, const EventRow& b) {
        if (a.timeUs != b.timeUs) return a.timeUs < b.timeUs;
        return KindOrder(a.kind) < KindOrder(b.kind);
    });
}

std::string IsoTimeUs(std::int64_t timeUs) {
    std::int64_t seconds = timeUs / kMicrosPerSecond;
    std::int64_t micros = timeUs % kMicrosPerSecond;
    // Division truncates towards zero, so a time before 1970 can leave a negative remainder: -1
    // gives second 0 and -1 micros, set right here to second -1 and 999999.
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    gmtime_r(&whole, &calendar);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", calendar.tm_year + 1900,
                  calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                  calendar.tm_sec, static_cast<int>(micros));
    return text;
}

std::optional<double> ActivityPerSecond(std::uint32_t before, std::int64_t beforeUs,
                                        std::uint32_t after, std::int64_t afterUs) {
    const std::int64_t elapsed = afterUs - beforeUs;
    if (elapsed <= 0) return std::nullopt;
    // Unsigned subtraction is modulo 2^32, so a wrap past the top counts on.
    const std::uint32_t counted = after - before;
    // A step of over half the range is read as a counter that went back: 10 to 4 counts 4294967290
    // and gives no rate, while 4294967290 to 5 wraps and counts 11.
    if (counted > std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
    return static_cast<double>(counted) * static_cast<double>(kMicrosPerSecond) /
           static_cast<double>(elapsed);
}

void AppendReportHeader(std::string& out) {
    out += "time_utc,supply_v,ambient_c,bottle_c,activity,activity_per_s,error,overflow\n";
}

void AppendReportRow(std::string& out, const ReportRow& row) {
    out += IsoTimeUs(row.timeUs);
    const StatusReport& r = row.report;
    for (const std::int64_t value : {std::int64_t{r.powerV}, std::int64_t{r.ambientC},
                                     std::int64_t{r.bottleC}, std::int64_t{r.activity}}) {
        out += ',';
        AppendNumber(out, value);
    }
    // The comma is written with or without a rate, so a missing one leaves an empty field and the
    // later columns stay in place.
    out += ',';
    // Three decimals: a count in a 2.2 s poll is a few thousandths of a count per second.
    if (row.activityPerS) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", *row.activityPerS);
        out += text;
    }
    out += ',';
    AppendNumber(out, r.error);
    out += ',';
    AppendNumber(out, r.overflow);
    out += '\n';
}

void AppendEventHeader(std::string& out) {
    out += "time_utc,kind,text\n";
}

void AppendEventRow(std::string& out, const EventRow& row) {
    out += IsoTimeUs(row.timeUs);
    out += ',';
    AppendField(out, row.kind);
    out += ',';
    AppendField(out, row.text);
    out += '\n';
}

}  // namespace tidewell::record
