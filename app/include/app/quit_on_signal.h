// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C in the terminal, or a SIGTERM from the session, ends the console the
// way its close box does, so that the link is torn down in order instead of
// the process dying with the connection half open.
#pragma once

class QDialog;
class QSocketNotifier;

namespace tidewell {

// Catches SIGINT and SIGTERM from now on. The handler only writes the signal's
// number to a pipe; a signal that comes before a QuitOnSignal exists waits
// there and is acted on as soon as one does. Call once, early in main.
bool InstallStopSignalHandlers();

// While it lives, a stop signal closes the dialogs open over `window` and then
// `window` itself with reject(), on the thread that runs the event loop.
class QuitOnSignal {
  public:
    explicit QuitOnSignal(QDialog* window);
    ~QuitOnSignal();
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

  private:
    void OnSignal();

    QDialog* window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tidewell
