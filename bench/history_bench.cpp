// SPDX-License-Identifier: GPL-3.0-or-later
// What the status history costs, in a process of its own on the current platform:
//   redraw       the Status History window redrawn and painted over 48 hours of
//                reports shown whole, over 5 minutes, and a QCustomPlot of the
//                same size replotting and painting the same four lines over 48
//                hours with fast polylines; prints one line per round:
//                "redraw <48 h ms> <5 min ms> <QCustomPlot 48 h ms>", medians of
//                the round;
//   cursor       the time cursor stepped one report by the Right key across 48
//                hours shown whole, each step painted, against a redraw and
//                paint of 5 minutes; prints "cursor <48 h step ms> <5 min ms>"
//                a round;
//   rss KIND     the console's window with a history of KIND (48h or none), and
//                with "window" the Status History window open on it showing it
//                all; prints "rss <peak resident kB>" once everything is painted.
// Usage: history_bench redraw|cursor ROUNDS REDRAWS | history_bench rss 48h|none [window]
#include <qcustomplot.h>

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_table.h"
#include "console/dialog/tidewell_dlg.h"
#include "console/history/history_model.h"
#include "console/history/history_series.h"
#include "console/history/history_window.h"
#include "protocol/command_builders.h"

namespace {

using namespace tidewell;

constexpr HistoryTime kPoll = 2200;
constexpr HistoryTime kFortyEightHours = 48LL * 3600 * 1000;
constexpr HistoryTime kFiveMinutes = 5LL * 60 * 1000;
// A day at sea as the history would hold it: the link lost now and then, a
// resync on each return, and an operator's command every few minutes.
constexpr HistoryTime kDropEvery = 4LL * 3600 * 1000;
constexpr HistoryTime kDownFor = 12 * 1000;
constexpr HistoryTime kCommandEvery = 3LL * 60 * 1000;
constexpr int kResyncFrames = 27;

void AddResync(StatusHistory& history, HistoryTime at) {
    for (int i = 0; i < kResyncFrames; ++i) {
        history.AddCommand(at + 10 * i, BuildRangeCommand(21, std::to_string(50 + i)));
    }
}

// Reports every 2.2 s over `span` ending at `end`, with values that move as the
// simulator's do (so that decimation has minima and maxima to keep), a few
// stretches of error and overflow words, link drops and commands.
void Fill(StatusHistory& history, HistoryTime end, HistoryTime span) {
    const HistoryTime start = end - span;
    history.AddLinkEvent(start, LinkEventKind::Connected);
    AddResync(history, start);
    std::uint32_t activity = 0;
    HistoryTime nextDrop = start + kDropEvery;
    HistoryTime nextCommand = start + kCommandEvery;
    for (HistoryTime t = start + kPoll; t <= end; t += kPoll) {
        if (t >= nextDrop) {
            history.AddLinkEvent(t, LinkEventKind::WatchdogDrop);
            history.AddLinkEvent(t + 1, LinkEventKind::Reconnecting);
            history.AddLinkEvent(t + kDownFor, LinkEventKind::Connected);
            AddResync(history, t + kDownFor);
            nextDrop += kDropEvery;
            t += kDownFor;
            continue;
        }
        if (t >= nextCommand) {
            history.AddCommand(t, BuildPingCommand(20, (t / kCommandEvery) % 2 == 0));
            nextCommand += kCommandEvery;
        }
        const double s = static_cast<double>(t - start) / 1000;
        const double sag = 0.6 * (1 + std::sin(s / 700));
        TimedReport sample;
        sample.time = t;
        sample.report.powerV = static_cast<std::int32_t>(std::lround(24 - sag));
        sample.report.ambientC =
            static_cast<std::int32_t>(std::lround(18 + 1.5 * std::sin(s / 286)));
        sample.report.bottleC = static_cast<std::int32_t>(std::lround(22 + 3 * std::sin(s / 3000)));
        sample.report.error = (static_cast<std::int64_t>(s) % 10800) < 60 ? 0x4 : 0;
        sample.report.overflow =
            (static_cast<std::int64_t>(s) % 7200) < 30 ? static_cast<int>(s) % 97 : 0;
        activity += static_cast<std::uint32_t>(15 + 10 * std::sin(s / 500));
        sample.report.activity = activity;
        history.AddStatus(sample);
    }
}

double Ms(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// One redraw as the operator waits for it: the series re-read and decimated,
// then the whole window painted.
double TimedRedraw(HistoryWindow& window) {
    const auto start = std::chrono::steady_clock::now();
    window.Redraw();
    QCoreApplication::processEvents();
    const QPixmap painted = window.grab();
    const auto end = std::chrono::steady_clock::now();
    return painted.isNull() ? NAN : Ms(end - start);
}

// One step of the cursor as the operator makes it: a key on the focused plot,
// then the window painted.
double TimedCursorStep(HistoryWindow& window, QWidget& plot) {
    const auto start = std::chrono::steady_clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&plot, &press);
    QApplication::sendEvent(&plot, &release);
    QCoreApplication::processEvents();
    const QPixmap painted = window.grab();
    const auto end = std::chrono::steady_clock::now();
    return painted.isNull() ? NAN : Ms(end - start);
}

std::unique_ptr<HistoryWindow> OpenWindow(const StatusHistory& history, HistoryTime now,
                                          QWidget* parent = nullptr) {
    auto window = std::make_unique<HistoryWindow>(
        history, [now] { return now; }, parent);
    window->resize(960, 640);
    window->show();
    window->ShowAll();
    QCoreApplication::processEvents();
    window->grab();
    return window;
}

// 48 hours and 5 minutes of history, each in a window showing it all.
struct TwoWindows {
    TwoWindows() {
        const HistoryTime now = QDateTime::currentMSecsSinceEpoch();
        Fill(longHistory, now, kFortyEightHours);
        Fill(shortHistory, now, kFiveMinutes);
        longWindow = OpenWindow(longHistory, now);
        shortWindow = OpenWindow(shortHistory, now);
    }
    StatusHistory longHistory;
    StatusHistory shortHistory;
    std::unique_ptr<HistoryWindow> longWindow;
    std::unique_ptr<HistoryWindow> shortWindow;
};

// The same four lines in a QCustomPlot as a user would set one up for speed:
// two plots over one time axis as the window has them, the same pens, breaks
// where no report came, fast polylines. The window's words, commands, marks and
// spans without a link are not drawn: the reference draws less than the window.
std::unique_ptr<QCustomPlot> ReferencePlot(const StatusHistory& history, QWidget* besides) {
    auto plot = std::make_unique<QCustomPlot>();
    plot->setPlottingHint(QCP::phFastPolylines, true);
    plot->plotLayout()->clear();
    const std::array<QString, 2> titles = {
        QStringLiteral("Supply and temperatures"),
        QStringLiteral("Activity, error and overflow words, commands")};
    std::array<QCPAxisRect*, 2> rects{};
    const QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("dd hh:mm"));
    const HistoryTime from = *history.FirstTime(), to = *history.LastTime();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        plot->plotLayout()->addElement(static_cast<int>(2 * i), 0,
                                       new QCPTextElement(plot.get(), titles[i]));
        rects[i] = new QCPAxisRect(plot.get());
        plot->plotLayout()->addElement(static_cast<int>(2 * i + 1), 0, rects[i]);
        QCPAxis* time = rects[i]->axis(QCPAxis::atBottom);
        time->setTicker(ticker);
        time->setLabel(QStringLiteral("Time"));
        time->setRange(static_cast<double>(from) / 1000, static_cast<double>(to) / 1000);
    }
    rects[0]->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Supply (V)"));
    rects[0]->axis(QCPAxis::atRight)->setVisible(true);
    rects[0]->axis(QCPAxis::atRight)->setLabel(QStringLiteral("Temperature (°C)"));
    rects[1]->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Counts/s"));
    for (const SeriesRow& row : SeriesRows()) {
        if (row.shape != SeriesShape::Line) continue;
        QCPAxisRect* rect = rects[row.plot == HistoryPlot::Levels ? 0 : 1];
        QCPAxis* values =
            rect->axis(row.axis == HistoryAxis::Celsius ? QCPAxis::atRight : QCPAxis::atLeft);
        QCPGraph* graph = plot->addGraph(rect->axis(QCPAxis::atBottom), values);
        QPen pen(QColor::fromRgb(row.colour));
        pen.setWidthF(2);
        graph->setPen(pen);
        QVector<QCPGraphData> points;
        for (const std::vector<PlotPoint>& run : history.SeriesRuns(row.series, from, to)) {
            // A value of none breaks a QCustomPlot line.
            if (!points.isEmpty()) points.push_back({points.back().key, qQNaN()});
            for (const PlotPoint& p : run) {
                points.push_back({static_cast<double>(p.time) / 1000, p.value});
            }
        }
        graph->data()->set(points, true);
        graph->rescaleValueAxis(true);
    }
    plot->resize(besides->size());
    plot->show();
    QCoreApplication::processEvents();
    plot->replot();
    plot->grab();
    return plot;
}

