// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C and SIGTERM end a modal run the way the close box does, even with a
// message box open over the window, and even when the signal came first.
#include "app/quit_on_signal.h"

#include <signal.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace tidewell::test {
namespace {

// The console's close box and Escape end its run with 2.
constexpr int kClosedResult = 2;
// A run the signal failed to end is ended here, so the test fails instead of hanging.
constexpr int kGiveUpMs = 5000;
constexpr int kGaveUpResult = 99;
constexpr int kPromptMs = 1000;

class ClosableWindow : public QDialog {
  public:
    void reject() override { done(kClosedResult); }
};

void GiveUpLater(QDialog& dialog) {
    QTimer::singleShot(kGiveUpMs, &dialog, [&dialog] { dialog.done(kGaveUpResult); });
}

}  // namespace

class QuitOnSignalTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void signalClosesTheWindow_data();
    void signalClosesTheWindow();
    void signalClosesTheBoxOverTheWindowToo();
    void signalBeforeTheWatcherIsKept();
};

void QuitOnSignalTest::initTestCase() {
    // After the test framework's own handlers, so that these are the ones in force.
    QVERIFY(InstallStopSignalHandlers());
}

void QuitOnSignalTest::signalClosesTheWindow_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void QuitOnSignalTest::signalClosesTheWindow() {
    QFETCH(int, signal);
    ClosableWindow window;
    const QuitOnSignal closeOnSignal(&window);
    GiveUpLater(window);
    QTimer::singleShot(0, &window, [signal] { ::raise(signal); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(window.exec(), kClosedResult);
    QVERIFY(clock.elapsed() < kPromptMs);
}

void QuitOnSignalTest::signalClosesTheBoxOverTheWindowToo() {
    ClosableWindow window;
    const QuitOnSignal closeOnSignal(&window);
    GiveUpLater(window);
    int boxResult = -1;
    QTimer::singleShot(0, &window, [&window, &boxResult] {
        QMessageBox box(QMessageBox::Critical, "tidewell", "Error Opening Socket", QMessageBox::Ok,
                        &window);
        GiveUpLater(box);
        QTimer::singleShot(0, &box, [] { ::raise(SIGTERM); });
        boxResult = box.exec();
    });
    QCOMPARE(window.exec(), kClosedResult);
    QVERIFY(boxResult != -1);
    QVERIFY(boxResult != kGaveUpResult);
}

void QuitOnSignalTest::signalBeforeTheWatcherIsKept() {
    ::raise(SIGTERM);
    ClosableWindow window;
    const QuitOnSignal closeOnSignal(&window);
    GiveUpLater(window);
    QCOMPARE(window.exec(), kClosedResult);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::QuitOnSignalTest)
#include "quit_on_signal_test.moc"
