// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/history/history_chart_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

namespace tidewell {
namespace {

// Turns wheel, mouse and key input on a chart into signals that ask for a zoom, a pan or a cursor
// move. The view changes no time range itself; whoever receives the signals does. Zoom anchors and
// hover points are sent in the chart's coordinates, pans as a share of the plot's width. A press
// on the plot starts a drag that lasts until the left button is released, and input the view has
// no use for goes on to QChartView. It also draws a frame while it has the keyboard focus.
constexpr double kZoomPerNotch = 0.8;  // one wheel notch shows 80 % of the span
constexpr double kAngleUnitsPerNotch = 120;
constexpr int kFocusFrame = 2;

struct KeyMove {
    int key;
    HistoryChartView::CursorMove move;
};
constexpr KeyMove kCursorKeys[] = {
    {Qt::Key_Left, HistoryChartView::CursorMove::PreviousReport},
    {Qt::Key_Right, HistoryChartView::CursorMove::NextReport},
    {Qt::Key_PageUp, HistoryChartView::CursorMove::PageBack},
    {Qt::Key_PageDown, HistoryChartView::CursorMove::PageOn},
    {Qt::Key_Home, HistoryChartView::CursorMove::First},
    {Qt::Key_End, HistoryChartView::CursorMove::Last},
};

}  // namespace

HistoryChartView::HistoryChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    // Focus comes by click and by Tab, which the cursor and zoom keys depend on.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
}

// The result is in the same coordinates as plotArea(), so the two can be compared directly.
QPointF HistoryChartView::ChartPosition(QPointF viewPosition) const {
    return chart()->mapFromScene(mapToScene(viewPosition.toPoint()));
}

void HistoryChartView::wheelEvent(QWheelEvent* event) {
    // The divisor is a double, so devices that send less than a full notch still zoom a little. A
    // delta of 240 is 2 notches and a factor of 0.64; -120 gives 1.25.
    const double notches = event->angleDelta().y() / kAngleUnitsPerNotch;
    if (notches == 0) return;
    emit zoomRequested(std::pow(kZoomPerNotch, notches), ChartPosition(event->position()).x());
    event->accept();
}

void HistoryChartView::mousePressEvent(QMouseEvent* event) {
    // Off the plot (the legend, the axes) a click is the chart's own.
    if (event->button() == Qt::LeftButton &&
        chart()->plotArea().contains(ChartPosition(event->position()))) {
        dragging_ = true;
        lastDragX_ = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void HistoryChartView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const double width = chart()->plotArea().width();
        // Each move reports just the step since the previous one. On a plot 800 wide, 80 pixels to
        // the right emit -0.1.
        const double moved = event->position().x() - lastDragX_;
        lastDragX_ = event->position().x();
        // Dragging to the right brings earlier times into view.
        if (width > 0) emit panRequested(-moved / width);
    }
    emit hovered(ChartPosition(event->position()), event->globalPosition().toPoint());
    QChartView::mouseMoveEvent(event);  // the legend's markers need the hover
}

void HistoryChartView::mouseReleaseEvent(QMouseEvent* event) {
    // A release without a drag belongs to the base class, which needs it to finish a click on the
    // legend.
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        setCursor(Qt::CrossCursor);
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void HistoryChartView::keyPressEvent(QKeyEvent* event) {
    for (const KeyMove& row : kCursorKeys) {
        if (event->key() != row.key) continue;
        emit cursorMoveRequested(row.move);
        event->accept();
        return;
    }
    // Keys have no pointer position, so they zoom about the plot's middle.
    const double middle = chart()->plotArea().center().x();
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            emit zoomRequested(kZoomPerNotch, middle);
            break;
        case Qt::Key_Minus:
            // The inverse factor, 1.25, so one minus undoes one plus.
            emit zoomRequested(1 / kZoomPerNotch, middle);
            break;
        default:
            QChartView::keyPressEvent(event);
            return;
    }
    event->accept();
}

void HistoryChartView::leaveEvent(QEvent* event) {
    emit pointerLeft();
    QChartView::leaveEvent(event);
}

void HistoryChartView::focusInEvent(QFocusEvent* event) {
    QChartView::focusInEvent(event);
    // The focus frame is part of the foreground, so gaining or losing focus needs a repaint.
    viewport()->update();
}

void HistoryChartView::focusOutEvent(QFocusEvent* event) {
    QChartView::focusOutEvent(event);
    viewport()->update();
}

void HistoryChartView::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    if (!hasFocus()) return;
    painter->save();
    QPen pen(palette().color(QPalette::Highlight), kFocusFrame);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The painter works in scene coordinates here, so the viewport's rectangle is mapped to them.
    // The inset keeps the whole pen width inside the view.
    const QRectF frame = mapToScene(viewport()->rect()).boundingRect();
    painter->drawRect(frame.adjusted(kFocusFrame, kFocusFrame, -kFocusFrame, -kFocusFrame));
    painter->restore();
}

}  // namespace tidewell
