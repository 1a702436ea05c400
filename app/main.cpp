// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell: the operator console of the sonar's topside program. It takes no
// options of its own; QApplication's own (such as -platform) still apply.
#include <QApplication>

#include "app/quit_on_signal.h"
#include "app/tidewell_app.h"

int main(int argc, char* argv[]) {
    // From here on Ctrl-C and SIGTERM close the console instead of killing it.
    tidewell::InstallStopSignalHandlers();
    QApplication application(argc, argv);
    // Wayland compositors match the window to its launcher by this name, as X
    // desktops do by the window class (the program's name, the entry's StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));
    tidewell::CTidewellApp app;
    app.InitInstance();
    return 0;
}
