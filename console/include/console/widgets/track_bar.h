// SPDX-License-Identifier: GPL-3.0-or-later
// The console's track bar: it reports when it lets the mouse go, and only then
// does its position count as the operator's choice.
#pragma once

#include <QSlider>

namespace tidewell {

class TrackBar : public QSlider {
    Q_OBJECT
  public:
    explicit TrackBar(QWidget* parent = nullptr);

  signals:
    // The left button went down on the enabled track bar and has come up again,
    // wherever the mouse is by then. Keyboard changes never report.
    void captureReleased();

  protected:
    // The left button alone works the track bar; the others leave it alone.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Disabling takes the mouse away without a report.
    void changeEvent(QEvent* event) override;

  private:
    bool hasMouse_ = false;
};

}  // namespace tidewell
