// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/session_csv.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/frame_description.h"
#include "protocol/status_report.h"
#include "record/session_notes.h"
#include "record/session_tables.h"
#include "record/session_walk.h"

namespace tidewell::decode {
namespace {

// Turns one recorded session into a table of reports and a table of events. WalkSession drives the
// callbacks, which only gather rows in memory, each with its time first passed through the clock
// of its own kind. The tables are cleared and filled after the walk has succeeded, so a failed one
// returns its error and leaves the caller's tables as they were.
constexpr std::int64_t kMicrosPerMilli = 1000;

// The console's history keeps times to the millisecond, and each kind of
// entry in order; the tables keep what it keeps, so both tools agree.
class InOrderMillis {
  public:
    std::int64_t operator()(std::int64_t timeUs) {
        std::int64_t ms = timeUs / kMicrosPerMilli;
        // A time that steps back is held at the last one given out: 1002900 and then 1001500 give
        // 1002000 twice.
        if (last_) ms = std::max(ms, *last_);
        last_ = ms;
        return ms * kMicrosPerMilli;
    }

  private:
    std::optional<std::int64_t> last_;
};

}  // namespace

std::string ReadSessionTables(const std::string& path, std::uint16_t port, SessionTables& tables) {
    std::vector<record::ReportRow> reports;
    std::vector<record::EventRow> events;
    // One clock for each kind, so that a command with a late time doesn't push later marks
    // forward.
    InOrderMillis reportTime, commandTime, linkTime, markTime;
    record::SessionVisitor visit;
    visit.report = [&](std::int64_t timeUs, std::span<const std::uint8_t> frame) {
        record::ReportRow row{reportTime(timeUs), ReadStatusReport(frame), std::nullopt};
        if (!reports.empty()) {
            const record::ReportRow& before = reports.back();
            // The rate uses the held times the rows carry, and two of these may be equal. The
            // first report has none before it, so its rate stays empty.
            row.activityPerS = record::ActivityPerSecond(before.report.activity, before.timeUs,
                                                         row.report.activity, row.timeUs);
        }
        reports.push_back(row);
    };
    visit.command = [&](std::int64_t timeUs, std::span<const std::uint8_t> frame) {
        events.push_back({commandTime(timeUs), "command", CommandPhrase(Describe(frame))});
    };
    // A note that is neither a mark nor a link change gives no row.
    visit.note = [&](const record::RecordNote& note) {
        if (const std::string_view text = note.text; text.starts_with(record::kMarkNotePrefix)) {
            events.push_back(
                {markTime(note.timeUs), "mark",
                 std::string(text.substr(std::string_view(record::kMarkNotePrefix).size()))});
        } else if (const auto change = record::LinkChangeOfNote(note.text)) {
            events.push_back({linkTime(note.timeUs), "link",
                              record::LinkChangeNote(change->change, change->detail)});
        }
    };
    if (std::string error = record::WalkSession(path, port, visit); !error.empty()) return error;
    // Each kind is in order by itself, but a mark at 1001 ms may follow a command held at 1002 ms.
    record::SortEvents(events);
    tables.reports.clear();
    tables.events.clear();
    record::AppendReportHeader(tables.reports);
    for (const record::ReportRow& row : reports) record::AppendReportRow(tables.reports, row);
    record::AppendEventHeader(tables.events);
    for (const record::EventRow& row : events) record::AppendEventRow(tables.events, row);
    return {};
}

}  // namespace tidewell::decode
