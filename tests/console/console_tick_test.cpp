// SPDX-License-Identifier: GPL-3.0-or-later
// The console tick against a fake topside program: the resync whenever the link
// comes up, the status request on every eleventh tick, and the watchdog.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "console_fixture.h"
#include "protocol/command_builders.h"

namespace tidewell::test {
namespace {

bool AllControlsEnabled(const QWidget& dialog, bool enabled) {
    for (int id : CTidewellDlg::controlTable) {
        if (ControlOf<QWidget>(dialog, id)->isEnabled() != enabled) return false;
    }
    return true;
}

std::size_t CountOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

class ConsoleTickTest : public QObject {
    Q_OBJECT
  private slots:
    void resyncSendsEverySettingInOrderThenEnables();
    void everyReturnOfTheLinkBringsAFullResync();
    void enterWithAnUnchangedAddressReconnectsAndResyncs();
    void statusRequestOnEveryEleventhTickNeverLogged();
    void watchdogDropsALinkSilentForMoreThan4000Ms();
};

void ConsoleTickTest::resyncSendsEverySettingInOrderThenEnables() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QVERIFY(console.Connect());
    QVERIFY(!dialog.ControlsEnabled());
    QVERIFY(AllControlsEnabled(dialog, false));

    // Each logged message rewrites the output box; the controls must still be off then.
    int writesWhileEnabled = 0;
    int writes = 0;
    connect(ControlOf<QPlainTextEdit>(dialog, 1017), &QPlainTextEdit::textChanged, this, [&] {
        ++writes;
        if (ControlOf<QWidget>(dialog, 1004)->isEnabled()) ++writesWhileEnabled;
    });
    dialog.OnConsoleTick();
    QCOMPARE(writes, 27);
    QCOMPARE(writesWhileEnabled, 0);
    QVERIFY(dialog.ControlsEnabled());
    QVERIFY(AllControlsEnabled(dialog, true));

    QVERIFY(console.WaitFrames(27));
    const std::vector<FrameBytes> expected = DefaultResync();
    QCOMPARE(console.Frames(), expected);
    // The resync opens with the reset of the topside program, exactly these 16 bytes.
    QCOMPARE(console.Frames().front(), Bytes("01 16 0b 00 15 00 00 ff 00 00 00 00 00 00 00 00"));

    std::string log;
    for (const FrameBytes& frame : expected) log = HexLine(frame) + "\r\n" + log;
    QCOMPARE(dialog.OutputLog(), log);

    // The link is still Good: the next tick sends nothing.
    dialog.OnConsoleTick();
    QCOMPARE(dialog.OutputLog(), log);
}

void ConsoleTickTest::everyReturnOfTheLinkBringsAFullResync() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QVERIFY(console.ConnectAndResync());
    const int first = console.Peer().Accepted();

    console.Peer().CloseNewest();
    QVERIFY(
        QTest::qWaitFor([&] { return dialog.Link().State() != LinkState::Good; }, kEventuallyMs));
    dialog.OnConsoleTick();
    QVERIFY(!dialog.ControlsEnabled());
    QVERIFY(AllControlsEnabled(dialog, false));

    QVERIFY(QTest::qWaitFor(
        [&] {
            return console.Peer().Accepted() == first + 1 &&
                   dialog.Link().State() == LinkState::Good;
        },
        kEventuallyMs));
    dialog.OnConsoleTick();
    QVERIFY(dialog.ControlsEnabled());
    QVERIFY(console.WaitFrames(27));
    QCOMPARE(console.Frames(), DefaultResync());
    for (const ReceivedFrame& frame : console.Peer().Frames())
        QCOMPARE(frame.connection, first + 1);
}

