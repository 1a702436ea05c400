// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell: the operator console of the sonar's topside program. It takes no
// command line but --help and --version.
#include "app/application_start.h"
#include "app/command_line.h"
#include "app/quit_on_signal.h"
#include "app/tidewell_app.h"

int main(int argc, char* argv[]) {
    // Before QApplication, which needs a display and takes options of its own.
    if (const auto status = tidewell::HandleCommandLine(argc, argv)) return *status;
    // From here on Ctrl-C and SIGTERM close the console instead of killing it.
    tidewell::InstallStopSignalHandlers();
    const auto application = tidewell::StartApplication(argc, argv);
    // Wayland compositors match the window to its launcher by this name, as X
    // desktops do by the window class (the program's name, the entry's StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));
    tidewell::CTidewellApp app;
    app.InitInstance();
    return 0;
}
