// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_series.h"

#include <algorithm>

namespace tidewell {
namespace {

template <std::int32_t StatusSample::*Word>
std::optional<double> WordOf(const StatusSample*, const StatusSample& at) {
    return at.*Word;
}

std::optional<double> RateOf(const StatusSample* before, const StatusSample& at) {
    if (before == nullptr) return std::nullopt;
    return ActivityRate(*before, at);
}

constexpr SeriesRow kRows[] = {
    {StatusSeries::Power, "Supply", "V", HistoryPlot::Levels, HistoryAxis::Volts, SeriesShape::Line,
     0xE69F00, WordOf<&StatusSample::power>},
    {StatusSeries::Ambient, "Ambient", "°C", HistoryPlot::Levels, HistoryAxis::Celsius,
     SeriesShape::Line, 0x56B4E9, WordOf<&StatusSample::ambient>},
    {StatusSeries::Bottle, "Bottle", "°C", HistoryPlot::Levels, HistoryAxis::Celsius,
     SeriesShape::Line, 0x009E73, WordOf<&StatusSample::bottle>},
    {StatusSeries::ActivityRate, "Activity", "counts/s", HistoryPlot::Events, HistoryAxis::Rate,
     SeriesShape::Line, 0xCC79A7, RateOf},
    {StatusSeries::Error, "Error", "", HistoryPlot::Events, HistoryAxis::Words,
     SeriesShape::WordSpans, 0xD55E00, WordOf<&StatusSample::error>},
    {StatusSeries::Overflow, "Overflow", "", HistoryPlot::Events, HistoryAxis::Words,
     SeriesShape::WordSpans, 0x0072B2, WordOf<&StatusSample::overflow>},
};

}  // namespace

std::span<const SeriesRow> SeriesRows() {
    return kRows;
}

const SeriesRow& SeriesRowOf(StatusSeries series) {
    return *std::find_if(std::begin(kRows), std::end(kRows),
                         [series](const SeriesRow& row) { return row.series == series; });
}

}  // namespace tidewell
