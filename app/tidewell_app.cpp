// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tidewell_app.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "app/quit_on_signal.h"
#include "console/tidewell_dlg.h"

namespace tidewell {

QString ApplicationNameOf(const QString& programFile) {
    return QFileInfo(programFile).completeBaseName();
}

int CTidewellApp::InitInstance() {
    // The program file itself, not the name it was started under (argv[0]).
    QCoreApplication::setApplicationName(
        ApplicationNameOf(QCoreApplication::applicationFilePath()));

    // The dialog is the whole program: it runs modal until it is closed, and
    // Ctrl-C or SIGTERM close it the way its close box does.
    CTidewellDlg console;
    const QuitOnSignal closeOnSignal(&console);
    console.exec();
    return 0;
}

}  // namespace tidewell
