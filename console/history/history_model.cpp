// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "console/history/history_series.h"
#include "record/session_tables.h"

namespace tidewell {
namespace {

// What one entry costs beyond its own record: a heap block's header and rounding.
constexpr std::size_t kHeapOverhead = 16;
constexpr std::int64_t kMicrosPerMilli = 1000;

// Indexed by the numeric value of LinkEventKind, so the texts must stay in the order of its
// enumerators, with one for each.
constexpr const char* kEventTexts[] = {
    "connected",    "dropped: nothing received", "dropped by the topside program or an error",
    "reconnecting", "address applied",
};

// Keeps a list sorted when a caller's clock steps back.
template <typename List>
HistoryTime InOrder(const List& list, HistoryTime time) {
    return list.empty() ? time : std::max(time, list.back().time);
}

// A binary search that relies on the order InOrder keeps. Callers pass `time + 1` to get the first
// entry strictly after a time; an empty list gives its end.
template <typename List>
auto FirstAtOrAfter(const List& list, HistoryTime time) {
    return std::partition_point(list.begin(), list.end(),
                                [time](const auto& entry) { return entry.time < time; });
}

// Says whether no report came between two reports, walking the link's events
// alongside reports taken in order.
class GapWalk {
  public:
    // Keeps a reference to the list and an iterator into it, so no event may be added while a walk
    // is in use.
    explicit GapWalk(const std::deque<LinkEvent>& events)
        : events_(events), next_(events.begin()) {}

    // Calls must come with reports in ascending order, since events at or before `before` are
    // passed for good. An event at the very time of `after` still counts as between; one at the
    // time of `before` does not.
    bool Between(const TimedReport& before, const TimedReport& after) {
        if (after.time - before.time > StatusHistory::kReportGap) return true;
        while (next_ != events_.end() && next_->time <= before.time) ++next_;
        // A link lost between them, however soon it came back.
        for (auto it = next_; it != events_.end() && it->time <= after.time; ++it) {
            if (it->kind != LinkEventKind::AddressApplied) return true;
        }
        return false;
    }

