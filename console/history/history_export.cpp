// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_export.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>
#include <algorithm>

#include "console/history/console_history.h"
#include "console/history/history_model.h"
#include "console/prompts/file_dialog.h"
#include "console/prompts/message_box.h"
#include "console/session_record/session_record.h"
#include "protocol/frame_description.h"
#include "record/session_tables.h"

namespace tidewell {
namespace {

// History times are multiplied by this on their way into the tables, whose rows take microseconds:
// a report at 1500 is written at 1500000.
constexpr std::int64_t kMicrosPerMilli = 1000;

// Finds by binary search the entries from `from` to `to`, both ends included, so the list must be
// sorted by time. Searching for `to + 1` keeps an entry that falls exactly on `to`: with `to` at
// 500 the end is the first entry at 501 or later.
template <typename List>
auto Within(const List& list, HistoryTime from, HistoryTime to) {
    const auto before = [](const auto& entry, HistoryTime t) { return entry.time < t; };
    return std::pair{std::lower_bound(list.begin(), list.end(), from, before),
                     std::lower_bound(list.begin(), list.end(), to + 1, before)};
}

// Returns an empty string on success and a message for the operator otherwise. QSaveFile writes
// beside the target and replaces it only in commit(), so a failed write leaves an earlier file as
// it was.
QString WriteFile(const QString& path, const std::string& text) {
    QSaveFile file(path);
    // The tests run in order and stop at the first failure; a short write counts as one, and then
    // commit() is not reached.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        return QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    }
    return {};
}

// The plots stacked as they stand in the window, at their size.
void Paint(QPainter& painter, const std::array<QWidget*, 2>& plots) {
    int y = 0;
    for (QWidget* plot : plots) {
        plot->render(&painter, QPoint(0, y), QRegion(), QWidget::DrawChildren);
        // The next plot starts where this one ends: after a plot 200 high, the second is drawn at
        // y = 200.
        y += plot->height();
    }
}

}  // namespace

HistoryTables TablesOf(const StatusHistory& history, HistoryTime from, HistoryTime to) {
    HistoryTables tables;
    record::AppendReportHeader(tables.reports);
    const auto& samples = history.Samples();
    const auto [first, last] = Within(samples, from, to);
    for (auto it = first; it != last; ++it) {
        record::ReportRow row{it->time * kMicrosPerMilli, it->report, std::nullopt};
        // The test is against the start of the whole history, not of the span, so the first row of
        // a span still gets its rate from the report just before it. Only the oldest report held
        // goes without.
        if (it != samples.begin()) row.activityPerS = ActivityRate(*std::prev(it), *it);
        record::AppendReportRow(tables.reports, row);
    }

    std::vector<record::EventRow> events;
    const auto [firstEvent, lastEvent] = Within(history.Events(), from, to);
    for (auto it = firstEvent; it != lastEvent; ++it) {
        events.push_back({it->time * kMicrosPerMilli, "link",
                          LinkChangeNote(LinkChangeOf(it->kind), it->detail)});
    }
    const auto [firstCommand, lastCommand] = Within(history.Commands(), from, to);
    for (auto it = firstCommand; it != lastCommand; ++it) {
        events.push_back(
            {it->time * kMicrosPerMilli, "command", CommandPhrase(Describe(it->frame))});
    }
    const auto [firstMark, lastMark] = Within(history.Marks(), from, to);
    for (auto it = firstMark; it != lastMark; ++it) {
        events.push_back({it->time * kMicrosPerMilli, "mark", it->text});
    }
    // The rows were gathered one list after another, so their times jump back between kinds until
    // they are sorted here.
    record::SortEvents(events);
    record::AppendEventHeader(tables.events);
    for (const record::EventRow& row : events) record::AppendEventRow(tables.events, row);
    return tables;
}

// Only the last suffix is taken off, and the folder is kept: "run.1.csv" gives "run.1-events.csv"
// beside it.
QString EventsPathFor(const QString& reportsPath) {
    const QFileInfo info(reportsPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-events.csv"));
}

// The suffix, in either case, chooses the format, and whatever is neither csv nor svg is written
// as PNG. An empty result means success.
QString WriteExport(const QString& path, const StatusHistory& history, HistoryTime from,
                    HistoryTime to, const std::array<QWidget*, 2>& plots) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("csv")) {
        const HistoryTables tables = TablesOf(history, from, to);
        QString problem = WriteFile(path, tables.reports);
        if (problem.isEmpty()) problem = WriteFile(EventsPathFor(path), tables.events);
        return problem;
    }
    // Wide enough for the wider plot and high enough for both: 800x200 over 760x100 gives 800x300.
    const int width = std::max(plots[0]->width(), plots[1]->width());
    const int height = plots[0]->height() + plots[1]->height();
    if (suffix == QStringLiteral("svg")) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QStringLiteral("Status History"));
        QPainter painter;
        if (!painter.begin(&svg)) return QStringLiteral("%1 could not be written.").arg(path);
        Paint(painter, plots);
        // The drawing must be ended before the file's size is read below, as the generator
        // finishes its output then.
        painter.end();
        return QFileInfo(path).size() > 0 ? QString()
                                          : QStringLiteral("%1 could not be written.").arg(path);
    }
    // At a ratio of 2, an 800x300 picture gets 1600x600 pixels, while the painter still works in
    // 800x300 coordinates.
    const qreal scale = plots[0]->devicePixelRatioF();
    QImage image(QSize(width, height) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, and the plots are rendered without asking for the
    // window background, so the fill has to come first.
    image.fill(plots[0]->palette().color(QPalette::Base));
    {
        QPainter painter(&image);
        Paint(painter, plots);
    }
    return image.save(path, "PNG") ? QString()
                                   : QStringLiteral("%1 could not be written.").arg(path);
}

void ExportSpan(QWidget& parent, const StatusHistory& history, HistoryTime from, HistoryTime to,
                const std::array<QWidget*, 2>& plots) {
    QString path =
        ChooseFile({&parent, FileDialogRequest::Purpose::Save, QStringLiteral("Export"),
                    QDir::home().filePath(QStringLiteral("status-history.png")),
                    QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;CSV tables, reports "
                                   "and events (*.csv)")})
            .path;
    if (path.isEmpty()) return;
    // A bare name such as "log" becomes "log.png", matching the format WriteExport falls back to.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    const QString problem = WriteExport(path, history, from, to, plots);
    if (!problem.isEmpty()) {
        ShowMessageBox({&parent, QMessageBox::Warning, QString(), problem});
    }
}

}  // namespace tidewell
