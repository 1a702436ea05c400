// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_series.h"

#include <algorithm>

namespace tidewell {
namespace {

// Describes each plotted series in one constant table: its labels, plot, axis, shape, colour and
// the function that gets its value from a report. WordOf reads a single member fixed at compile
// time, while RateOf also needs the report before. Both share a signature, so drawing code can
// treat the rows alike.
template <std::int32_t StatusReport::*Word>
std::optional<double> WordOf(const TimedReport*, const TimedReport& at) {
    return at.report.*Word;
}

// The first report has nothing to compare with, so it has no value rather than a rate of zero.
std::optional<double> RateOf(const TimedReport* before, const TimedReport& at) {
    if (before == nullptr) return std::nullopt;
    return ActivityRate(*before, at);
}

constexpr SeriesRow kRows[] = {
    {StatusSeries::Power, "Supply", "V", HistoryPlot::Levels, HistoryAxis::Volts, SeriesShape::Line,
     0xE69F00, WordOf<&StatusReport::powerV>},
    {StatusSeries::Ambient, "Ambient", "°C", HistoryPlot::Levels, HistoryAxis::Celsius,
     SeriesShape::Line, 0x56B4E9, WordOf<&StatusReport::ambientC>},
    {StatusSeries::Bottle, "Bottle", "°C", HistoryPlot::Levels, HistoryAxis::Celsius,
     SeriesShape::Line, 0x009E73, WordOf<&StatusReport::bottleC>},
    {StatusSeries::ActivityRate, "Activity", "counts/s", HistoryPlot::Events, HistoryAxis::Rate,
     SeriesShape::Line, 0xCC79A7, RateOf},
    {StatusSeries::Error, "Error", "", HistoryPlot::Events, HistoryAxis::Words,
     SeriesShape::WordSpans, 0xD55E00, WordOf<&StatusReport::error>},
    {StatusSeries::Overflow, "Overflow", "", HistoryPlot::Events, HistoryAxis::Words,
     SeriesShape::WordSpans, 0x0072B2, WordOf<&StatusReport::overflow>},
};

}  // namespace

std::span<const SeriesRow> SeriesRows() {
    return kRows;
}

// Every series passed in must have a row in kRows, because the search result is dereferenced
// untested.
const SeriesRow& SeriesRowOf(StatusSeries series) {
    return *std::find_if(std::begin(kRows), std::end(kRows),
                         [series](const SeriesRow& row) { return row.series == series; });
}

}  // namespace tidewell