// One replot as the user of that library would ask for it, then the widget painted.
double TimedReplot(QCustomPlot& plot) {
    const auto start = std::chrono::steady_clock::now();
    plot.replot();
    QCoreApplication::processEvents();
    const QPixmap painted = plot.grab();
    const auto end = std::chrono::steady_clock::now();
    return painted.isNull() ? NAN : Ms(end - start);
}

int Redraws(int rounds, int redraws) {
    TwoWindows windows;
    HistoryWindow* longWindow = windows.longWindow.get();
    HistoryWindow* shortWindow = windows.shortWindow.get();
    const std::unique_ptr<QCustomPlot> reference = ReferencePlot(windows.longHistory, longWindow);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> longTimes, shortTimes, referenceTimes;
        for (int i = 0; i < redraws; ++i) {
            // Alternate, so that none always follows the same one.
            if (i % 2 == 0) {
                longTimes.push_back(TimedRedraw(*longWindow));
                shortTimes.push_back(TimedRedraw(*shortWindow));
                referenceTimes.push_back(TimedReplot(*reference));
            } else {
                referenceTimes.push_back(TimedReplot(*reference));
                shortTimes.push_back(TimedRedraw(*shortWindow));
                longTimes.push_back(TimedRedraw(*longWindow));
            }
        }
        std::printf("redraw %.3f %.3f %.3f\n", bench::Median(longTimes), bench::Median(shortTimes),
                    bench::Median(referenceTimes));
        std::fflush(stdout);
    }
    std::printf("samples %zu %zu\n", windows.longHistory.Samples().size(),
                windows.shortHistory.Samples().size());
    return 0;
}

