// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's one error box, "Error Opening Socket": shown by the console
// thread while the worker waits for it, and never in the way of a shutdown.
// Sockets fail to open because the process has no descriptor left.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include "console/prompts/message_box.h"
#include "console_fixture.h"
#include "support/descriptors.h"
#include "support/wait_until.h"

namespace tidewell::test {
namespace {

// Enter in the port edit: the worker drops its connection and, after its pause,
// opens a new socket. The descriptors are used up once the old connection's
// have been given back (the worker waits once it has closed its own, the peer
// holds none once it has seen the end) and before that pause ends.
bool ReconnectWithoutDescriptors(ConsoleUnderTest& console, DescriptorExhaustion& usedUp) {
    CTidewellDlg& dialog = console.Dialog();
    dialog.OnEditReturn(13, ControlOf<CReturnEdit>(dialog, 1005));
    const bool released = WaitUntil(
        [&] { return dialog.Link().State() == LinkState::Waiting && !console.Peer().Connected(); },
        kEventuallyMs);
    return released && usedUp.TopUp();
}

}  // namespace

class ConsoleLinkErrorTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void socketThatCannotOpenIsReportedThenRetried_data();
    void socketThatCannotOpenIsReportedThenRetried();
    void closingWhileTheReportWaitsDoesNotHang();

  private:
    std::vector<MessageBoxRequest> boxes;
};

void ConsoleLinkErrorTest::initTestCase() {
    QCoreApplication::setApplicationName("tidewell");
    SetMessageBoxHandler([this](const MessageBoxRequest& request) { boxes.push_back(request); });
}

void ConsoleLinkErrorTest::cleanupTestCase() {
    SetMessageBoxHandler({});
}

void ConsoleLinkErrorTest::socketThatCannotOpenIsReportedThenRetried_data() {
    QTest::addColumn<bool>("realBox");
    QTest::newRow("through the seam") << false;
    QTest::newRow("in a real box, answered with OK") << true;
}

void ConsoleLinkErrorTest::socketThatCannotOpenIsReportedThenRetried() {
    QFETCH(bool, realBox);
    boxes.clear();
    // The real box is noted and answered whenever one is up, for as long as the test runs.
    QTimer answerer;
    if (realBox) {
        SetMessageBoxHandler({});
        connect(&answerer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            boxes.push_back({box->parentWidget(), box->icon(), box->windowTitle(), box->text()});
            QCOMPARE(box->buttons().size(), 1);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        answerer.start(10);
    }
    const auto restoreSeam = qScopeGuard([this] {
        SetMessageBoxHandler(
            [this](const MessageBoxRequest& request) { boxes.push_back(request); });
    });
    ConsoleUnderTest console;
    QVERIFY(console.Connect());
    const int connections = console.Peer().Accepted();
    {
        DescriptorExhaustion usedUp;
        QVERIFY(ReconnectWithoutDescriptors(console, usedUp));
        // The worker fails to open a socket and waits on its report, which the
        // console thread shows only once the test lets it process events; the
        // descriptors come back first, so the box (and the sanitizers) have some.
        QVERIFY(WaitUntil(
            [&] {
                usedUp.TopUp();
                return console.Dialog().Link().State() == LinkState::Bad;
            },
            kEventuallyMs));
    }
    QVERIFY(QTest::qWaitFor([&] { return !boxes.empty(); }, kEventuallyMs));
    QCOMPARE(boxes.front().text, QString("Error Opening Socket"));
    QCOMPARE(boxes.front().icon, QMessageBox::Critical);
    QCOMPARE(boxes.front().title, QString("tidewell"));
    QCOMPARE(boxes.front().parent, static_cast<QWidget*>(&console.Dialog()));
    // Once the box is answered the worker tries again, and now it can.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return console.Peer().Accepted() > connections &&
                   console.Dialog().Link().State() == LinkState::Good;
        },
        kEventuallyMs));
}

void ConsoleLinkErrorTest::closingWhileTheReportWaitsDoesNotHang() {
    boxes.clear();
    auto console = std::make_unique<ConsoleUnderTest>();
    QVERIFY(console->Connect());
    CTidewellDlg& dialog = console->Dialog();
    DescriptorExhaustion usedUp;
    QVERIFY(ReconnectWithoutDescriptors(*console, usedUp));
    // No events are processed here, so the box stays unshown and the worker waits on it.
    WaitUntil(
        [&] {
            usedUp.TopUp();
            return dialog.Link().State() == LinkState::Bad;
        },
        kEventuallyMs);
    QCOMPARE(dialog.Link().State(), LinkState::Bad);

    QElapsedTimer closing;
    closing.start();
    console.reset();
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    usedUp.Release();
    QCoreApplication::processEvents();
    QVERIFY(boxes.empty());  // the console went before it could show it
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleLinkErrorTest)
#include "console_link_error_test.moc"
