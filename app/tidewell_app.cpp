// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tidewell_app.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "app/quit_on_signal.h"
#include "console/dialog/tidewell_dlg.h"

namespace tidewell {

QString ApplicationNameOf(const QString& programFile) {
    return QFileInfo(programFile).completeBaseName();
}

int CTidewellApp::InitInstance() {
    // The program file itself, not the name it was started under (argv[0]).
    QCoreApplication::setApplicationName(
        ApplicationNameOf(QCoreApplication::applicationFilePath()));
    // The console stores nothing of its own; Qt's file dialog keeps its last
    // folder and view under the fixed name QtProject, in the console's folder
    // (~/.config/tidewell/) instead of loose in the user's configuration.
    QCoreApplication::setOrganizationName(QStringLiteral("tidewell"));
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope,
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tidewell");

    // The dialog is the whole program: it runs modal until it is closed, and
    // Ctrl-C or SIGTERM close it the way its close box does.
    CTidewellDlg console;
    const QuitOnSignal closeOnSignal(&console);
    console.exec();
    return 0;
}

}  // namespace tidewell
