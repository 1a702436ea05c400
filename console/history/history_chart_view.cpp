// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_chart_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

namespace tidewell {
namespace {

constexpr double kZoomPerNotch = 0.8;  // one wheel notch shows 80 % of the span
constexpr double kAngleUnitsPerNotch = 120;
constexpr double kKeyPanShare = 0.1;

}  // namespace

HistoryChartView::HistoryChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
}

double HistoryChartView::TimeAt(QPointF viewPosition) const {
    return chart()->mapToValue(chart()->mapFromScene(mapToScene(viewPosition.toPoint()))).x();
}

void HistoryChartView::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / kAngleUnitsPerNotch;
    if (notches == 0) return;
    emit zoomRequested(std::pow(kZoomPerNotch, notches), TimeAt(event->position()));
    event->accept();
}

void HistoryChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        lastDragX_ = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void HistoryChartView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const double width = chart()->plotArea().width();
        const double moved = event->position().x() - lastDragX_;
        lastDragX_ = event->position().x();
        // Dragging to the right brings earlier times into view.
        if (width > 0) emit panRequested(-moved / width);
    }
    emit hovered(TimeAt(event->position()), event->globalPosition().toPoint());
    QChartView::mouseMoveEvent(event);  // the marks' tooltips need the hover
}

void HistoryChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void HistoryChartView::keyPressEvent(QKeyEvent* event) {
    const double middle = chart()->plotArea().center().x();
    const double anchor =
        chart()->mapToValue(QPointF(middle, chart()->plotArea().center().y())).x();
    switch (event->key()) {
        case Qt::Key_Left:
            emit panRequested(-kKeyPanShare);
            break;
        case Qt::Key_Right:
            emit panRequested(kKeyPanShare);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            emit zoomRequested(kZoomPerNotch, anchor);
            break;
        case Qt::Key_Minus:
            emit zoomRequested(1 / kZoomPerNotch, anchor);
            break;
        default:
            QChartView::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace tidewell
