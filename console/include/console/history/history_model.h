// SPDX-License-Identifier: GPL-3.0-or-later
// What the console has seen over its whole run: every status report it showed,
// every change of its link, every command it sent. Held in memory with a fixed
// bound (about 8 MB: well over 48 hours of reports at the 2.2 s poll); past it
// the oldest entries go first. No widgets: the history window reads it, and a
// record file can fill one just as the live console does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/history/history_pyramid.h"
#include "protocol/sonar_message.h"
#include "protocol/status_report.h"

namespace tidewell {

// Milliseconds since 1970-01-01 00:00:00 UTC.
using HistoryTime = std::int64_t;

// A status report as the history keeps it: when it came, and its words (the
// whole activity counter, not the seven digits the box shows).
struct TimedReport {
    HistoryTime time = 0;
    StatusReport report;
};

enum class LinkEventKind : std::uint8_t {
    Connected,
    WatchdogDrop,    // the console found the link silent and dropped it
    PeerDrop,        // the peer closed it, or an error ended it
    Reconnecting,    // the console asked for a new connection
    AddressApplied,  // a new address and port for the next attempts
};

const char* LinkEventText(LinkEventKind kind);

struct LinkEvent {
    HistoryTime time = 0;
    LinkEventKind kind = LinkEventKind::Connected;
    std::string detail;  // "127.0.0.1:1700" for an address; empty otherwise
};

struct SentCommand {
    HistoryTime time = 0;
    FrameBytes frame;
    // Part of the console's own re-send of every setting after a connection,
    // not an operator's command.
    bool resend = false;
};

// Commands as the plots show them: each operator's command on its own, and a
// re-send after a connection as one group.
struct CommandGroup {
    HistoryTime time = 0;
    std::size_t count = 1;
    bool resend = false;
};

// A moment the operator marked, with the text given.
struct OperatorMark {
    HistoryTime time = 0;
    std::string text;
};

// A word held at a non-zero value from `start` until `end`: the report that
// changed it, or the last report before no report came.
struct WordSpan {
    HistoryTime start = 0;
    HistoryTime end = 0;
    std::int32_t value = 0;
};

// A time span without a connection: from the loss (or the start) to the next
// connection, or open (end == nullopt) while there is none.
struct LinkDownSpan {
    HistoryTime start = 0;
    std::optional<HistoryTime> end;
};

struct PlotPoint {
    HistoryTime time = 0;
    double value = 0;
};

// What each status word is plotted as.
enum class StatusSeries { Power, Ambient, Bottle, Overflow, Error, ActivityRate };
inline constexpr std::size_t kStatusSeriesCount = 6;

class StatusHistory {
  public:
    // Bounds: the oldest entries of a kind go once its bound is reached.
    static constexpr std::size_t kSampleCapacity = 100'000;  // 61 h at 2.2 s
    static constexpr std::size_t kEventCapacity = 20'000;
    static constexpr std::size_t kCommandBytes = 4u << 20;  // frames and their bookkeeping

    // Times are expected in order; one earlier than the last entry of its kind
    // is taken as that entry's time, so that every list stays sorted.
    void AddStatus(const TimedReport& sample);
    void AddLinkEvent(HistoryTime time, LinkEventKind kind, std::string detail = {});
    // A command is taken for part of the re-send when it follows a connection
    // within kResendWithin with no operator's command between, each within
    // kResendGap of the one before.
    void AddCommand(HistoryTime time, std::span<const std::uint8_t> frame);
    void AddMark(HistoryTime time, std::string text);

    // Follows the link as the console sees it on each tick: a connection made is
    // recorded, and a connection lost that the console did not end itself is
    // recorded as dropped by the peer.
    void ObserveLink(HistoryTime time, bool good);

    const std::deque<TimedReport>& Samples() const { return samples_; }
    const std::deque<LinkEvent>& Events() const { return events_; }
    const std::deque<SentCommand>& Commands() const { return commands_; }
    const std::deque<OperatorMark>& Marks() const { return marks_; }
    // Entries of each kind that the bound has pushed out since the start.
    std::size_t DroppedSamples() const { return droppedSamples_; }
    std::size_t DroppedCommands() const { return droppedCommands_; }
    // Changes with every entry added, so a viewer knows when to redraw.
    std::uint64_t Revision() const { return revision_; }
    // What the history holds, counted as the allocator sees it (roughly).
    std::size_t ApproximateBytes() const;

