// SPDX-License-Identifier: GPL-3.0-or-later
// The "Status History" window: the two plots over one span, the buttons that
// pick it, the readout at the time cursor, the operator's marks, export, and
// "Open Record...". Non-modal and live: while it follows the present it moves
// on as the history grows, unless the pointer rests on a plot. The span and
// the cursor are kept by a HistoryNavigator, the drawing by HistoryCharts;
// this class joins them to the widgets.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "console/history/history_model.h"
#include "console/history/history_navigator.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tidewell {

class HistoryChartView;
class HistoryCharts;

// What reading a record gave: why nothing could be read, or, for a file cut
// short that was read up to its end, where it ends.
struct RecordReading {
    QString problem;
    QString cutShort;
};

// Reads a record file into a history. It runs off the window's thread and
// touches nothing but its arguments; it stops early, with any answer, once
// `cancelled` is set.
using RecordOpener = std::function<RecordReading(const QString& path, StatusHistory& into,
                                                 const std::atomic<bool>& cancelled)>;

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
    const HistoryNavigator& Navigator() const { return navigator_; }
    HistoryCharts& Charts() const { return *charts_; }
    // Where a widget of the session record's (its panel) goes: below the marks.
    QVBoxLayout* SideColumn() const { return side_; }

    // The span shown, in ms since 1970; following: its end moves with the present.
    HistoryTime From() const { return navigator_.From(); }
    HistoryTime To() const { return navigator_.To(); }
    bool Following() const { return navigator_.Following(); }
    void ShowSpan(HistoryTime from, HistoryTime to, bool follow);
    void ShowLast(HistoryTime span);
    void ShowAll();
    // Re-reads the history for the span shown.
    void Redraw();

    // What the readout says of a time: every series, the words, the link and
    // the nearest command.
    QString ReadoutAt(HistoryTime time) const;
    // The commands sent within `tolerance` ms of `time`, one phrase a line.
    QString CommandsNear(HistoryTime time, HistoryTime tolerance) const;
    // A time as the window shows it, in the zone chosen.
    QString TimeText(HistoryTime time, const char* format = "HH:mm:ss") const;

    static constexpr HistoryTime kFiveMinutes = HistoryNavigator::kFiveMinutes;
    static constexpr HistoryTime kOneHour = HistoryNavigator::kOneHour;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    const StatusHistory& Shown() const;
    HistoryTime Present() const;
    void OnHover(HistoryChartView* view, QPointF chartPosition, QPoint globalPosition);
    void OnCursorMove(int move);
    void OnLiveTick();
    void OnOpenRecord();
    void OnExport();
    void OnMarkChosen(QListWidgetItem* item);
    void SetUtc(bool utc);
    void ShowCursor();
    void RefreshMarks();
    QString TipAt(HistoryChartView* view, QPointF chartPosition, QRect& area) const;

    const StatusHistory& live_;
    std::function<HistoryTime()> now_;
    std::unique_ptr<StatusHistory> recorded_;
    RecordOpener opener_;
    // Set when the window goes, so a record still being read stops.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    HistoryNavigator navigator_;
    std::uint64_t drawnRevision_ = 0;

    HistoryCharts* charts_ = nullptr;
    QPushButton* fiveMinutes_ = nullptr;
    QPushButton* oneHour_ = nullptr;
    QPushButton* all_ = nullptr;
    QCheckBox* utc_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* openRecord_ = nullptr;
    QLabel* source_ = nullptr;
    QLabel* readout_ = nullptr;
    QListWidget* marks_ = nullptr;
    QVBoxLayout* side_ = nullptr;
    QTimer* liveTimer_ = nullptr;
};

}  // namespace tidewell