void ConsoleTickTest::enterWithAnUnchangedAddressReconnectsAndResyncs() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QVERIFY(console.ConnectAndResync());
    const int first = console.Peer().Accepted();

    QTest::keyClick(ControlOf<QWidget>(dialog, 1030), Qt::Key_Return);
    QVERIFY(!dialog.ControlsEnabled());
    QVERIFY(AllControlsEnabled(dialog, false));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return console.Peer().Accepted() == first + 1 &&
                   dialog.Link().State() == LinkState::Good;
        },
        kEventuallyMs));
    QVERIFY(AllControlsEnabled(dialog, false));
    dialog.OnConsoleTick();
    QVERIFY(AllControlsEnabled(dialog, true));
    QVERIFY(console.WaitFrames(27));
    QCOMPARE(console.Frames(), DefaultResync());
}

void ConsoleTickTest::statusRequestOnEveryEleventhTickNeverLogged() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QCOMPARE(dialog.TickCount(), 0);
    QVERIFY(console.Connect());
    const FrameBytes request = BuildStatusRequest();

    // Ticks 1 to 10: the first brings the resync, none asks for the status.
    for (int tick = 1; tick <= 10; ++tick) dialog.OnConsoleTick();
    QCOMPARE(dialog.TickCount(), 10);
    QVERIFY(console.WaitFrames(27));
    dialog.OnConsoleTick();  // the eleventh
    QCOMPARE(dialog.TickCount(), 0);
    QVERIFY(console.WaitFrames(28));
    QCOMPARE(console.Frames().back(), request);

    for (int tick = 1; tick <= 10; ++tick) dialog.OnConsoleTick();
    QCOMPARE(dialog.TickCount(), 10);
    dialog.OnConsoleTick();  // the twenty-second
    QVERIFY(console.WaitFrames(29));
    QVERIFY(QTest::qWaitFor([&] { return !dialog.Link().OutboxFull(); }, kEventuallyMs));

    // Everything leaves through the one outbox in order, so nothing else went out.
    std::vector<FrameBytes> expected = DefaultResync();
    expected.push_back(request);
    expected.push_back(request);
    QCOMPARE(console.Frames(), expected);
    QCOMPARE(CountOf(dialog.OutputLog(), "\r\n"), std::size_t{27});
    QCOMPARE(CountOf(dialog.OutputLog(), "-0028-"), std::size_t{0});
}

void ConsoleTickTest::watchdogDropsALinkSilentForMoreThan4000Ms() {
    ConsoleUnderTest console;  // the peer never sends anything
    CTidewellDlg& dialog = console.Dialog();
    // The link takes its receive time from the steady clock when it connects.
    QVERIFY(console.ConnectAndResync());
    const int first = console.Peer().Accepted();
    const auto runToEleventhTick = [&] {
        while (dialog.TickCount() != 10) dialog.OnConsoleTick();
        dialog.OnConsoleTick();
    };

    console.SetSteadyMs(kSteadyStartMs + 4000);
    runToEleventhTick();
    QVERIFY(dialog.ControlsEnabled());
    QVERIFY(dialog.Link().SocketHandle() >= 0);
    QVERIFY(console.WaitFrames(1));
    QCOMPARE(console.Frames(), std::vector<FrameBytes>{BuildStatusRequest()});
    QVERIFY(QTest::qWaitFor([&] { return !dialog.Link().OutboxFull(); }, kEventuallyMs));
    console.Peer().ClearFrames();

    console.SetSteadyMs(kSteadyStartMs + 4001);
    runToEleventhTick();
    QVERIFY(!dialog.ControlsEnabled());
    QVERIFY(AllControlsEnabled(dialog, false));
    // The worker drops the connection as soon as the tick has asked it to.
    QVERIFY(QTest::qWaitFor([&] { return dialog.Link().SocketHandle() == -1; }, kEventuallyMs));
    // The reconnection comes after the worker's pause; the status request that the
    // same tick queued is still in the outbox and is the first frame it carries.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return console.Peer().Accepted() == first + 1 &&
                   dialog.Link().State() == LinkState::Good;
        },
        kEventuallyMs));
    QVERIFY(console.WaitFrames(1));
    const ReceivedFrame next = console.Peer().Frames().front();
    QCOMPARE(next.connection, first + 1);
    QCOMPARE(next.bytes, BuildStatusRequest());
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleTickTest)
#include "console_tick_test.moc"