  private:
    const std::deque<LinkEvent>& events_;
    std::deque<LinkEvent>::const_iterator next_;
};

}  // namespace

const char* LinkEventText(LinkEventKind kind) {
    return kEventTexts[static_cast<std::size_t>(kind)];
}

void StatusHistory::AddStatus(const TimedReport& sample) {
    // When full, the oldest report makes room. droppedSamples_ counts those gone, so a report's
    // number, the count plus its index, stays the same while its index shifts.
    if (samples_.size() == kSampleCapacity) {
        samples_.pop_front();
        ++droppedSamples_;
        // The levels are later asked by report number, so they must lose their front whenever
        // samples_ does.
        for (MinMaxPyramid& levels : levels_) levels.PopFront();
        // lateReports_ holds report numbers in rising order, so those of reports no longer held
        // are all at its front.
        while (!lateReports_.empty() && lateReports_.front() < droppedSamples_) {
            lateReports_.pop_front();
        }
    }
    const HistoryTime time = InOrder(samples_, sample.time);
    samples_.push_back(sample);
    samples_.back().time = time;
    const TimedReport* before = samples_.size() >= 2 ? &*std::prev(samples_.end(), 2) : nullptr;
    if (before != nullptr && time - before->time > kReportGap) {
        // With 100 reports dropped and 50 held, the newest has number 149.
        lateReports_.push_back(droppedSamples_ + samples_.size() - 1);
    }
    for (const SeriesRow& row : SeriesRows()) {
        if (row.shape != SeriesShape::Line) continue;
        // A report without a value is pushed as NAN rather than skipped, so that each line series
        // has one entry per report and the numbering stays in step.
        levels_[static_cast<std::size_t>(row.series)].Push(
            row.read(before, samples_.back()).value_or(NAN));
    }
    ++revision_;
}

// Records a change of the link and resets what the re-send detection and ObserveLink depend on.
// Each kind other than Connected is taken as the link being ended, AddressApplied included.
void StatusHistory::AddLinkEvent(HistoryTime time, LinkEventKind kind, std::string detail) {
    if (events_.size() == kEventCapacity) events_.pop_front();
    events_.push_back({InOrder(events_, time), kind, std::move(detail)});
    if (kind == LinkEventKind::Connected) {
        linkGood_ = true;
        consoleEndedLink_ = false;
        // The stored time is used, not the argument, because InOrder may have moved it forward.
        connectedAt_ = events_.back().time;
        // Must follow the push above: MarkResendBefore takes the last event to be this connection
        // and the one before it as its limit.
        MarkResendBefore(events_.back().time);
    } else {
        connectedAt_.reset();
        // Tells ObserveLink that the end of the link is already on record, so the loss it sees
        // next is not logged a second time as a peer drop. The next connection clears it.
        consoleEndedLink_ = true;
    }
    ++revision_;
}

// Turns a repeated reading of the link state into events, acting only when the state differs from
// the last one known. A connection logged directly through AddLinkEvent already sets linkGood_, so
// observing it afterwards adds nothing.
void StatusHistory::ObserveLink(HistoryTime time, bool good) {
    if (good == linkGood_) return;
    if (good) {
        AddLinkEvent(time, LinkEventKind::Connected);
        return;
    }
    // Cleared here because AddLinkEvent sets linkGood_ on a connection but leaves it alone for the
    // other kinds.
    linkGood_ = false;
    if (!consoleEndedLink_) AddLinkEvent(time, LinkEventKind::PeerDrop);
}

// Stores a copy of the frame within a budget of bytes rather than a number of entries, and decides
// whether the command belongs to the settings re-sent after a connection.
void StatusHistory::AddCommand(HistoryTime time, std::span<const std::uint8_t> frame) {
    const std::size_t cost = sizeof(SentCommand) + frame.size() + kHeapOverhead;
    if (cost > kCommandBytes) return;  // never from this console; kept out of the bound
    // Drops the oldest commands until the new one fits. The sum taken off must match the cost
    // added for that entry, or commandBytes_ drifts. The loop ends at the latest with an empty
    // list, as the cost alone is within the budget.
    while (!commands_.empty() && commandBytes_ + cost > kCommandBytes) {
        commandBytes_ -= sizeof(SentCommand) + commands_.front().frame.size() + kHeapOverhead;
        commands_.pop_front();
        ++droppedCommands_;
    }
    const HistoryTime at = InOrder(commands_, time);
    bool resend = false;
    if (connectedAt_ && at - *connectedAt_ <= kResendWithin) {
        // The first command since the connection opens the re-send; a later one belongs to it only
        // if the command before it did and came at most kResendGap earlier.
        const bool first = commands_.empty() || commands_.back().time < *connectedAt_;
        resend = first || (commands_.back().resend && at - commands_.back().time <= kResendGap);
        if (!resend) connectedAt_.reset();  // an operator's command ends the re-send
    }
    commands_.push_back({at, FrameBytes(frame.begin(), frame.end()), resend});
    commandBytes_ += cost;
    ++revision_;
}

// The console re-sends its settings in the tick that finds the link up, and
// may say so just after: the burst that ends as the connection is noted is
// the re-send too.
void StatusHistory::MarkResendBefore(HistoryTime connected) {
    // The search stops at the event before this connection. If there is none, the limit is set one
    // below the oldest command's time, so that every command held can qualify.
    const HistoryTime previousEvent = events_.size() >= 2 ? std::prev(events_.end(), 2)->time
                                      : commands_.empty() ? 0
                                                          : commands_.front().time - 1;
    // Walks back from the connection, comparing each command with the one after it. If the allowed
    // gap were 100, with a connection at 1000 and commands at 950, 880 and 700, the first two
    // would be marked and the 180 before 880 would end the walk.
    HistoryTime next = connected;
    for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
        if (it->time <= previousEvent || next - it->time > kResendGap) break;
        it->resend = true;
        next = it->time;
    }
}

void StatusHistory::AddMark(HistoryTime time, std::string text) {
    if (marks_.size() == kEventCapacity) marks_.pop_front();
    marks_.push_back({InOrder(marks_, time), std::move(text)});
    ++revision_;
}

// An estimate that walks the events for their text but takes the commands from the running total
// AddCommand keeps. The extra byte per event is for the string's terminator.
std::size_t StatusHistory::ApproximateBytes() const {
    std::size_t eventBytes = 0;
    for (const LinkEvent& event : events_) {
        eventBytes += sizeof(LinkEvent) + event.detail.capacity() + 1;
    }
    std::size_t levelBytes = lateReports_.size() * sizeof(std::size_t);
    for (const MinMaxPyramid& levels : levels_) levelBytes += levels.ApproximateBytes();
    return samples_.size() * sizeof(TimedReport) + eventBytes + commandBytes_ + levelBytes;
}

