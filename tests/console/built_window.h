// SPDX-License-Identifier: GPL-3.0-or-later
// The console window built from its template onto a plain dialog: the controls
// as the builder makes them, without the console behind them.
#pragma once

#include <QDialog>
#include <QHash>
#include <QTest>

#include "console/dialog/window_builder.h"

namespace tidewell::test {

class BuiltWindow {
  public:
    BuiltWindow() : controls_(BuildConsoleWindow(&dialog_)) {}

    QDialog& Dialog() { return dialog_; }
    const QHash<int, QWidget*>& Controls() const { return controls_; }
    template <typename T>
    T* Control(int id) const {
        return qobject_cast<T*>(controls_.value(id));
    }
    // Shows the window; true once it is the active window.
    bool ShowAndActivate() {
        dialog_.show();
        dialog_.activateWindow();
        return QTest::qWaitForWindowActive(&dialog_, 5000);
    }

  private:
    QDialog dialog_;
    QHash<int, QWidget*> controls_;
};

}  // namespace tidewell::test
