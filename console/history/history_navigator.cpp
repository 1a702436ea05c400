// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_navigator.h"

#include <algorithm>
#include <cmath>

namespace tidewell {

// Holds a time span, from_ to to_, over a recorded history with an optional cursor, and moves both
// on request. Zooming, panning and jumps all go through ShowSpan, which limits the length and
// decides whether the right edge follows the present. While it follows, Advance moves the edges on
// as time passes, unless held_ is set. Cursor moves end in PlaceCursor, which shifts the span only
// if the cursor would fall outside it.
HistoryNavigator::HistoryNavigator(const StatusHistory& history,
                                   std::function<HistoryTime()> present)
    : history_(history), present_(std::move(present)) {
    to_ = Present();
    from_ = to_ - kFiveMinutes;
}

// A report stamped later than the clock pushes the present out to it, so a following span still
// reaches the newest report.
HistoryTime HistoryNavigator::Present() const {
    return std::max(present_(), history_.LastTime().value_or(0));
}

void HistoryNavigator::ShowSpan(HistoryTime from, HistoryTime to, bool follow) {
    const HistoryTime span = std::clamp(to - from, kShortestSpan, kLongestSpan);
    const HistoryTime present = Present();
    // Reaching the present starts following even when not asked for. The length is kept: a span of
    // 60 panned 10 past the present ends at the present and starts 60 before it.
    if (follow || to >= present) {
        to_ = present;
        following_ = true;
        followSpan_ = span;
    } else {
        to_ = to;
        following_ = false;
    }
    from_ = to_ - span;
}

void HistoryNavigator::ShowLast(HistoryTime span) {
    const HistoryTime present = Present();
    held_ = false;
    ShowSpan(present - span, present, true);
}

void HistoryNavigator::ShowAll() {
    const HistoryTime present = Present();
    held_ = false;
    ShowSpan(history_.FirstTime().value_or(present - kFiveMinutes), present, true);
    // Must come after ShowSpan, which stores a fixed length here. Zero makes Advance start from
    // the first report instead, so the span grows.
    followSpan_ = 0;
}

void HistoryNavigator::Zoom(double factor, HistoryTime anchor) {
    anchor = std::clamp(anchor, from_, to_);
    const auto span = static_cast<HistoryTime>(static_cast<double>(Span()) * factor);
    // The anchor keeps its place on screen: with 0 to 100, anchor 80 and factor 0.5, the span
    // becomes 40 to 90, and 80 is still four fifths along.
    const auto from =
        anchor - static_cast<HistoryTime>(static_cast<double>(anchor - from_) * factor);
    // Zooming keeps following only when the present stays at the right edge.
    ShowSpan(from, from + span, following_ && anchor >= to_);
}

void HistoryNavigator::Pan(double share) {
    const auto moved = static_cast<HistoryTime>(std::llround(static_cast<double>(Span()) * share));
    // Without this, a pan too small to move anything could still end following, as the present may
    // have passed to_ since the last Advance.
    if (moved == 0) return;
    ShowSpan(from_ + moved, to_ + moved, false);
}

void HistoryNavigator::CentreOn(HistoryTime time) {
    const HistoryTime span = Span();
    // Adding the whole span back keeps an odd length intact, where two halves would lose one.
    ShowSpan(time - span / 2, time - span / 2 + span, false);
}

bool HistoryNavigator::Advance() {
    if (!following_ || held_) return false;
    const HistoryTime span = followSpan_ != 0 ? followSpan_ : Span();
    const HistoryTime present = Present();
    const HistoryTime from =
        followSpan_ != 0 ? present - span : history_.FirstTime().value_or(present - span);
    // Keeps the shortest span when the first report is very recent.
    const HistoryTime newFrom = std::min(from, present - kShortestSpan);
    if (present == to_ && newFrom == from_) return false;
    to_ = present;
    from_ = newFrom;
    return true;
}

void HistoryNavigator::PlaceCursor(HistoryTime time) {
    cursor_ = time;
    KeepCursorInView();
}

void HistoryNavigator::KeepCursorInView() {
    if (!cursor_) return;
    const HistoryTime span = Span();
    // The span shifts just far enough to put the cursor on the nearer edge.
    if (*cursor_ < from_) {
        ShowSpan(*cursor_, *cursor_ + span, false);
    } else if (*cursor_ > to_) {
        ShowSpan(*cursor_ - span, *cursor_, false);
    }
}

void HistoryNavigator::StepReports(int reports) {
    const auto& samples = history_.Samples();
    if (samples.empty() || reports == 0) return;
    const auto before = [](const TimedReport& s, HistoryTime t) { return s.time < t; };
    std::ptrdiff_t index = 0;
    if (!cursor_) {
        // The first step lands on the span's last report going back, its first going on.
        const auto edge =
            std::lower_bound(samples.begin(), samples.end(), reports < 0 ? to_ + 1 : from_, before);
        // With reports at 10, 20 and 30 and a span of 15 to 25, -1 gives 2 - 1 = 1 and +1 gives 1
        // + 0 = 1, so both land on 20.
        index = (edge - samples.begin()) + (reports < 0 ? -1 : 0);
        index += reports < 0 ? reports + 1 : reports - 1;
    } else {
        // A cursor between reports counts the nearest one on its side as the first step.
        const auto at = std::lower_bound(samples.begin(), samples.end(), *cursor_, before);
        const std::ptrdiff_t next = at - samples.begin();
        const bool onReport = at != samples.end() && at->time == *cursor_;
        index = reports > 0 ? next + (onReport ? reports : reports - 1) : next + reports;
    }
    index = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(samples.size()) - 1);
    PlaceCursor(samples[static_cast<std::size_t>(index)].time);
}

void HistoryNavigator::StepPages(int pages) {
    const HistoryTime step = std::max<HistoryTime>(
        1, static_cast<HistoryTime>(std::llround(static_cast<double>(Span()) * kPageShare)));
    const HistoryTime start = cursor_.value_or(from_ + Span() / 2);
    const HistoryTime first = history_.FirstTime().value_or(start);
    // The lower limit yields to a start before the first report, so paging back from there stays
    // put instead of jumping forward.
    PlaceCursor(std::clamp(start + pages * step, std::min(first, start), Present()));
}

void HistoryNavigator::CursorToFirst() {
    if (history_.Samples().empty()) return;
    PlaceCursor(history_.Samples().front().time);
}

void HistoryNavigator::CursorToLast() {
    if (history_.Samples().empty()) return;
    const HistoryTime last = history_.Samples().back().time;
    const HistoryTime present = Present();
    // The latest report is in the present's span: show the present, and follow it.
    if (present - last <= Span()) {
        // Set directly, since PlaceCursor could move the span to end at the report instead of at
        // the present.
        cursor_ = last;
        ShowSpan(present - Span(), present, true);
    } else {
        PlaceCursor(last);
    }
}

}  // namespace tidewell