// Each list is in time order, so comparing the front entries is enough. Empty lists are passed
// over, and with nothing recorded there is no time.
std::optional<HistoryTime> StatusHistory::FirstTime() const {
    std::optional<HistoryTime> first;
    const auto consider = [&](const auto& list) {
        if (!list.empty() && (!first || list.front().time < *first)) first = list.front().time;
    };
    consider(samples_);
    consider(events_);
    consider(commands_);
    consider(marks_);
    return first;
}

// The counterpart of FirstTime, comparing the back entries.
std::optional<HistoryTime> StatusHistory::LastTime() const {
    std::optional<HistoryTime> last;
    const auto consider = [&](const auto& list) {
        if (!list.empty() && (!last || list.back().time > *last)) last = list.back().time;
    };
    consider(samples_);
    consider(events_);
    consider(commands_);
    consider(marks_);
    return last;
}

std::optional<double> ActivityRate(const TimedReport& before, const TimedReport& after) {
    return record::ActivityPerSecond(before.report.activity, before.time * kMicrosPerMilli,
                                     after.report.activity, after.time * kMicrosPerMilli);
}

// Returns a half-open range wider than the span, so a line can run on past both edges. With
// reports every 10 from 10 to 60, a span of 30 to 40 gives those from 10 to 50. At the ends of the
// history the range is cut short.
std::pair<StatusHistory::SampleIt, StatusHistory::SampleIt> StatusHistory::ReportsAround(
    HistoryTime from, HistoryTime to) const {
    auto first = FirstAtOrAfter(samples_, from);
    auto last = FirstAtOrAfter(samples_, to + 1);
    // One more on each side, and one more before for the first rate.
    first = std::prev(first, std::min<std::ptrdiff_t>(first - samples_.begin(), 2));
    if (last != samples_.end()) ++last;
    return {first, last};
}

// Gives the values as one list without regard to gaps, unlike SeriesRuns: a rate here is taken
// against the previous report however long ago it came.
std::vector<PlotPoint> StatusHistory::Series(StatusSeries series, HistoryTime from,
                                             HistoryTime to) const {
    std::vector<PlotPoint> points;
    if (samples_.empty() || to < from) return points;
    const auto [first, last] = ReportsAround(from, to);
    const auto begin = samples_.begin();
    points.reserve(static_cast<std::size_t>(last - first));
    const SeriesRow& row = SeriesRowOf(series);
    for (auto it = first; it != last; ++it) {
        const TimedReport* before = it != begin ? &*std::prev(it) : nullptr;
        // A report without a value adds no point, rather than a zero that would be drawn.
        if (const std::optional<double> value = row.read(before, *it)) {
            points.push_back({it->time, *value});
        }
    }
    return points;
}

// The same rule as GapWalk, for a single pair in any order: it searches the events afresh instead
// of walking on from the last call.
bool StatusHistory::GapBetween(const TimedReport& before, const TimedReport& after) const {
    if (after.time - before.time > kReportGap) return true;
    for (auto it = FirstAtOrAfter(events_, before.time + 1);
         it != events_.end() && it->time <= after.time; ++it) {
        if (it->kind != LinkEventKind::AddressApplied) return true;
    }
    return false;
}

// Splits the values where reports or the link were missing, so that no line is drawn across a gap.
// The reports are visited in order, as GapWalk requires.
std::vector<std::vector<PlotPoint>> StatusHistory::SeriesRuns(StatusSeries series, HistoryTime from,
                                                              HistoryTime to) const {
    std::vector<std::vector<PlotPoint>> runs;
    if (samples_.empty() || to < from) return runs;
    const auto [first, last] = ReportsAround(from, to);
    const auto begin = samples_.begin();
    const SeriesRow& row = SeriesRowOf(series);
    GapWalk gaps(events_);
    for (auto it = first; it != last; ++it) {
        const TimedReport* before = it != begin ? &*std::prev(it) : nullptr;
        const bool gap = before != nullptr && gaps.Between(*before, *it);
        // A rate across a gap is no rate.
        const std::optional<double> value = row.read(gap ? nullptr : before, *it);
        // The first report opens a run too, though no gap lies before it.
        if (runs.empty() || gap) runs.emplace_back();
        if (value) runs.back().push_back({it->time, *value});
    }
    // A run can end up without points, as when a rate series has a single report between two gaps.
    std::erase_if(runs, [](const std::vector<PlotPoint>& run) { return run.empty(); });
    return runs;
}

