// SPDX-License-Identifier: GPL-3.0-or-later
// The "Status History" window: the supply voltage and the two temperatures, the
// activity rate, the error and overflow words, the spans without a link and the
// commands sent, on a local time axis. Non-modal and live: while it follows the
// present it moves on as the history grows. Zoom and pan with the wheel, a drag
// or the keys; "5 min", "1 h" and "All" pick a span that follows the present.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "console/history/history_model.h"

class QChart;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QAreaSeries;
class QScatterSeries;
class QValueAxis;
class QGraphicsSimpleTextItem;
class QPushButton;
class QTimer;

namespace tidewell {

class HistoryChartView;

// Reads a record file into a history; an empty text on success, else what went
// wrong. It runs off the window's thread and touches nothing but its arguments.
using RecordOpener = std::function<QString(const QString& path, StatusHistory& into)>;

class HistoryWindow : public QWidget {
    Q_OBJECT
  public:
    // `history` is the console's own, read on the console thread; it must
    // outlive the window. `now` gives the present on the same time line.
    HistoryWindow(const StatusHistory& history, std::function<HistoryTime()> now,
                  QWidget* parent = nullptr);
    // A window of its own over a past session's history, read from the record
    // `name`; it keeps the history, which stays as it was read.
    HistoryWindow(std::unique_ptr<StatusHistory> recorded, const QString& name,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // How "Open Record..." reads a file; without one the button is hidden. A
    // record opened is shown in a window of its own beside this one, with
    // the same parent.
    void SetRecordOpener(RecordOpener opener);
    const StatusHistory& ShownHistory() const { return Shown(); }

    // The span shown, in ms since 1970; following: its end moves with the present.
    HistoryTime From() const { return from_; }
    HistoryTime To() const { return to_; }
    bool Following() const { return following_; }
    void ShowSpan(HistoryTime from, HistoryTime to, bool follow);
    void ShowLast(HistoryTime span);
    void ShowAll();
    // Re-reads the history for the span shown.
    void Redraw();

    // The values at a time, as the readout shows them.
    QString ReadoutAt(HistoryTime time) const;
    // The commands sent within `tolerance` ms of `time`, one phrase a line.
    QString CommandsNear(HistoryTime time, HistoryTime tolerance) const;

    static constexpr HistoryTime kFiveMinutes = 5 * 60 * 1000;
    static constexpr HistoryTime kOneHour = 60 * 60 * 1000;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    const StatusHistory& Shown() const;
    HistoryTime Present() const;
    void BuildCharts();
    void ApplyPalette();
    void OnZoom(double factor, double anchorTime);
    void OnPan(double share);
    void OnHover(double time, QPoint globalPosition);
    void OnCommandHovered(const QPointF& point, bool state);
    void OnLiveTick();
    void OnOpenRecord();
    void PlaceMarkLabels();
    void OnPlotAreaChanged();

    const StatusHistory& live_;
    std::function<HistoryTime()> now_;
    std::unique_ptr<StatusHistory> recorded_;
    RecordOpener opener_;

    HistoryTime from_ = 0;
    HistoryTime to_ = 0;
    HistoryTime followSpan_ = kFiveMinutes;  // 0: from the first entry on
    bool following_ = true;
    std::uint64_t drawnRevision_ = 0;
    double drawnWidth_ = 0;  // the plot's width when last drawn: one slice per pixel

    QChart* levels_ = nullptr;  // supply and temperatures
    QChart* events_ = nullptr;  // activity, words, commands
    HistoryChartView* levelsView_ = nullptr;
    HistoryChartView* eventsView_ = nullptr;
    QDateTimeAxis* levelsTime_ = nullptr;
    QDateTimeAxis* eventsTime_ = nullptr;
    QValueAxis* voltsAxis_ = nullptr;
    QValueAxis* celsiusAxis_ = nullptr;
    QValueAxis* rateAxis_ = nullptr;
    QValueAxis* levelsSpanAxis_ = nullptr;
    QValueAxis* eventsSpanAxis_ = nullptr;
    QLineSeries* power_ = nullptr;
    QLineSeries* ambient_ = nullptr;
    QLineSeries* bottle_ = nullptr;
    QLineSeries* rate_ = nullptr;
    QAreaSeries* levelsDown_ = nullptr;
    QAreaSeries* eventsDown_ = nullptr;
    QScatterSeries* errorMarks_ = nullptr;
    QScatterSeries* overflowMarks_ = nullptr;
    QScatterSeries* commandMarks_ = nullptr;
    struct MarkLabel {
        QGraphicsSimpleTextItem* item;
        QPointF at;  // time, height on the hidden axis
    };
    std::vector<MarkLabel> markLabels_;

    QPushButton* fiveMinutes_ = nullptr;
    QPushButton* oneHour_ = nullptr;
    QPushButton* all_ = nullptr;
    QPushButton* openRecord_ = nullptr;
    QLabel* source_ = nullptr;
    QLabel* readout_ = nullptr;
    QTimer* liveTimer_ = nullptr;
};

}  // namespace tidewell
