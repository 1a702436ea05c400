// SPDX-License-Identifier: GPL-3.0-or-later
// From the operator's actions to the wire: every row of DispatchControl, every
// event handler, the Reset buttons and the NMEA choice, against a fake topside
// program. The console is connected and resynced once; each test sets the
// control values it relies on by program, which sends nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "console_fixture.h"
#include "expect_sent.h"
#include "protocol/command_builders.h"
#include "sample_sentences.h"

namespace tidewell::test {
namespace {

using Frames = QList<QByteArray>;

// Copies the frame's bytes into a QByteArray, so that a list of them can stand in a test table
// column. A braced list, even of one frame as in Q({BuildResetCommand(21)}), takes the overload
// below instead.
QByteArray Q(const FrameBytes& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()),
                      static_cast<qsizetype>(frame.size()));
}

Frames Q(std::initializer_list<FrameBytes> frames) {
    Frames list;
    for (const FrameBytes& frame : frames) list.append(Q(frame));
    return list;
}

// One power setting takes two frames, kept in the order BuildPowerCommands gives them. Row 14 of
// the dispatch table shows such a pair in bytes: they differ only in the ninth byte, 00 and then
// 01.
Frames Power(std::uint8_t subsystem, int position) {
    const auto frames = BuildPowerCommands(subsystem, position);
    return Q({frames[0], frames[1]});
}

// One panel's five setting controls.
struct Panel {
    // The constants below fill these by position, so the order here must match theirs. The IDs
    // don't rise in that order: the low-frequency power is 1015 and its trigger 1014.
    int range, power, trigger, coupling, sonarOn;
};
constexpr Panel kHighFrequency{1008, 1009, 1010, 1012, 1006};
constexpr Panel kLowFrequency{1011, 1015, 1014, 1016, 1013};
constexpr Panel kSubBottom{1023, 1025, 1024, 1026, 1022};

enum Action { Click, KeyDown, Release, Enter };

}  // namespace

// The tests share one console and one fake peer, so each starts from whatever the last one left on
// the controls; init() empties the peer's record of frames and copies the log, but restores no
// control. Two routes are covered: DispatchControl called by index, and real clicks and keys on
// the widgets.
class ConsoleDispatchTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void dispatchRowSendsItsCommand_data();
    void dispatchRowSendsItsCommand();
    void operatorEventReachesTheWire_data();
    void operatorEventReachesTheWire();
    void resetButtonSendsOneMessageAndRestoresDefaults_data();
    void resetButtonSendsOneMessageAndRestoresDefaults();
    void rangeEditSendsOnlyOnEnter();

  private:
    template <typename Control>
    Control* Get(int id) {
        return ControlOf<Control>(console->Dialog(), id);
    }
    // Values other than the defaults, so that each command shows it read its control.
    void SetDistinctValues();
    bool AtDistinctValues();
    bool PanelAtDefaults(const Panel& panel);
    // Waits for `expected` frames, then checks them and the log's newest lines.
    void ExpectSent(const Frames& expected);

    std::unique_ptr<ConsoleUnderTest> console;
    std::string logBefore;
};

void ConsoleDispatchTest::initTestCase() {
    console = std::make_unique<ConsoleUnderTest>();
    QVERIFY(console->ConnectAndResync());
}

void ConsoleDispatchTest::init() {
    // The wait comes before the clearing: a frame of the last test that arrived afterwards would
    // count as this test's.
    QVERIFY(QTest::qWaitFor([&] { return !console->Dialog().Link().OutboxFull(); }, 5000));
    console->Peer().ClearFrames();
    logBefore = console->Dialog().OutputLog();
}

void ConsoleDispatchTest::cleanupTestCase() {
    console.reset();
}

// Some values carry a case of their own: "-5" is a negative range, " 12x" has a space before and a
// letter after its number, and power 0 is the lowest position. The low-frequency Sonar On stays
// off, so that its dispatch row shows the off command while the other two panels show on.
void ConsoleDispatchTest::SetDistinctValues() {
    Get<QCheckBox>(1001)->setChecked(true);
    Get<QCheckBox>(1006)->setChecked(true);
    Get<QLineEdit>(1008)->setText("250");
    Get<QSlider>(1009)->setValue(3);
    Get<QComboBox>(1010)->setCurrentIndex(1);
    Get<QComboBox>(1012)->setCurrentIndex(1);
    Get<QCheckBox>(1013)->setChecked(false);
    Get<QLineEdit>(1011)->setText("-5");
    Get<QComboBox>(1014)->setCurrentIndex(2);
    Get<QSlider>(1015)->setValue(7);
    Get<QComboBox>(1016)->setCurrentIndex(1);
    Get<QCheckBox>(1022)->setChecked(true);
    Get<QLineEdit>(1023)->setText(" 12x");
    Get<QComboBox>(1024)->setCurrentIndex(1);
    Get<QSlider>(1025)->setValue(0);
    Get<QComboBox>(1026)->setCurrentIndex(1);
}