// Takes a half-open range of indexes into samples_ and returns, sorted, the indexes within it that
// start a new run. A break before `first` itself is not reported; SlicedRuns checks that one
// separately.
std::vector<std::size_t> StatusHistory::BreaksIn(std::size_t first, std::size_t last) const {
    std::vector<std::size_t> breaks;
    if (last - first < 2) return breaks;
    const std::size_t base = droppedSamples_;
    // Late reports are stored by number, so the indexes are shifted by the reports dropped: with
    // 100 gone, index 5 is number 105.
    const auto late = std::lower_bound(lateReports_.begin(), lateReports_.end(), base + first + 1);
    for (auto it = late; it != lateReports_.end() && *it < base + last; ++it) {
        breaks.push_back(*it - base);
    }
    // A link lost between two reports, however soon it came back: the break
    // falls before the first report at or after the loss.
    const auto reports = samples_.begin();
    const HistoryTime lastTime = samples_[last - 1].time;
    for (auto it = FirstAtOrAfter(events_, samples_[first].time + 1);
         it != events_.end() && it->time <= lastTime; ++it) {
        if (it->kind == LinkEventKind::AddressApplied) continue;
        const auto after =
            std::partition_point(reports + static_cast<std::ptrdiff_t>(first + 1),
                                 reports + static_cast<std::ptrdiff_t>(last),
                                 [time = it->time](const TimedReport& s) { return s.time < time; });
        // This index is below `last`, since the event is no later than the last report of the
        // range.
        breaks.push_back(static_cast<std::size_t>(after - reports));
    }
    // A long silence with a drop and a reconnection in it finds the same report up to three times,
    // and the drops are found after the late reports, so the list is sorted and reduced to one of
    // each.
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    return breaks;
}

