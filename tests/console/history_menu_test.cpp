// SPDX-License-Identifier: GPL-3.0-or-later
// The status history as an operator reaches it: the window background's
// context menu opened by a right-click, Ctrl+Shift+H pressed with the focus in
// a range edit, a list and a check box (the keys never reach the control), and
// what the console showed, sent and saw of its link, in the history.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "console/history/console_history.h"
#include "console/history/history_window.h"
#include "console_fixture.h"

namespace tidewell::test {
namespace {

// Runs `act` while a 10 ms timer hands every popup menu that shows up to `answer`.
void AnsweringMenus(const std::function<void()>& act, const std::function<void(QMenu*)>& answer) {
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) answer(menu);
    });
    timer.start();
    act();
    timer.stop();
}

// A point of the window's background: no control there.
QPoint Background(const QWidget& dialog) {
    for (int y = 2; y < dialog.height(); y += 3) {
        for (int x = 2; x < dialog.width(); x += 3) {
            if (dialog.childAt(x, y) == nullptr) return {x, y};
        }
    }
    return {};
}

bool HistoryShown(CTidewellDlg& dialog) {
    return dialog.History().Window() != nullptr && dialog.History().Window()->isVisible();
}

}  // namespace

class HistoryMenuTest : public QObject {
    Q_OBJECT
  private slots:
    void rightClickOffersTheHistory();
    void shortcutWorksWhereverTheFocusIs_data();
    void shortcutWorksWhereverTheFocusIs();
    void theHistoryHoldsWhatTheConsoleShowedSentAndSaw();
};

void HistoryMenuTest::rightClickOffersTheHistory() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QStringList entries;
    AnsweringMenus(
        [&] {
            // Through the window, as the window system delivers it: the press makes the menu.
            QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {}, Background(dialog));
        },
        [&](QMenu* menu) {
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                entries << action->text() + QLatin1Char('|') +
                               action->shortcut().toString(QKeySequence::PortableText);
                if (action == dialog.History().HistoryAction()) chosen = action;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        });
    QCOMPARE(entries, (QStringList{"&About Tidewell...|", "Status &History...|Ctrl+Shift+H",
                                   "&Record Session...|Ctrl+Shift+R", "Record &Every Session|",
                                   "Add &Mark...|Ctrl+Shift+M"}));
    QTRY_VERIFY_WITH_TIMEOUT(HistoryShown(dialog), kEventuallyMs);
    // Once more: the same window, raised, not a second one.
    HistoryWindow* first = dialog.History().Window();
    dialog.History().HistoryAction()->trigger();
    QCOMPARE(dialog.History().Window(), first);
    QCOMPARE(dialog.findChildren<HistoryWindow*>().size(), 1);
}

void HistoryMenuTest::shortcutWorksWhereverTheFocusIs_data() {
    QTest::addColumn<int>("focus");
    QTest::newRow("range edit") << int(IDC_HF_RANGE);
    QTest::newRow("trigger list") << int(IDC_HF_TRIGGER);
    QTest::newRow("NMEA list's field") << int(IDC_NMEA_LIST);
    QTest::newRow("check box") << int(IDC_RECORDING_ON);
}

void HistoryMenuTest::shortcutWorksWhereverTheFocusIs() {
    QFETCH(int, focus);
    ConsoleUnderTest console;
    QVERIFY(console.ConnectAndResync());
    CTidewellDlg& dialog = console.Dialog();
    QWidget* control = FocusTargetOf(dialog, focus);
    dialog.activateWindow();
    control->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(control->hasFocus(), kEventuallyMs);
    const QString before = ControlState(control);
    const std::string logBefore = dialog.OutputLog();

    QTest::keyClick(control, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(HistoryShown(dialog), kEventuallyMs);
    // Nothing typed, toggled, chosen or sent.
    QCOMPARE(ControlState(control), before);
    QCOMPARE(dialog.OutputLog(), logBefore);
}

void HistoryMenuTest::theHistoryHoldsWhatTheConsoleShowedSentAndSaw() {
    ConsoleUnderTest console(kAnsweringTopside);
    QVERIFY(console.ConnectAndResync());
    CTidewellDlg& dialog = console.Dialog();
    const StatusHistory& history = dialog.History().History();
    // The 27 commands of the resync, in order; the status polls are not among them.
    QCOMPARE(history.Commands().size(), std::size_t{27});
    QCOMPARE(history.Commands().front().frame, DefaultResync().front());
    for (int i = 0; i < ConsoleState::kPollEveryTicks; ++i) dialog.OnConsoleTick();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            dialog.OnConsoleTick();
            return !history.Samples().empty();
        }(),
        kEventuallyMs);
    QCOMPARE(history.Commands().size(), std::size_t{27});

    std::vector<LinkEventKind> kinds;
    for (const LinkEvent& e : history.Events()) kinds.push_back(e.kind);
    QVERIFY(!kinds.empty());
    QCOMPARE(kinds.back(), LinkEventKind::Connected);
    QCOMPARE(history.Events().front().kind, LinkEventKind::AddressApplied);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::HistoryMenuTest)
#include "history_menu_test.moc"