// Samples eight of the sixteen controls set above, at least two in each panel. Each sampled value
// differs from its default, so a panel reset by mistake would show.
bool ConsoleDispatchTest::AtDistinctValues() {
    return Get<QCheckBox>(1001)->isChecked() && Get<QLineEdit>(1008)->text() == "250" &&
           Get<QSlider>(1009)->value() == 3 && Get<QComboBox>(1010)->currentIndex() == 1 &&
           Get<QLineEdit>(1011)->text() == "-5" && Get<QSlider>(1015)->value() == 7 &&
           Get<QLineEdit>(1023)->text() == " 12x" && Get<QComboBox>(1026)->currentIndex() == 1;
}

// Takes in the slider's limits and the trigger's entries as well as the values. After
// SetDistinctValues() a panel left alone gives false, so one call can prove either a reset or its
// absence.
bool ConsoleDispatchTest::PanelAtDefaults(const Panel& panel) {
    const auto* trigger = Get<QComboBox>(panel.trigger);
    const auto* coupling = Get<QComboBox>(panel.coupling);
    const auto* power = Get<QSlider>(panel.power);
    return Get<QLineEdit>(panel.range)->text() == "100" && power->minimum() == 0 &&
           power->maximum() == 10 && power->value() == 10 && trigger->count() == 3 &&
           trigger->itemText(0) == "Internal" && trigger->itemText(1) == "External" &&
           trigger->itemText(2) == "Coupled" && trigger->currentIndex() == 0 &&
           coupling->count() == 2 && coupling->currentIndex() == 0 &&
           !Get<QCheckBox>(panel.sonarOn)->isChecked();
}

void ConsoleDispatchTest::ExpectSent(const Frames& expected) {
    std::vector<FrameBytes> frames;
    for (const QByteArray& frame : expected) frames.emplace_back(frame.begin(), frame.end());
    // Qualified, because the plain name would find this member function and not the free one that
    // does the checking.
    tidewell::test::ExpectSent(*console, logBefore, frames);
}

// The index is the control's ID less 1001: row 0 is 1001, row 25 is 1026. The expected commands
// rest on the values of SetDistinctValues(). Four rows spell out their bytes, so they don't depend
// on the builders that the other rows use for their expected frames.
void ConsoleDispatchTest::dispatchRowSendsItsCommand_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<Frames>("expected");
    const Frames none;
    QTest::newRow("0 recording") << 0 << Q({BuildRecordCommand(true)});
    QTest::newRow("1 time") << 1 << Q({BuildTimeCommand(kWallSeconds)});
    QTest::newRow("2 reset hf") << 2 << Q({BuildResetCommand(21)});
    QTest::newRow("3 reset topside")
        << 3 << Q({Bytes("01 16 0b 00 15 00 00 ff 00 00 00 00 00 00 00 00")});
    QTest::newRow("4 port edit") << 4 << none;
    QTest::newRow("5 hf sonar on")
        << 5 << Q({Bytes("01 16 0b 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00")});
    QTest::newRow("6 hf group") << 6 << none;
    QTest::newRow("7 hf range") << 7 << Q({BuildRangeCommand(21, "250")});
    QTest::newRow("8 hf power") << 8 << Power(21, 3);
    QTest::newRow("9 hf trigger") << 9 << Q({BuildTriggerCommand(21, 1)});
    // The last four bytes are the range, lowest byte first: 78 ec ff ff is -5000, for the -5 in
    // the box.
    QTest::newRow("10 lf range")
        << 10 << Q({Bytes("01 16 0b 00 80 00 00 14 00 00 00 00 04 00 00 00 78 ec ff ff")});
    QTest::newRow("11 hf coupling") << 11 << Q({BuildCouplingCommand(21, 0)});
    QTest::newRow("12 lf sonar off") << 12 << Q({BuildPingCommand(20, false)});
    QTest::newRow("13 lf trigger") << 13 << Q({BuildTriggerCommand(20, 2)});
    // Position 7 goes out as 700, bytes bc 02, in both frames.
    QTest::newRow("14 lf power")
        << 14
        << Q({Bytes("01 16 0b 00 79 00 00 14 00 00 00 00 04 00 00 00 bc 02 00 00"),
              Bytes("01 16 0b 00 79 00 00 14 01 00 00 00 04 00 00 00 bc 02 00 00")});
    QTest::newRow("15 lf coupling") << 15 << Q({BuildCouplingCommand(20, 0)});
    QTest::newRow("16 output box") << 16 << none;
    QTest::newRow("17 reset lf") << 17 << Q({BuildResetCommand(20)});
    QTest::newRow("18 connection box") << 18 << none;
    QTest::newRow("19 reset sb") << 19 << Q({BuildResetCommand(0)});
    QTest::newRow("20 no control") << 20 << none;
    QTest::newRow("21 sb sonar on") << 21 << Q({BuildPingCommand(0, true)});
    // The box holds " 12x" and must send the same as a plain 12.
    QTest::newRow("22 sb range") << 22 << Q({BuildRangeCommand(0, "12")});
    QTest::newRow("23 sb trigger") << 23 << Q({BuildTriggerCommand(0, 1)});
    QTest::newRow("24 sb power") << 24 << Power(0, 0);
    QTest::newRow("25 sb coupling") << 25 << Q({BuildCouplingCommand(0, 20)});
    QTest::newRow("26 send has no row") << 26 << none;
    QTest::newRow("27 past the table") << 27 << none;
    QTest::newRow("-1 before the table") << -1 << none;
}

