// SPDX-License-Identifier: GPL-3.0-or-later
// The console's track bar: it reports when it lets the mouse go, or when a key
// that moved it is let go, and only then does its position count as the
// operator's choice.
#pragma once

#include <QSlider>
#include <optional>

namespace tidewell {

class TrackBar : public QSlider {
    Q_OBJECT
  public:
    explicit TrackBar(QWidget* parent = nullptr);

  signals:
    // The left button went down on the enabled track bar and has come up again,
    // wherever the mouse is by then.
    void captureReleased();
    // A key that moved the track bar has come up, after its auto-repeat: once
    // per key release; a key that left the position as it was never reports.
    void keyReleasedAfterMove();

  protected:
    // The left button alone works the track bar; the others leave it alone.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // A key whose release goes elsewhere (Tab) leaves nothing held here.
    void focusOutEvent(QFocusEvent* event) override;
    // Disabling takes the mouse and the keys away without a report.
    void changeEvent(QEvent* event) override;

  private:
    bool hasMouse_ = false;
    // The position when the key now held first went down; none while no key is.
    std::optional<int> keyStartValue_;
};

}  // namespace tidewell