// Thins a line series to at most two points per slice in each run, the lowest and the highest, so
// that peaks survive while the number of points follows the slices and not the reports. The
// extremes come from the levels AddStatus fills.
std::vector<std::vector<PlotPoint>> StatusHistory::SlicedRuns(StatusSeries series, HistoryTime from,
                                                              HistoryTime to,
                                                              std::size_t slices) const {
    const SeriesRow& row = SeriesRowOf(series);
    // Only line series have levels to ask, and an empty span would divide by zero below, so these
    // cases get every point.
    if (row.shape != SeriesShape::Line || slices == 0 || to <= from) {
        return SeriesRuns(series, from, to);
    }
    std::vector<std::vector<PlotPoint>> runs;
    if (samples_.empty()) return runs;
    const auto [firstIt, lastIt] = ReportsAround(from, to);
    const auto reports = samples_.begin();
    const auto first = static_cast<std::size_t>(firstIt - reports);
    const auto last = static_cast<std::size_t>(lastIt - reports);
    const std::size_t base = droppedSamples_;
    const MinMaxPyramid& levels = levels_[static_cast<std::size_t>(series)];
    // A report's value as pushed: with the report before it, wherever that is.
    const auto pushed = [&](std::size_t number) {
        const std::size_t i = number - base;
        return row.read(i > 0 ? &samples_[i - 1] : nullptr, samples_[i]).value_or(NAN);
    };
    const auto span = static_cast<std::uint64_t>(to - from);
    // A report at `to` would fall in slice number `slices`, one too many, so it is put in the
    // last.
    const auto sliceOf = [&](HistoryTime time) {
        return std::min<std::uint64_t>(slices - 1,
                                       static_cast<std::uint64_t>(time - from) * slices / span);
    };
    // The first time of a slice: where (time - from) * slices / span reaches it.
    const auto sliceStart = [&](std::uint64_t slice) {
        // Rounded up so that it agrees with sliceOf. For a span of 0 to 100 in 3 slices, slice 1
        // starts at 34: 34 * 3 / 100 is 1, while 33 still gives 0.
        return from + static_cast<HistoryTime>((slice * span + slices - 1) / slices);
    };

    std::vector<std::size_t> bounds = BreaksIn(first, last);
    // BreaksIn only looks after `first`, so whether the first report follows a gap is asked here.
    const bool firstStartsRun = first == 0 || GapBetween(samples_[first - 1], samples_[first]);
    // Each bound ends one run and starts the next; the end of the range closes the last.
    bounds.push_back(last);
    std::size_t start = first;
    for (const std::size_t end : bounds) {
        std::vector<PlotPoint> points;
        // The first report of a run has none before it: a rate starts after it.
        const bool fresh = start != first || firstStartsRun;
        const auto valueAt = [&](std::size_t i) -> std::optional<double> {
            const TimedReport* before =
                (i == start && fresh) || i == 0 ? nullptr : &samples_[i - 1];
            return row.read(before, samples_[i]);
        };
        std::size_t i = start;
        // The extra reports ahead of the span belong to no slice and are added one by one, as are
        // those after `to` further down.
        for (; i < end && samples_[i].time < from; ++i) {
            if (const auto value = valueAt(i)) points.push_back({samples_[i].time, *value});
        }
        while (i < end && samples_[i].time <= to) {
            const std::uint64_t slice = sliceOf(samples_[i].time);
            // The last slice runs to `to` inclusive. In each case the limit lies beyond report i,
            // so sliceEnd is greater than i and the loop moves on.
            const HistoryTime limit = slice + 1 < slices ? sliceStart(slice + 1) : to + 1;
            const auto sliceEnd = static_cast<std::size_t>(
                std::partition_point(reports + static_cast<std::ptrdiff_t>(i),
                                     reports + static_cast<std::ptrdiff_t>(end),
                                     [limit](const TimedReport& s) { return s.time < limit; }) -
                reports);
            std::optional<MinMaxPyramid::Extremes> found;
            std::size_t rest = i;
            // The levels hold this report's value as measured against the report before it, across
            // the gap. It is read again with none before it, and the levels are asked only for the
            // rest of the slice.
            if (i == start && fresh) {
                if (const auto value = valueAt(i)) found = {base + i, base + i, *value, *value};
                ++rest;
            }
            if (const auto more = levels.Over(base + rest, base + sliceEnd, pushed)) {
                MinMaxPyramid::Join(found, *more);
            }
            if (found) {
                const std::size_t least = found->least - base, greatest = found->greatest - base;
                const PlotPoint low{samples_[least].time, found->low};
                const PlotPoint high{samples_[greatest].time, found->high};
                // The two extremes go in by time, not by size: a slice reading 5, 9, 2, 6 gives 9
                // and then 2. If one report is both, it is added once.
                points.push_back(least <= greatest ? low : high);
                if (least != greatest) points.push_back(least <= greatest ? high : low);
            }
            i = sliceEnd;
        }
        for (; i < end; ++i) {
            if (const auto value = valueAt(i)) points.push_back({samples_[i].time, *value});
        }
        if (!points.empty()) runs.push_back(std::move(points));
        start = end;
    }
    return runs;
}

// Finds the stretches over which a series held the same non-zero value. A span that reaches into
// the window keeps its true start, even one before `from`.
std::vector<WordSpan> StatusHistory::WordSpans(StatusSeries series, HistoryTime from,
                                               HistoryTime to) const {
    std::vector<WordSpan> spans;
    if (samples_.empty() || to < from) return spans;
    const SeriesRow& row = SeriesRowOf(series);
    // From the report shown at `from`, so a span already running is found.
    auto it = FirstAtOrAfter(samples_, from + 1);
    if (it != samples_.begin()) --it;
    // Read without a previous report, and a missing value counts as 0, which opens no span.
    const auto valueOf = [&row](const TimedReport& s) {
        return static_cast<std::int32_t>(row.read(nullptr, s).value_or(0));
    };
    // Back to where a value held at `from` began.
    while (it != samples_.begin() && valueOf(*it) != 0 && valueOf(*std::prev(it)) == valueOf(*it) &&
           !GapBetween(*std::prev(it), *it)) {
        --it;
    }
    std::optional<WordSpan> open;
    const TimedReport* previous = nullptr;
    // Created after the steps back above, because a walk can only go forward.
    GapWalk gaps(events_);
    // Does nothing when no span is open. Spans that ended before `from` are left out.
    const auto close = [&](HistoryTime end) {
        if (!open) return;
        open->end = end;
        if (open->end >= from) spans.push_back(*open);
        open.reset();
    };
    for (; it != samples_.end(); ++it) {
        const std::int32_t value = valueOf(*it);
        // Across a gap the span ends at the last report before it, since nothing shows the value
        // held on. Where the value merely changes, it ends at the report that brought the new one.
        if (previous != nullptr && gaps.Between(*previous, *it)) close(previous->time);
        if (open && value != open->value) close(it->time);
        // Tested after the two closings, so the first report beyond `to` can still end a span. For
        // a value held at 10 and 20 and gone at 30, a window ending at 20 gives 10 to 30.
        if (it->time > to) break;
        if (!open && value != 0) open = WordSpan{it->time, it->time, value};
        previous = &*it;
    }
    // The reports ran out or the window was passed with the value unchanged, so the span ends at
    // the last report taken in.
    if (open) close(previous != nullptr ? previous->time : open->start);
    return spans;
}

