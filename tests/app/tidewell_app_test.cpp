// SPDX-License-Identifier: GPL-3.0-or-later
// The application's name is its program file's name: message boxes carry the
// name of the file that runs, here this test's own. Qt's own settings (the file
// dialog's) go to the console's folder of the user's configuration.
#include "app/tidewell_app.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace tidewell::test {

// Checks how the application names itself, first by the path rule alone and then in a full run.
// The path rule is a table of program paths passed to ApplicationNameOf. The full run calls
// InitInstance, which holds the test until the console's dialog closes, so a timer started
// beforehand works from inside that run: it notes the names and Qt's settings path, then rejects
// the dialog. The comparisons come after InitInstance returns.
class TidewellAppTest : public QObject {
    Q_OBJECT
  private slots:
    void nameIsTheFileNameWithoutItsExtension_data();
    void nameIsTheFileNameWithoutItsExtension();
    void consoleRunsUnderItsOwnNames();
};

void TidewellAppTest::nameIsTheFileNameWithoutItsExtension_data() {
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("name");
    QTest::newRow("installed") << "/usr/bin/tidewell"
                               << "tidewell";
    QTest::newRow("renamed") << "/opt/vessel/sonar-console"
                             << "sonar-console";
    QTest::newRow("one extension") << "/opt/tidewell.bin"
                                   << "tidewell";
    // Just the last extension is cut, so tide.well.exe keeps its inner dot.
    QTest::newRow("dots in the name") << "/home/op/tide.well.exe"
                                      << "tide.well";
    // The one dot is in the folder; cutting the whole path at its last dot would leave /opt/v1.
    QTest::newRow("dotted folder") << "/opt/v1.2/tidewell"
                                   << "tidewell";
}

void TidewellAppTest::nameIsTheFileNameWithoutItsExtension() {
    QFETCH(QString, programFile);
    QFETCH(QString, name);
    QCOMPARE(ApplicationNameOf(programFile), name);
}

void TidewellAppTest::consoleRunsUnderItsOwnNames() {
    // A name none of the comparisons expects, so the first one below passes only if the run
    // replaced it.
    QCoreApplication::setApplicationName(QStringLiteral("started-as"));
    QString nameWhileRunning;
    QString organisationWhileRunning;
    QString qtSettingsWhileRunning;
    // Closes the console once its modal run is up, noting the name then.
    QTimer closer;
    // Counts ticks that found no visible dialog; the 1001st, after about ten seconds at 10 ms
    // each, stops the timer.
    int looks = 0;
    connect(&closer, &QTimer::timeout, this, [&] {
        QDialog* console = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                console = dialog;
        }
        if (console == nullptr) {
            if (++looks > 1000) closer.stop();
            return;
        }
        closer.stop();
        nameWhileRunning = QCoreApplication::applicationName();
        organisationWhileRunning = QCoreApplication::organizationName();
        qtSettingsWhileRunning =
            QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        // Ends the modal run, which lets InitInstance return.
        console->reject();
    });
    closer.start(10);
    CTidewellApp app;
    app.InitInstance();
    QCOMPARE(nameWhileRunning, QString("tidewell_app_test"));
    QCOMPARE(organisationWhileRunning, QString("tidewell"));
    QCOMPARE(qtSettingsWhileRunning,
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 "/tidewell/QtProject.conf");
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::TidewellAppTest)
#include "tidewell_app_test.moc"