void ConsoleDispatchTest::dispatchRowSendsItsCommand() {
    QFETCH(int, index);
    QFETCH(Frames, expected);
    SetDistinctValues();
    console->Dialog().DispatchControl(index);
    ExpectSent(expected);
    // A dispatched reset leaves the panels alone.
    QVERIFY(AtDistinctValues());
}

void ConsoleDispatchTest::operatorEventReachesTheWire_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("action");
    QTest::addColumn<Frames>("expected");  // empty: the track bar's power, read after the click
    QTest::newRow("Recording On") << 1001 << int(Click) << Q({BuildRecordCommand(true)});
    QTest::newRow("Send Current Time") << 1002 << int(Click) << Q({BuildTimeCommand(kWallSeconds)});
    QTest::newRow("hf Sonar On") << 1006 << int(Click) << Q({BuildPingCommand(21, true)});
    QTest::newRow("lf Sonar On") << 1013 << int(Click) << Q({BuildPingCommand(20, true)});
    QTest::newRow("sb Sonar On") << 1022 << int(Click) << Q({BuildPingCommand(0, true)});
    // Down moves the list from entry 0 to entry 1. For a trigger the index itself is sent; for a
    // coupling it is the entry's own value, 0, 0 and 20 in the three coupling rows.
    QTest::newRow("hf trigger") << 1010 << int(KeyDown) << Q({BuildTriggerCommand(21, 1)});
    QTest::newRow("lf trigger") << 1014 << int(KeyDown) << Q({BuildTriggerCommand(20, 1)});
    QTest::newRow("sb trigger") << 1024 << int(KeyDown) << Q({BuildTriggerCommand(0, 1)});
    QTest::newRow("hf coupling") << 1012 << int(KeyDown) << Q({BuildCouplingCommand(21, 0)});
    QTest::newRow("lf coupling") << 1016 << int(KeyDown) << Q({BuildCouplingCommand(20, 0)});
    QTest::newRow("sb coupling") << 1026 << int(KeyDown) << Q({BuildCouplingCommand(0, 20)});
    // Where the bar stops depends on how the style treats the click, so the frames can't be fixed
    // beforehand.
    QTest::newRow("hf power") << 1009 << int(Release) << Frames{};
    QTest::newRow("lf power") << 1015 << int(Release) << Frames{};
    QTest::newRow("sb power") << 1025 << int(Release) << Frames{};
    QTest::newRow("hf range") << 1008 << int(Enter) << Q({BuildRangeCommand(21, "100")});
    QTest::newRow("lf range") << 1011 << int(Enter) << Q({BuildRangeCommand(20, "100")});
    QTest::newRow("sb range") << 1023 << int(Enter) << Q({BuildRangeCommand(0, "100")});
    QTest::newRow("Send") << 1027 << int(Click) << Q({*BuildNmeaCommand(kWallSeconds, kRmc)});
}

