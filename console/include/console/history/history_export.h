// SPDX-License-Identifier: GPL-3.0-or-later
// "Export...": the span shown as a picture of the plots as they look (PNG or
// SVG) or as the two tables of its reports and events (CSV), which
// tidewell-decode --csv also writes from a record.
#pragma once

#include <QString>
#include <array>
#include <string>

#include "console/history/history_model.h"

class QWidget;

namespace tidewell {

// The tables of [from, to]: the reports' CSV and the events' CSV, header first.
struct HistoryTables {
    std::string reports;
    std::string events;
};
HistoryTables TablesOf(const StatusHistory& history, HistoryTime from, HistoryTime to);

// Where the events go beside a reports file: "day.csv" -> "day-events.csv".
QString EventsPathFor(const QString& reportsPath);

// Writes the plots, one above the other, as an image (by the path's suffix,
// .png or .svg) or the tables (.csv, and the events beside it); "" once
// written, else what went wrong.
QString WriteExport(const QString& path, const StatusHistory& history, HistoryTime from,
                    HistoryTime to, const std::array<QWidget*, 2>& plots);

// Asks for a file and writes it; a problem is shown in a message box.
void ExportSpan(QWidget& parent, const StatusHistory& history, HistoryTime from, HistoryTime to,
                const std::array<QWidget*, 2>& plots);

}  // namespace tidewell
