// SPDX-License-Identifier: GPL-3.0-or-later
// One plot of the history window: it turns the wheel, a drag and the arrow and
// plus/minus keys into zoom and pan requests on its time axis, and reports the
// time under the pointer. The window owns the time range and applies it to
// every plot, so the plots always show the same span.
#pragma once

#include <QtCharts/QChartView>

namespace tidewell {

class HistoryChartView : public QChartView {
    Q_OBJECT
  public:
    explicit HistoryChartView(QChart* chart, QWidget* parent = nullptr);

    // The time (ms since 1970) at a position of the view, on the chart's time axis.
    double TimeAt(QPointF viewPosition) const;

  signals:
    // Scale the shown span by `factor` (< 1 zooms in), keeping `anchorTime` in place.
    void zoomRequested(double factor, double anchorTime);
    // Move the shown span by this share of its width (positive: later).
    void panRequested(double share);
    void hovered(double time, QPoint globalPosition);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool dragging_ = false;
    double lastDragX_ = 0;
};

}  // namespace tidewell