// Joins neighbouring re-sent commands no more than kResendGap apart into one group, with the time
// of the first and a count. Each other command forms a group of its own.
std::vector<CommandGroup> StatusHistory::CommandGroups(HistoryTime from, HistoryTime to) const {
    std::vector<CommandGroup> groups;
    for (auto it = FirstAtOrAfter(commands_, from); it != commands_.end() && it->time <= to; ++it) {
        const bool continues = it->resend && !groups.empty() && groups.back().resend &&
                               it != commands_.begin() && std::prev(it)->resend &&
                               it->time - std::prev(it)->time <= kResendGap;
        // Only the count grows, so the gap is measured from the previous command and not from the
        // group's start; a long burst stays whole.
        if (continues) {
            ++groups.back().count;
        } else {
            groups.push_back({it->time, 1, it->resend});
        }
    }
    return groups;
}

std::vector<OperatorMark> StatusHistory::MarksBetween(HistoryTime from, HistoryTime to) const {
    return {FirstAtOrAfter(marks_, from), FirstAtOrAfter(marks_, to + 1)};
}

// Gives the latest event at or before the time, or null if there is none. The pointer is into
// events_ and holds only while that entry is kept.
const LinkEvent* StatusHistory::LinkEventAt(HistoryTime time) const {
    const auto after = FirstAtOrAfter(events_, time + 1);
    return after == events_.begin() ? nullptr : &*std::prev(after);
}

const SentCommand* StatusHistory::CommandNearest(HistoryTime time) const {
    const auto after = FirstAtOrAfter(commands_, time);
    const SentCommand* best = after != commands_.end() ? &*after : nullptr;
    if (after != commands_.begin()) {
        const SentCommand& before = *std::prev(after);
        // On a tie the earlier command wins: at 15, between commands at 10 and 20, the one at 10
        // is returned.
        if (best == nullptr || time - before.time <= best->time - time) best = &before;
    }
    return best;
}

// Replays the events from the oldest held, since whether the link was down at `from` depends on
// what came before it. The spans are not cut to the window.
std::vector<LinkDownSpan> StatusHistory::DownSpans(HistoryTime from, HistoryTime to) const {
    std::vector<LinkDownSpan> spans;
    const std::optional<HistoryTime> first = FirstTime();
    if (!first) return spans;
    // Until the first connection the console had none.
    bool down = true;
    HistoryTime downSince = *first;
    for (const LinkEvent& event : events_) {
        if (event.kind == LinkEventKind::Connected) {
            // A span of no length is skipped, as when the history begins with the connection
            // itself.
            if (down && downSince < event.time && event.time >= from && downSince <= to) {
                spans.push_back({downSince, event.time});
            }
            down = false;
        } else if (!down) {
            // Further events while the link is already down do not move the start of the span.
            down = true;
            downSince = event.time;
        }
    }
    // No end time marks a link still down after the last event.
    if (down && downSince <= to) spans.push_back({downSince, std::nullopt});
    return spans;
}

// The report in force at a time is the latest at or before it, however old; gaps are not
// considered here. Null means the time lies before the first report held.
const TimedReport* StatusHistory::SampleAt(HistoryTime time) const {
    auto after = FirstAtOrAfter(samples_, time + 1);
    if (after == samples_.begin()) return nullptr;
    return &*std::prev(after);
}

std::optional<double> StatusHistory::ActivityRateAt(HistoryTime time) const {
    const auto after = FirstAtOrAfter(samples_, time + 1);
    // A rate needs two reports at or before the time. It is taken over the last such pair, so it
    // stays the same until the next report.
    if (after - samples_.begin() < 2) return std::nullopt;
    return ActivityRate(*std::prev(after, 2), *std::prev(after));
}

}  // namespace tidewell
