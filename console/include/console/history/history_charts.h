// SPDX-License-Identifier: GPL-3.0-or-later
// The history window's two plots: the levels above, the activity, words and
// commands below, on one time axis. Both plot areas keep the same left and
// right edges at every size and font, so one instant is one x in both; the
// ticks fall on round times of the zone shown, which the axis names.
#pragma once

#include <QObject>
#include <QPalette>
#include <array>
#include <optional>

#include "console/history/history_model.h"
#include "console/history/history_plot_layer.h"
#include "console/history/history_series.h"

class QChart;
class QCategoryAxis;
class QValueAxis;
class QWidget;
class QAbstractSeries;

namespace tidewell {

class HistoryChartView;

class HistoryCharts : public QObject {
    Q_OBJECT
  public:
    explicit HistoryCharts(QWidget* parent);

    HistoryChartView* View(HistoryPlot plot) const { return plots_[Index(plot)].view; }
    PlotLayer* Layer(HistoryPlot plot) const { return plots_[Index(plot)].layer; }
    QChart* Chart(HistoryPlot plot) const { return plots_[Index(plot)].chart; }

    // Reads the history for [from, to] and draws it.
    void Draw(const StatusHistory& history, HistoryTime from, HistoryTime to);
    void SetCursor(std::optional<HistoryTime> cursor);
    // Times in UTC, or in the zone of the machine.
    void SetUtc(bool utc);
    bool Utc() const { return utc_; }
    // The zone's offset from UTC at `time`, in seconds, as the axis shows it.
    int ZoneOffset(HistoryTime time) const;
    void ApplyPalette(const QPalette& colours);
    void SetShown(StatusSeries series, bool shown);
    bool Shown(StatusSeries series) const;
    // The plots' width in pixels: one slice of decimation each.
    double PlotWidth() const;

  signals:
    void shownChanged(StatusSeries series, bool shown);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Plot {
        QChart* chart = nullptr;
        HistoryChartView* view = nullptr;
        PlotLayer* layer = nullptr;
        QCategoryAxis* time = nullptr;
    };
    static std::size_t Index(HistoryPlot plot) { return static_cast<std::size_t>(plot); }
    void Build(QWidget* parent);
    void PlaceTicks();
    // Both plot areas: what each would take alone, cut to the edges they share.
    void Align();
    void ScheduleAlign();

    std::array<Plot, 2> plots_;
    std::array<QValueAxis*, 4> axes_{};               // by HistoryAxis
    std::array<QAbstractSeries*, 8> legendSeries_{};  // by StatusSeries
    QAbstractSeries* commandLegend_ = nullptr;
    HistoryTime from_ = 0;
    HistoryTime to_ = 1;
    bool utc_ = false;
    bool aligning_ = false;
    bool alignPending_ = false;
    double drawnWidth_ = 0;
    const StatusHistory* drawn_ = nullptr;
};

}  // namespace tidewell
