// The application shell: runs the console modally; the program lives exactly as
// long as that run plus the console's teardown.
#pragma once

namespace tidewell {

class CTidewellApp {
  public:
    // Needs the QApplication to exist. Returns once the console has been closed
    // and torn down (its link included); the result says nothing.
    int InitInstance();
};

}  // namespace tidewell
