#include "app/tidewell_app.h"

#include <QCoreApplication>

#include "app/quit_on_signal.h"
#include "console/tidewell_dlg.h"

namespace tidewell {

int CTidewellApp::InitInstance() {
    // Message boxes carry the program's name as their title.
    const QString name = QStringLiteral("tidewell");
    if (QCoreApplication::applicationName() != name) QCoreApplication::setApplicationName(name);

    // Sockets, common controls and a settings key need no start-up here.
    CTidewellDlg console;
    const QuitOnSignal closeOnSignal(&console);
    console.exec();
    return 0;
}

}  // namespace tidewell
