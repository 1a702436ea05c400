// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/widgets/track_bar.h"

#include <QKeyEvent>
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

// A held key repeats as presses (and, on X11, releases) marked auto-repeat:
// only its first press and its last release count.
void TrackBar::keyPressEvent(QKeyEvent* event) {
    if (!keyStartValue_) keyStartValue_ = value();
    QSlider::keyPressEvent(event);
}

void TrackBar::keyReleaseEvent(QKeyEvent* event) {
    QSlider::keyReleaseEvent(event);
    if (event->isAutoRepeat() || !keyStartValue_) return;
    const bool moved = value() != *keyStartValue_;
    keyStartValue_.reset();
    if (moved) emit keyReleasedAfterMove();
}

void TrackBar::focusOutEvent(QFocusEvent* event) {
    keyStartValue_.reset();
    QSlider::focusOutEvent(event);
}

void TrackBar::changeEvent(QEvent* event) {
    // A disabled widget gets no mouse or key events of its own, so a press
    // taken before the console disabled it must not report on a later release.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        hasMouse_ = false;
        keyStartValue_.reset();
    }
    QSlider::changeEvent(event);
}

}  // namespace tidewell