void ConsoleDispatchTest::operatorEventReachesTheWire() {
    QFETCH(int, id);
    QFETCH(int, action);
    QFETCH(Frames, expected);
    QWidget* control = Get<QWidget>(id);
    // A disabled widget ignores clicks and keys, and the failure would then look like a missing
    // command.
    QVERIFY(control->isEnabled());
    switch (action) {
        case Click:
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                // A click toggles, so the box must start off for the click to send the on command.
                box->setChecked(false);
                // On the box itself, wherever the caption ends.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            } else {
                QTest::mouseClick(control, Qt::LeftButton);
            }
            break;
        case KeyDown:
            // From entry 0, whatever an earlier test left, one Down lands on entry 1 and is a
            // change.
            qobject_cast<QComboBox*>(control)->setCurrentIndex(0);
            QTest::keyClick(control, Qt::Key_Down);
            break;
        case Release: {
            auto* bar = qobject_cast<QSlider*>(control);
            const auto subsystem = static_cast<std::uint8_t>(id == 1009 ? 21 : id == 1015 ? 20 : 0);
            // Starts at the top so that a click near the left end has somewhere to go; a bar still
            // at 10 fails the check below.
            bar->setValue(10);
            QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(2, bar->height() / 2));
            QVERIFY(bar->value() < 10);
            expected = Power(subsystem, bar->value());
            break;
        }
        case Enter:
            qobject_cast<QLineEdit*>(control)->setText("100");
            QTest::keyClick(control, Qt::Key_Return);
            break;
    }
    ExpectSent(expected);
}

// hf, lf and sb say which panels must go back to their defaults. The subsystem is 255 for the
// button that resets all three.
void ConsoleDispatchTest::resetButtonSendsOneMessageAndRestoresDefaults_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("subsystem");
    QTest::addColumn<bool>("hf");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<bool>("sb");
    QTest::newRow("Reset Veskar.exe") << 1004 << 255 << true << true << true;
    QTest::newRow("hf Reset") << 1003 << 21 << true << false << false;
    QTest::newRow("lf Reset") << 1018 << 20 << false << true << false;
    QTest::newRow("sb Reset") << 1020 << 0 << false << false << true;
}

void ConsoleDispatchTest::resetButtonSendsOneMessageAndRestoresDefaults() {
    QFETCH(int, button);
    QFETCH(int, subsystem);
    QFETCH(bool, hf);
    QFETCH(bool, lf);
    QFETCH(bool, sb);
    // Without this a panel already at its defaults would pass for one that was reset.
    SetDistinctValues();
    QTest::mouseClick(Get<QWidget>(button), Qt::LeftButton);
    ExpectSent(Q({BuildResetCommand(static_cast<std::uint8_t>(subsystem))}));

    QCOMPARE(PanelAtDefaults(kHighFrequency), hf);
    QCOMPARE(PanelAtDefaults(kLowFrequency), lf);
    QCOMPARE(PanelAtDefaults(kSubBottom), sb);
    QCOMPARE(Get<QCheckBox>(1001)->isChecked(), button != 1004);
    // The lists were filled again, not added to.
    const auto* coupling = Get<QComboBox>(1026);
    QCOMPARE(coupling->count(), 2);
    // A refill must also bring back each entry's data, since that and not the index is what a
    // coupling command carries.
    QCOMPARE(coupling->itemData(0).toInt(), 21);
    QCOMPARE(coupling->itemData(1).toInt(), 20);
}

void ConsoleDispatchTest::rangeEditSendsOnlyOnEnter() {
    auto* range = Get<QLineEdit>(1011);
    range->setText("100");
    range->setFocus();
    range->setCursorPosition(3);
    QTest::keyClicks(range, "25x");
    QCOMPARE(range->text(), QString("10025x"));
    // Checked before Enter, so that the frame found afterwards can't have come from the typing.
    ExpectSent({});
    QTest::keyClick(range, Qt::Key_Return);
    QCOMPARE(range->text(), QString("10025x"));  // Enter inserts nothing
    // The trailing x is dropped: 10025x is sent as 10025.
    ExpectSent(Q({BuildRangeCommand(20, "10025")}));
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleDispatchTest)
#include "console_dispatch_test.moc"
