// SPDX-License-Identifier: GPL-3.0-or-later
// What the history window plots, one row a series: its name, unit, plot and
// axis, colour, and how it is read from the reports. A new series is one row
// here; the model, the plots, the legend and the readout all follow the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/history/history_model.h"

namespace tidewell {

enum class HistoryPlot : std::uint8_t { Levels, Events };
enum class HistoryAxis : std::uint8_t { Volts, Celsius, Rate, Words };
// A level is drawn as a line; a word as spans where it held a non-zero value.
enum class SeriesShape : std::uint8_t { Line, WordSpans };

struct SeriesRow {
    StatusSeries series;
    const char* name;  // the legend's and the readout's
    const char* unit;  // after the value; "" for none
    HistoryPlot plot;
    HistoryAxis axis;
    SeriesShape shape;
    std::uint32_t colour;  // 0xRRGGBB, apart from the others on light and dark alike
    // The value at report `at`, with the report before it (or null) for a rate;
    // none where the series has no value there.
    std::optional<double> (*read)(const TimedReport* before, const TimedReport& at);
};

std::span<const SeriesRow> SeriesRows();
const SeriesRow& SeriesRowOf(StatusSeries series);

}  // namespace tidewell