    // The earliest and latest time held, if anything is held.
    std::optional<HistoryTime> FirstTime() const;
    std::optional<HistoryTime> LastTime() const;

    // The series' points whose times lie in [from, to], plus the nearest one on
    // each side so that a line runs to the edges. Activity becomes counts per
    // second between consecutive reports; a step back of the counter (the
    // sonar restarted) gives no point, while its wrap past 2^32 counts on.
    std::vector<PlotPoint> Series(StatusSeries series, HistoryTime from, HistoryTime to) const;
    // The same points cut into runs wherever no report came: more than
    // kReportGap between two reports, or the link lost between them. A line is
    // drawn along each run and never across a gap.
    std::vector<std::vector<PlotPoint>> SeriesRuns(StatusSeries series, HistoryTime from,
                                                   HistoryTime to) const;
    // The runs of a series drawn as a line, thinned for a plot `slices` pixels
    // wide: [from, to] is cut into that many equal slices, and of each only the
    // reports with the least and the greatest value are kept, in time order
    // (the earliest of equal values); the points outside [from, to] stay as
    // they are. Read from levels of extremes kept as reports arrive, so it
    // costs about the slices, not the reports: 48 hours as little as 5 minutes.
    std::vector<std::vector<PlotPoint>> SlicedRuns(StatusSeries series, HistoryTime from,
                                                   HistoryTime to, std::size_t slices) const;
    // The spans of a word's non-zero values that overlap [from, to].
    std::vector<WordSpan> WordSpans(StatusSeries series, HistoryTime from, HistoryTime to) const;
    // The commands sent in [from, to], a re-send as one group.
    std::vector<CommandGroup> CommandGroups(HistoryTime from, HistoryTime to) const;
    std::vector<OperatorMark> MarksBetween(HistoryTime from, HistoryTime to) const;
    // True when no report came between the reports at `before` and `after`.
    bool GapBetween(const TimedReport& before, const TimedReport& after) const;
    // The link's last change at or before `time`, if any.
    const LinkEvent* LinkEventAt(HistoryTime time) const;
    // The command sent nearest to `time`, if any.
    const SentCommand* CommandNearest(HistoryTime time) const;

    // One and a half of the console's 2.2 s poll: a report this late was missed.
    static constexpr HistoryTime kReportGap = 3300;
    static constexpr HistoryTime kResendWithin = 2500;
    static constexpr HistoryTime kResendGap = 100;

    // Spans without a connection that overlap [from, to].
    std::vector<LinkDownSpan> DownSpans(HistoryTime from, HistoryTime to) const;
    // The report shown at `time`: the latest at or before it.
    const TimedReport* SampleAt(HistoryTime time) const;
    // The activity rate between that report and the one before it.
    std::optional<double> ActivityRateAt(HistoryTime time) const;

  private:
    using SampleIt = std::deque<TimedReport>::const_iterator;
    // The reports in [from, to], one more after, and two more before (a line
    // reaches the edges through them; the first rate needs the one before).
    std::pair<SampleIt, SampleIt> ReportsAround(HistoryTime from, HistoryTime to) const;
    void MarkResendBefore(HistoryTime connected);
    // Where runs break among reports [first, last) (their index in samples_):
    // the reports after which no report came, ascending.
    std::vector<std::size_t> BreaksIn(std::size_t first, std::size_t last) const;

    std::deque<TimedReport> samples_;
    std::deque<LinkEvent> events_;
    std::deque<SentCommand> commands_;
    std::deque<OperatorMark> marks_;
    // The extremes of each series drawn as a line, by StatusSeries, numbered
    // as the reports are since the start (samples_[i] is droppedSamples_ + i).
    std::array<MinMaxPyramid, kStatusSeriesCount> levels_;
    // The numbers of the reports that came more than kReportGap after the one before.
    std::deque<std::size_t> lateReports_;
    std::size_t commandBytes_ = 0;
    std::size_t droppedSamples_ = 0;
    std::size_t droppedCommands_ = 0;
    std::uint64_t revision_ = 0;
    bool linkGood_ = false;
    bool consoleEndedLink_ = false;
    std::optional<HistoryTime> connectedAt_;  // while a re-send may still follow
};

// Counts per second from one activity word to the next: the counter's
// difference modulo 2^32 (so a wrap counts on), none when it stepped back
// (read as more than half the range) or no time passed.
std::optional<double> ActivityRate(const TimedReport& before, const TimedReport& after);

}  // namespace tidewell
