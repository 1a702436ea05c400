// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_ticks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace tidewell {
namespace {

// Chooses the spacing, positions and text format of ticks on a time axis counted in milliseconds.
// TickStep picks a step from a fixed ascending list, TickTimes lays it out on round local times,
// and TickFormat and ZoneName give the text to go with it.
constexpr HistoryTime kSecond = 1000;
constexpr HistoryTime kMinute = 60 * kSecond;
constexpr HistoryTime kHour = 60 * kMinute;
constexpr HistoryTime kDay = 24 * kHour;

constexpr HistoryTime kSteps[] = {
    kSecond,  2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
    kMinute,  2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour,    2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
    2 * kDay, 7 * kDay,    14 * kDay,   30 * kDay,
};

// The remainder takes the sign of the time, so negative times need one more step down: -1 with a
// step of 1000 gives -1000, not 0.
HistoryTime FloorTo(HistoryTime time, HistoryTime step) {
    const HistoryTime rest = time % step;
    return rest < 0 ? time - rest - step : time - rest;
}

}  // namespace

HistoryTime TickStep(HistoryTime span, double width,
                     const std::function<double(HistoryTime step)>& labelPixels) {
    for (const HistoryTime step : kSteps) {
        // With a width of 600 and labels of 60, at most 10 steps fit, so a span of ten minutes
        // gets one-minute ticks.
        const double most = std::max(1.0, width / std::max(1.0, labelPixels(step)));
        if (static_cast<double>(span) / static_cast<double>(step) <= most) return step;
    }
    return std::end(kSteps)[-1];
}

std::vector<HistoryTime> TickTimes(HistoryTime from, HistoryTime to, HistoryTime step,
                                   int offsetSeconds) {
    std::vector<HistoryTime> ticks;
    if (step <= 0 || to < from) return ticks;
    const HistoryTime offset = static_cast<HistoryTime>(offsetSeconds) * kSecond;
    // Weeks and months have no round start; they count from a day's.
    const HistoryTime unit = step > kDay ? kDay : step;
    // Rounding happens in local time and is then shifted back: at an offset of 3600, day ticks
    // fall at 23:00 UTC.
    HistoryTime tick = FloorTo(from + offset, unit) - offset;
    if (step > kDay) tick = FloorTo(tick + offset, step) - offset;
    for (; tick <= to; tick += step) {
        if (tick >= from) ticks.push_back(tick);
    }
    return ticks;
}

std::string ZoneName(int offsetSeconds) {
    if (offsetSeconds == 0) return "UTC";
    const int minutes = std::abs(offsetSeconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

const char* TickFormat(HistoryTime step, HistoryTime span) {
    if (span > kDay) return step < kMinute ? "dd MMM HH:mm:ss" : "dd MMM HH:mm";
    return step < kMinute ? "HH:mm:ss" : "HH:mm";
}

}  // namespace tidewell