int CursorSteps(int rounds, int steps) {
    TwoWindows windows;
    HistoryWindow* longWindow = windows.longWindow.get();
    HistoryWindow* shortWindow = windows.shortWindow.get();
    auto* plot = longWindow->findChild<QWidget*>(QStringLiteral("levelsPlot"));
    // From the first report on, so every step moves and the span stays.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(plot, &home);
    longWindow->ShowAll();
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> stepTimes, redrawTimes;
        for (int i = 0; i < steps; ++i) {
            if (i % 2 == 0) {
                stepTimes.push_back(TimedCursorStep(*longWindow, *plot));
                redrawTimes.push_back(TimedRedraw(*shortWindow));
            } else {
                redrawTimes.push_back(TimedRedraw(*shortWindow));
                stepTimes.push_back(TimedCursorStep(*longWindow, *plot));
            }
        }
        std::printf("cursor %.3f %.3f\n", bench::Median(stepTimes), bench::Median(redrawTimes));
        std::fflush(stdout);
    }
    return 0;
}

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int Resident(bool full, bool withWindow) {
    const HistoryTime now = QDateTime::currentMSecsSinceEpoch();
    CTidewellDlg console;
    console.show();
    QCoreApplication::processEvents();
    console.grab();
    // Held as the console holds its own: one history for the whole run.
    StatusHistory history;
    if (full) Fill(history, now, kFortyEightHours);
    std::unique_ptr<HistoryWindow> window;
    if (withWindow) window = OpenWindow(history, now, &console);
    QCoreApplication::processEvents();
    std::printf("rss %ld\n", PeakResidentKb());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "redraw") == 0) {
        return Redraws(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
    }
    if (argc == 4 && std::strcmp(argv[1], "cursor") == 0) {
        return CursorSteps(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "rss") == 0) {
        const bool withWindow = argc == 4 && std::strcmp(argv[3], "window") == 0;
        return Resident(std::strcmp(argv[2], "48h") == 0, withWindow);
    }
    std::fprintf(stderr, "usage: %s redraw|cursor ROUNDS REDRAWS | %s rss 48h|none [window]\n",
                 argv[0], argv[0]);
    return 2;
}
