// SPDX-License-Identifier: GPL-3.0-or-later
// The span a history window shows and the time its cursor stands at, without
// a widget: the span buttons, zoom, pan, following the present, the pointer
// resting on a plot, and the cursor's keys all come here, so each can be tried
// without a window.
#pragma once

#include <functional>
#include <optional>

#include "console/history/history_model.h"

namespace tidewell {

class HistoryNavigator {
  public:
    static constexpr HistoryTime kShortestSpan = 10 * 1000;
    static constexpr HistoryTime kLongestSpan = 90LL * 24 * 3600 * 1000;
    static constexpr HistoryTime kFiveMinutes = 5 * 60 * 1000;
    static constexpr HistoryTime kOneHour = 60 * 60 * 1000;
    // A page of the cursor's keys: this share of the span.
    static constexpr double kPageShare = 0.1;

    // `present` gives the newest time the span may reach: the clock for a
    // live history, the last entry for a record. The history outlives this.
    HistoryNavigator(const StatusHistory& history, std::function<HistoryTime()> present);

    // The span shown, in ms since 1970; following: its end moves with the present.
    HistoryTime From() const { return from_; }
    HistoryTime To() const { return to_; }
    HistoryTime Span() const { return to_ - from_; }
    bool Following() const { return following_; }

    void ShowSpan(HistoryTime from, HistoryTime to, bool follow);
    void ShowLast(HistoryTime span);
    void ShowAll();
    // Scales the span by `factor` (< 1 zooms in), keeping `anchor` in place.
    void Zoom(double factor, HistoryTime anchor);
    // Moves the span by this share of its width (positive: later).
    void Pan(double share);
    // Puts `time` in the middle of the span, keeping its width.
    void CentreOn(HistoryTime time);
    // The live history's beat: a following span moves on with the present,
    // unless it is held. True when the span moved.
    bool Advance();
    // While held (a pointer resting on a plot) a following span stays where it
    // is; released, it catches up with the present on the next beat.
    void Hold(bool held) { held_ = held; }
    bool Held() const { return held_; }

    // The cursor: none until the pointer or a key places it.
    std::optional<HistoryTime> Cursor() const { return cursor_; }
    void PointAt(HistoryTime time) { cursor_ = time; }
    void ClearCursor() { cursor_.reset(); }
    // To the next (reports > 0) or previous report, `reports` of them away;
    // from no cursor, to the last (or first) report of the span.
    void StepReports(int reports);
    // By `pages` tenths of the span (positive: later).
    void StepPages(int pages);
    // To the first or the latest report of the history.
    void CursorToFirst();
    void CursorToLast();

  private:
    HistoryTime Present() const;
    // Moves the span just enough to show the cursor.
    void KeepCursorInView();
    void PlaceCursor(HistoryTime time);

    const StatusHistory& history_;
    std::function<HistoryTime()> present_;
    HistoryTime from_ = 0;
    HistoryTime to_ = 0;
    HistoryTime followSpan_ = kFiveMinutes;  // 0: from the first entry on
    bool following_ = true;
    bool held_ = false;
    std::optional<HistoryTime> cursor_;
};

}  // namespace tidewell
