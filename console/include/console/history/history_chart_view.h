// SPDX-License-Identifier: GPL-3.0-or-later
// One plot of the history window: it turns the wheel, a drag and the plus and
// minus keys into zoom and pan requests, the cursor keys into cursor moves,
// and reports where the pointer is and when it leaves. Positions are in the
// chart's coordinates; the window owns the span and the cursor and applies
// them to every plot, so the plots always show the same span. With the focus
// it draws a frame, so the keyboard's reader sees which plot the keys reach.
#pragma once

#include <QtCharts/QChartView>

namespace tidewell {

class HistoryChartView : public QChartView {
    Q_OBJECT
  public:
    // What the cursor keys ask for.
    enum class CursorMove { PreviousReport, NextReport, PageBack, PageOn, First, Last };

    explicit HistoryChartView(QChart* chart, QWidget* parent = nullptr);

    // A position of the view in the chart's coordinates.
    QPointF ChartPosition(QPointF viewPosition) const;

  signals:
    // Scale the shown span by `factor` (< 1 zooms in), keeping the time at
    // chart x `anchorX` in place.
    void zoomRequested(double factor, double anchorX);
    // Move the shown span by this share of its width (positive: later).
    void panRequested(double share);
    void hovered(QPointF chartPosition, QPoint globalPosition);
    void pointerLeft();
    void cursorMoveRequested(tidewell::HistoryChartView::CursorMove move);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

  private:
    bool dragging_ = false;
    double lastDragX_ = 0;
};

}  // namespace tidewell
