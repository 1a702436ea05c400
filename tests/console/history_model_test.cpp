// SPDX-License-Identifier: GPL-3.0-or-later
// The status history without a window: its bounds, the activity word as a rate
// across its wrap, the link's down spans, and lines thinned for the plot that
// keep every slice's least and greatest value.
#include "console/history/history_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "protocol/command_builders.h"

namespace tidewell {
namespace {

constexpr HistoryTime kStart = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
constexpr HistoryTime kPollMs = 2200;

TimedReport At(HistoryTime time, std::uint32_t activity = 0, std::int32_t power = 24) {
    TimedReport sample;
    sample.time = time;
    sample.report.powerV = power;
    sample.report.activity = activity;
    return sample;
}

TEST(HistoryModel, HoldsFortyEightHoursOfReportsAndDropsTheOldestPastItsBound) {
    StatusHistory history;
    const std::size_t twoDays = 48 * 3600 * 1000 / kPollMs + 1;
    for (std::size_t i = 0; i < twoDays; ++i)
        history.AddStatus(At(kStart + HistoryTime(i) * kPollMs));
    EXPECT_EQ(history.Samples().size(), twoDays);
    EXPECT_EQ(history.DroppedSamples(), 0u);
    EXPECT_EQ(history.Samples().front().time, kStart);

    const std::size_t more = StatusHistory::kSampleCapacity - twoDays + 5;
    for (std::size_t i = twoDays; i < twoDays + more; ++i) {
        history.AddStatus(At(kStart + HistoryTime(i) * kPollMs));
    }
    EXPECT_EQ(history.Samples().size(), StatusHistory::kSampleCapacity);
    EXPECT_EQ(history.DroppedSamples(), 5u);
    EXPECT_EQ(history.Samples().front().time, kStart + 5 * kPollMs);
}

TEST(HistoryModel, EverythingFullStaysWithinTenMegabytes) {
    StatusHistory history;
    for (std::size_t i = 0; i < StatusHistory::kSampleCapacity + 10; ++i) {
        history.AddStatus(At(kStart + HistoryTime(i)));
    }
    for (std::size_t i = 0; i < StatusHistory::kEventCapacity + 10; ++i) {
        history.AddLinkEvent(kStart + HistoryTime(i), LinkEventKind::AddressApplied,
                             "255.255.255.255:49000");
    }
    EXPECT_EQ(history.Events().size(), StatusHistory::kEventCapacity);

    // The longest command this console sends, the NMEA sentence, and the shortest.
    const auto nmea = *BuildNmeaCommand(
        1'700'000'000,
        "$GPGGA,191631.000,2624.4248,N,08006.6738,W,2,08,1.1,10.6,M,-28.5,M,1.8,0000*76");
    const FrameBytes reset = BuildResetCommand(kTopsideProgram);
    std::size_t sent = 0;
    for (; history.DroppedCommands() < 1000; ++sent) {
        history.AddCommand(kStart + HistoryTime(sent), sent % 2 ? nmea : reset);
    }
    // The oldest went first: what is left is the run's newest commands, in order.
    EXPECT_EQ(history.Commands().size(), sent - 1000);
    EXPECT_EQ(history.Commands().front().time, kStart + 1000);
    EXPECT_EQ(history.Commands().back().time, kStart + HistoryTime(sent - 1));
    EXPECT_EQ(history.Commands().back().frame, (sent - 1) % 2 ? nmea : reset);

    EXPECT_LE(history.ApproximateBytes(), 10u << 20);
}

TEST(HistoryModel, ActivityBecomesARateAcrossTheCountersWrap) {
    struct Case {
        const char* name;
        std::uint32_t before;
        std::uint32_t after;
        HistoryTime elapsedMs;
        std::optional<double> rate;
    };
    const Case cases[] = {
        {"ten a second", 1000, 1022, 2200, 10.0},
        {"unchanged", 1000, 1000, 2200, 0.0},
        {"across 2^32", 0xFFFFFFF0u, 0x00000006u, 2200, 10.0},
        {"across the box's seven digits", 9'999'990, 10'000'012, 2200, 10.0},
        {"stepped back: the sonar restarted", 50'000, 100, 2200, std::nullopt},
        {"no time between", 1000, 1022, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rate = ActivityRate(At(kStart, c.before), At(kStart + c.elapsedMs, c.after));
        ASSERT_EQ(rate.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.rate);
        }
    }

    // The series carries on through a wrap and leaves out only the step back.
    StatusHistory history;
    const std::uint32_t words[] = {0xFFFFFFE0u, 0xFFFFFFF6u, 0x0000000Cu, 0x00000022u, 5, 27};
    for (int i = 0; i < 6; ++i) history.AddStatus(At(kStart + i * kPollMs, words[i]));
    const auto rates = history.Series(StatusSeries::ActivityRate, kStart, kStart + 6 * kPollMs);
    ASSERT_EQ(rates.size(), 4u);
    for (const PlotPoint& p : rates) EXPECT_DOUBLE_EQ(p.value, 10.0);
    EXPECT_EQ(rates[2].time, kStart + 3 * kPollMs);
    EXPECT_EQ(rates[3].time, kStart + 5 * kPollMs);
}

TEST(HistoryModel, LinkEventsGiveTheSpansWithoutAConnection) {
    StatusHistory history;
    history.AddStatus(At(kStart));
    history.ObserveLink(kStart + 1000, true);
    history.ObserveLink(kStart + 2000, true);   // no change, nothing recorded
    history.ObserveLink(kStart + 5000, false);  // nobody on this side ended it
    history.ObserveLink(kStart + 8000, true);
    history.AddLinkEvent(kStart + 9000, LinkEventKind::WatchdogDrop);
    history.AddLinkEvent(kStart + 9000, LinkEventKind::Reconnecting);
    history.ObserveLink(kStart + 9200, false);  // the console's own drop, already recorded

    std::vector<LinkEventKind> kinds;
    for (const LinkEvent& e : history.Events()) kinds.push_back(e.kind);
    using K = LinkEventKind;
    EXPECT_EQ(kinds, (std::vector{K::Connected, K::PeerDrop, K::Connected, K::WatchdogDrop,
                                  K::Reconnecting}));

    const auto spans = history.DownSpans(kStart, kStart + 20'000);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].start, kStart);  // before the first connection
    EXPECT_EQ(spans[0].end, kStart + 1000);
    EXPECT_EQ(spans[1].start, kStart + 5000);
    EXPECT_EQ(spans[1].end, kStart + 8000);
    EXPECT_EQ(spans[2].start, kStart + 9000);
    EXPECT_FALSE(spans[2].end.has_value());  // still down

    // Only the spans that reach into the range asked for.
    EXPECT_EQ(history.DownSpans(kStart + 5500, kStart + 7000).size(), 1u);
    EXPECT_TRUE(history.DownSpans(kStart + 8100, kStart + 8900).empty());
}

TEST(HistoryModel, AClockSteppedBackKeepsEveryListInOrder) {
    StatusHistory history;
    history.AddStatus(At(kStart + 5000));
    history.AddStatus(At(kStart + 1000));
    EXPECT_EQ(history.Samples().back().time, kStart + 5000);
    EXPECT_EQ(history.SampleAt(kStart + 4999), nullptr);
    EXPECT_EQ(history.SampleAt(kStart + 6000), &history.Samples().back());
}

// The runs a full pass gives, thinned by brute force: of each slice of
// [from, to] the earliest least and the earliest greatest value, in time order.
std::vector<std::vector<PlotPoint>> ThinnedByFullPass(const StatusHistory& history,
                                                      StatusSeries series, HistoryTime from,
                                                      HistoryTime to, std::size_t slices) {
    std::vector<std::vector<PlotPoint>> thinned;
    for (const std::vector<PlotPoint>& run : history.SeriesRuns(series, from, to)) {
        std::vector<PlotPoint>& kept = thinned.emplace_back();
        bool open = false;
        std::uint64_t slice = 0;
        PlotPoint least, greatest;
        const auto flush = [&] {
            if (!open) return;
            const bool lowFirst = least.time <= greatest.time;
            kept.push_back(lowFirst ? least : greatest);
            if (least.time != greatest.time) kept.push_back(lowFirst ? greatest : least);
            open = false;
        };
        for (const PlotPoint& p : run) {
            if (p.time < from || p.time > to) {
                flush();
                kept.push_back(p);
                continue;
            }
            const std::uint64_t in = std::min<std::uint64_t>(
                slices - 1, std::uint64_t(p.time - from) * slices / std::uint64_t(to - from));
            if (!open || slice != in) {
                flush();
                open = true;
                slice = in;
                least = greatest = p;
            }
            if (p.value < least.value) least = p;
            if (p.value > greatest.value) greatest = p;
        }
        flush();
    }
    return thinned;
}

// Two days and a half of reports as a long run brings them: values that wander
// and repeat, one-report spikes, reports missed, links lost and back within a
// poll, a sonar restarted; past the bound, so the oldest are gone.
StatusHistory LongHistory() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(-1, 1);
    std::uniform_int_distribution<int> rare(0, 3000);
    StatusHistory history;
    history.ObserveLink(kStart, true);
    HistoryTime t = kStart;
    std::int32_t power = 24;
    std::uint32_t activity = 0;
    for (std::size_t i = 0; i < StatusHistory::kSampleCapacity + 3000; ++i) {
        t += kPollMs;
        power = std::clamp(power + step(random), 18, 30);
        activity += 20 + static_cast<std::uint32_t>(step(random));
        TimedReport s = At(t, activity, power);
        s.report.ambientC = 15 + step(random);
        switch (rare(random)) {
            case 0:
                s.report.powerV = 90;
                break;  // a spike up
            case 1:
                s.report.powerV = -5;
                break;  // and down
            case 2:
                t += 9000;
                s.time = t;
                break;  // reports missed
            case 3:
                s.report.activity = activity = 7;
                break;  // restarted
            case 4:
                history.AddLinkEvent(t - 500, LinkEventKind::WatchdogDrop);
                history.AddLinkEvent(t - 100, LinkEventKind::Connected);
                break;
            case 5:
                history.AddLinkEvent(t - 300, LinkEventKind::AddressApplied);
                break;
            default:
                break;
        }
        history.AddStatus(s);
    }
    return history;
}

// The plot's lines come from levels kept as reports arrive; what they hold is
// what a full pass over every report holds.
TEST(HistoryModel, SlicedRunsKeepEverySlicesLeastAndGreatest) {
    const StatusHistory history = LongHistory();
    ASSERT_GT(history.DroppedSamples(), 0u);
    const auto& reports = history.Samples();
    const HistoryTime first = reports.front().time, last = reports.back().time;
    // A report missed, to start and end spans on either side of it.
    const auto late = std::adjacent_find(reports.begin(), reports.end(), [](auto& a, auto& b) {
        return b.time - a.time > StatusHistory::kReportGap;
    });
    ASSERT_NE(late, reports.end());
    const struct {
        const char* name;
        HistoryTime from, to;
        std::size_t slices;
    } spans[] = {
        {"everything, a slice a pixel", first, last, 960},
        {"everything, one slice", first, last, 1},
        {"past both ends", first - 60'000, last + 60'000, 1500},
        {"across a gap", late->time - 600'000, late->time + 600'000, 700},
        {"from the last report before a gap", late->time, late->time + 3'600'000, 333},
        {"from the first report after a gap", std::next(late)->time, last, 960},
        {"five minutes: fewer reports than slices", last - 300'000, last, 960},
        {"one report", reports[5000].time, reports[5000].time + 1, 960},
        {"between two reports", reports[5000].time + 1, reports[5001].time - 1, 960},
    };
    for (const auto& span : spans) {
        SCOPED_TRACE(span.name);
        for (const StatusSeries series :
             {StatusSeries::Power, StatusSeries::Ambient, StatusSeries::ActivityRate}) {
            SCOPED_TRACE(static_cast<int>(series));
            const auto want = ThinnedByFullPass(history, series, span.from, span.to, span.slices);
            const auto got = history.SlicedRuns(series, span.from, span.to, span.slices);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t r = 0; r < got.size(); ++r) {
                ASSERT_EQ(got[r].size(), want[r].size()) << "run " << r;
                for (std::size_t i = 0; i < got[r].size(); ++i) {
                    EXPECT_EQ(got[r][i].time, want[r][i].time) << "run " << r << " point " << i;
                    EXPECT_EQ(got[r][i].value, want[r][i].value) << "run " << r << " point " << i;
                }
            }
        }
    }
    // No more than two points a slice: the spikes show at two days and a half.
    const auto whole = history.SlicedRuns(StatusSeries::Power, first, last, 960);
    std::size_t points = 0;
    double highest = 0;
    for (const auto& run : whole) {
        points += run.size();
        for (const PlotPoint& p : run) highest = std::max(highest, p.value);
    }
    EXPECT_LE(points, 2 * (960 + whole.size()));  // a slice where a run ends is in two
    EXPECT_EQ(highest, 90);
}

// Lines are drawn along runs of reports and never across a gap: a report
// missed (more than 3.3 s apart) or a link lost between two reports, however
// soon it came back. A rate needs the report before it in the same run.
TEST(HistoryModel, LinesBreakWhereNoReportCame) {
    StatusHistory history;
    history.ObserveLink(kStart, true);
    const HistoryTime times[] = {0,
                                 2200,
                                 4400,
                                 6600,
                                 /* 9 s silent */ 15600,
                                 17800,
                                 /* lost and back within one poll */ 20000,
                                 22200};
    for (const HistoryTime t : times) {
        history.AddStatus(At(kStart + t, static_cast<std::uint32_t>(t)));
        if (t == 17800) {
            history.AddLinkEvent(kStart + 18000, LinkEventKind::WatchdogDrop);
            history.AddLinkEvent(kStart + 19000, LinkEventKind::Connected);
        }
    }
    const auto runs = history.SeriesRuns(StatusSeries::Power, kStart, kStart + 22200);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 4u);
    EXPECT_EQ(runs[1].front().time, kStart + 15600);
    EXPECT_EQ(runs[1].size(), 2u);
    EXPECT_EQ(runs[2].front().time, kStart + 20000);
    // The rate's first point of each run needs a report before it in the run.
    const auto rates = history.SeriesRuns(StatusSeries::ActivityRate, kStart, kStart + 22200);
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_EQ(rates[0].size(), 3u);
    EXPECT_EQ(rates[1].size(), 1u);
    EXPECT_DOUBLE_EQ(rates[1].front().value, 1000.0);
    EXPECT_TRUE(history.GapBetween(history.Samples()[3], history.Samples()[4]));
    EXPECT_FALSE(history.GapBetween(history.Samples()[0], history.Samples()[1]));
}

// A word is a span for as long as it held one value: a new value starts a new
// span, zero ends it, and a gap ends it at the last report that showed it.
TEST(HistoryModel, WordsAreSpansForAsLongAsTheyHeld) {
    StatusHistory history;
    const struct {
        HistoryTime at;
        std::int32_t error;
    } reports[] = {{0, 0},     {2200, 2},  {4400, 2},  {6600, 6},  {8800, 6},
                   {11000, 0}, {13200, 4}, {15400, 4}, {30000, 4}, {32200, 0}};
    for (const auto& r : reports) {
        TimedReport s = At(kStart + r.at);
        s.report.error = r.error;
        history.AddStatus(s);
    }
    const auto spans = history.WordSpans(StatusSeries::Error, kStart, kStart + 40000);
    const WordSpan expected[] = {{kStart + 2200, kStart + 6600, 2},
                                 {kStart + 6600, kStart + 11000, 6},
                                 {kStart + 13200, kStart + 15400, 4},
                                 {kStart + 30000, kStart + 32200, 4}};
    ASSERT_EQ(spans.size(), std::size(expected));
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].start, expected[i].start) << i;
        EXPECT_EQ(spans[i].end, expected[i].end) << i;
        EXPECT_EQ(spans[i].value, expected[i].value) << i;
    }
    // A span that began before the span shown is found whole.
    const auto running = history.WordSpans(StatusSeries::Error, kStart + 5000, kStart + 5500);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].start, kStart + 2200);
}

