// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/track_bar.h"

#include <QMouseEvent>

namespace tidewell {

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void TrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QSlider::mousePressEvent(event);
    hasMouse_ = event->isAccepted();
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The slider settles its position first, so the report reads the final one.
    QSlider::mouseReleaseEvent(event);
    if (!hasMouse_) return;
    hasMouse_ = false;
    emit captureReleased();
}

void TrackBar::changeEvent(QEvent* event) {
    // A disabled widget gets no mouse events of its own, so a press taken
    // before the console disabled it must not report on a later release.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) hasMouse_ = false;
    QSlider::changeEvent(event);
}

}  // namespace tidewell
