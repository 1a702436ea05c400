// SPDX-License-Identifier: GPL-3.0-or-later
// The application shell: runs the console modally; the program lives exactly as
// long as that run plus the console's teardown.
#pragma once

#include <QString>

namespace tidewell {

class CTidewellApp {
  public:
    // Needs the QApplication to exist. Returns once the console has been closed
    // and torn down (its link included); the result says nothing.
    int InitInstance();
};

// The application's name, which titles its message boxes: the name of the
// program file without its extension, whatever it was started as.
QString ApplicationNameOf(const QString& programFile);

}  // namespace tidewell