// The re-send after a connection is one group; an operator's command after it
// is one of its own, even when sent soon after.
TEST(HistoryModel, TheResendAfterAConnectionIsOneGroup) {
    StatusHistory history;
    const FrameBytes range = BuildRangeCommand(kLowFrequencySidescan, "200");
    history.AddLinkEvent(kStart, LinkEventKind::Connected);
    for (int i = 0; i < 27; ++i) history.AddCommand(kStart + 200 + i / 10, range);
    history.AddCommand(kStart + 1200, range);  // the operator, within the re-send's window
    history.AddCommand(kStart + 1210, range);
    const auto groups = history.CommandGroups(kStart, kStart + 5000);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_TRUE(groups[0].resend);
    EXPECT_EQ(groups[0].count, 27u);
    EXPECT_FALSE(groups[1].resend);
    EXPECT_FALSE(groups[2].resend);
    // The console may send the burst in the tick that notes the connection, before it.
    StatusHistory live;
    live.AddLinkEvent(kStart, LinkEventKind::WatchdogDrop);
    for (int i = 0; i < 27; ++i) live.AddCommand(kStart + 9000, range);
    live.AddLinkEvent(kStart + 9001, LinkEventKind::Connected);
    const auto burst = live.CommandGroups(kStart, kStart + 10000);
    ASSERT_EQ(burst.size(), 1u);
    EXPECT_TRUE(burst[0].resend);
    EXPECT_EQ(burst[0].count, 27u);
    // Marks are kept in order and found by time.
    history.AddMark(kStart + 3000, "line 12 start");
    history.AddMark(kStart + 4000, "contact");
    const auto marks = history.MarksBetween(kStart + 3500, kStart + 5000);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, "contact");
    EXPECT_EQ(history.LastTime(), kStart + 4000);
}

}  // namespace
}  // namespace tidewell
