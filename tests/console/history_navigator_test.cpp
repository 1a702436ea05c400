// SPDX-License-Identifier: GPL-3.0-or-later
// The span and the time cursor without a window: where each key puts the
// cursor over a known history, how the span follows it, and a resting pointer
// holding a following span still.
#include "console/history/history_navigator.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

constexpr HistoryTime kStart = 1'700'000'000'000;
constexpr HistoryTime kPoll = 2200;

// Reports every 2.2 s for ten minutes, then none for a minute, then two more.
StatusHistory Known() {
    StatusHistory history;
    history.AddLinkEvent(kStart, LinkEventKind::Connected);
    for (HistoryTime t = kStart; t <= kStart + 10 * 60'000; t += kPoll) {
        TimedReport s;
        s.time = t;
        history.AddStatus(s);
    }
    for (HistoryTime t : {kStart + 11 * 60'000, kStart + 11 * 60'000 + kPoll}) {
        TimedReport s;
        s.time = t;
        history.AddStatus(s);
    }
    return history;
}

TEST(HistoryNavigator, CursorKeysLandOnReportsAndPagesAndEnds) {
    const StatusHistory history = Known();
    const HistoryTime last = history.Samples().back().time;
    HistoryTime now = last + 1000;
    HistoryNavigator navigator(history, [&] { return now; });
    navigator.ShowLast(HistoryNavigator::kFiveMinutes);
    ASSERT_EQ(navigator.To(), now);

    enum class Key { Left, Right, PageUp, PageDown, Home, End, Point };
    struct Step {
        Key key;
        HistoryTime point;     // for Point: where the pointer is
        HistoryTime expected;  // the cursor after the step
    };
    const HistoryTime middle = kStart + 100 * kPoll;  // a report's time
    const Step steps[] = {
        // From no cursor, Left goes to the span's last report.
        {Key::Left, 0, last},
        {Key::Left, 0, last - kPoll},
        {Key::Right, 0, last},
        {Key::Right, 0, last},  // nothing after the last: it stays
        {Key::Point, middle + 700, middle + 700},
        {Key::Right, 0, middle + kPoll},  // between reports: the next one is one step
        {Key::Point, middle + 700, middle + 700},
        {Key::Left, 0, middle},
        {Key::Left, 0, middle - kPoll},
        {Key::PageUp, 0, middle - kPoll - 30'000},  // a tenth of the 5-minute span
        {Key::PageDown, 0, middle - kPoll},
        {Key::Home, 0, kStart},
        {Key::Left, 0, kStart},
        {Key::End, 0, last},
        // Across the silent minute, one step is one report.
        {Key::Left, 0, last - kPoll},
        {Key::Left, 0, kStart + 10 * 60'000 - (10 * 60'000 % kPoll)},
    };
    for (const Step& step : steps) {
        switch (step.key) {
            case Key::Left:
                navigator.StepReports(-1);
                break;
            case Key::Right:
                navigator.StepReports(1);
                break;
            case Key::PageUp:
                navigator.StepPages(-1);
                break;
            case Key::PageDown:
                navigator.StepPages(1);
                break;
            case Key::Home:
                navigator.CursorToFirst();
                break;
            case Key::End:
                navigator.CursorToLast();
                break;
            case Key::Point:
                navigator.PointAt(step.point);
                break;
        }
        ASSERT_TRUE(navigator.Cursor());
        EXPECT_EQ(*navigator.Cursor(), step.expected) << static_cast<int>(step.key);
        // A key keeps the cursor in the span shown, which keeps its width.
        if (step.key == Key::Point) continue;
        EXPECT_LE(navigator.From(), *navigator.Cursor());
        EXPECT_GE(navigator.To(), *navigator.Cursor());
        EXPECT_EQ(navigator.Span(), HistoryNavigator::kFiveMinutes);
    }
}

TEST(HistoryNavigator, HomeLeavesThePresentAndEndFollowsIt) {
    const StatusHistory history = Known();
    HistoryTime now = history.Samples().back().time;
    HistoryNavigator navigator(history, [&] { return now; });
    navigator.ShowLast(HistoryNavigator::kFiveMinutes);
    navigator.CursorToFirst();
    EXPECT_FALSE(navigator.Following());
    EXPECT_EQ(navigator.From(), kStart);
    now += 5000;
    EXPECT_FALSE(navigator.Advance());
    navigator.CursorToLast();
    EXPECT_TRUE(navigator.Following());
}

TEST(HistoryNavigator, ARestingPointerHoldsAFollowingSpan) {
    const StatusHistory history = Known();
    HistoryTime now = history.Samples().back().time;
    HistoryNavigator navigator(history, [&] { return now; });
    navigator.ShowLast(HistoryNavigator::kFiveMinutes);
    navigator.Hold(true);
    now += 10'000;
    EXPECT_FALSE(navigator.Advance());
    EXPECT_EQ(navigator.To(), now - 10'000);
    navigator.Hold(false);
    EXPECT_TRUE(navigator.Advance());
    EXPECT_EQ(navigator.To(), now);
    EXPECT_TRUE(navigator.Following());
    // The span buttons follow again whatever held the span.
    navigator.Hold(true);
    navigator.ShowLast(HistoryNavigator::kOneHour);
    now += 1000;
    EXPECT_TRUE(navigator.Advance());
}

TEST(HistoryNavigator, ZoomPanAndCentre) {
    const StatusHistory history = Known();
    const HistoryTime now = history.Samples().back().time;
    HistoryNavigator navigator(history, [&] { return now; });
    navigator.ShowLast(HistoryNavigator::kFiveMinutes);
    navigator.Zoom(0.5, navigator.To());
    EXPECT_EQ(navigator.Span(), HistoryNavigator::kFiveMinutes / 2);
    EXPECT_TRUE(navigator.Following());  // zoomed about the present
    navigator.Pan(-1);
    EXPECT_FALSE(navigator.Following());
    EXPECT_EQ(navigator.To(), now - HistoryNavigator::kFiveMinutes / 2);
    navigator.CentreOn(kStart + 60'000);
    EXPECT_EQ(navigator.From() + navigator.Span() / 2, kStart + 60'000);
    navigator.Zoom(1e-9, navigator.From());
    EXPECT_EQ(navigator.Span(), HistoryNavigator::kShortestSpan);
}

}  // namespace
}  // namespace tidewell
