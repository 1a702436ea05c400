// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time axis puts its ticks: at round times of the zone shown (every
// 1, 2, 5, 10, 15 or 30 s or min, 1, 2, 3, 6 or 12 h, or whole days), the
// smallest step whose labels do not crowd; and the zone's name for the axis.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/history/history_model.h"

namespace tidewell {

// The round step (ms) for a span shown across `width` pixels when a label of
// ticks `step` apart needs `labelPixels(step)`: the smallest that leaves each
// label its room.
HistoryTime TickStep(HistoryTime span, double width,
                     const std::function<double(HistoryTime step)>& labelPixels);
// The ticks in [from, to]: multiples of `step` in a zone `offsetSeconds` ahead of UTC.
std::vector<HistoryTime> TickTimes(HistoryTime from, HistoryTime to, HistoryTime step,
                                   int offsetSeconds);
// "UTC", or "UTC+05:30", "UTC-03:00".
std::string ZoneName(int offsetSeconds);
// The label format (Qt's date-time format) for ticks `step` apart over `span`:
// seconds only when the step is below a minute, the day once the span passes one.
const char* TickFormat(HistoryTime step, HistoryTime span);

}  // namespace tidewell
