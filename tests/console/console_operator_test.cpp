// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator does with the mouse and the keyboard on the real window,
// watched on the wire of a fake topside program and in the log: only the
// notifications the window routes send, and nothing does while the controls
// are disabled. The console is connected first with its controls still
// disabled (no tick has met the link Good), so that anything a disabled
// control let through would reach the peer; then one resync enables them.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QTest>

#include "console_fixture.h"
#include "expect_sent.h"
#include "protocol/command_builders.h"
#include "sample_sentences.h"

namespace tidewell::test {
namespace {

std::uint8_t SubsystemOf(int id) {
    switch (id) {
        case 1009:
        case 1010:
        case 1012:
            return kHighFrequencySidescan;
        case 1014:
        case 1015:
        case 1016:
            return kLowFrequencySidescan;
        default:
            return kSubBottom;
    }
}

std::vector<FrameBytes> Power(int id, int position) {
    const auto frames = BuildPowerCommands(SubsystemOf(id), position);
    return {frames[0], frames[1]};
}

// Where the mouse goes on a track bar.
enum class Spot { Groove, Handle };
// What the mouse does there.
enum class Mouse { LeftClick, MiddleClick, LeftReleaseOnly, MiddleReleaseOnly };

QPoint PointOn(QSlider* bar, Spot spot) {
    if (spot == Spot::Groove) return QPoint(2, bar->height() / 2);  // far from the handle at 10
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.tickPosition = bar->tickPosition();
    option.tickInterval = bar->tickInterval();
    option.subControls = QStyle::SC_All;
    return bar->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar)
        .center();
}

void Operate(QSlider* bar, Spot spot, Mouse mouse) {
    const QPoint at = PointOn(bar, spot);
    const Qt::MouseButton button = mouse == Mouse::LeftClick || mouse == Mouse::LeftReleaseOnly
                                       ? Qt::LeftButton
                                       : Qt::MiddleButton;
    if (mouse == Mouse::LeftClick || mouse == Mouse::MiddleClick) {
        QTest::mousePress(bar, button, {}, at);
    }
    QTest::mouseRelease(bar, button, {}, at);
    QCoreApplication::processEvents();
}

// The command a list sends with `entry` selected.
std::vector<FrameBytes> EntrySent(int id, int entry) {
    const std::uint8_t subsystem = SubsystemOf(id);
    switch (id) {
        case 1010:
        case 1014:
        case 1024:
            return {BuildTriggerCommand(subsystem, entry)};
        case 1012:
            return {
                BuildCouplingCommand(subsystem, entry == 0 ? kLowFrequencySidescan : kSubBottom)};
        case 1016:
            return {
                BuildCouplingCommand(subsystem, entry == 0 ? kHighFrequencySidescan : kSubBottom)};
        case 1026:
            return {BuildCouplingCommand(
                subsystem, entry == 0 ? kHighFrequencySidescan : kLowFrequencySidescan)};
        default:
            return {};  // the NMEA list only chooses
    }
}

enum class Choice { DownKey, KeyboardInTheDropDown, MouseInTheDropDown, DownKeyAfterTyping };

}  // namespace

class ConsoleOperatorTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // The controls are disabled here, the link Good.
    void disabledTrackBarSendsNothing_data();
    void disabledTrackBarSendsNothing();
    // From here on they are enabled.
    void trackBarSendsOnTheReleaseOfItsOwnPress_data();
    void trackBarSendsOnTheReleaseOfItsOwnPress();
    void keyboardOnATrackBarSendsOnEachKeyRelease_data();
    void keyboardOnATrackBarSendsOnEachKeyRelease();
    void typedTextInAListStaysText_data();
    void typedTextInAListStaysText();
    void choosingAnEntrySends_data();
    void choosingAnEntrySends();
    void sendCarriesTheChosenSentenceNeverTypedText();
    void rangeSendsOnBareEnterOnly_data();
    void rangeSendsOnBareEnterOnly();
    void onlyTheLeftButtonChoosesInTheDroppedList_data();
    void onlyTheLeftButtonChoosesInTheDroppedList();
    // Last: the link goes down under the operator's hand.
    void pressBeforeTheControlsWereDisabledSendsNothingOnRelease();

  private:
    template <typename Control>
    Control* Get(int id) {
        return ControlOf<Control>(console->Dialog(), id);
    }
    bool Activate();
    void EnableControls();
    void Expect(const std::vector<FrameBytes>& expected) {
        ExpectSent(*console, logBefore, expected);
    }
    // Expect, then start afresh for the next step.
    void ExpectNext(const std::vector<FrameBytes>& expected) {
        Expect(expected);
        console->Peer().ClearFrames();
        logBefore = console->Dialog().OutputLog();
    }

    std::unique_ptr<ConsoleUnderTest> console;
    std::string logBefore;
};

void ConsoleOperatorTest::initTestCase() {
    console = std::make_unique<ConsoleUnderTest>();
    QVERIFY(console->Connect());
    QVERIFY(!console->Dialog().ControlsEnabled());
    QVERIFY(Activate());
}

void ConsoleOperatorTest::init() {
    QVERIFY(QTest::qWaitFor([&] { return !console->Dialog().Link().OutboxFull(); }, 5000));
    console->Peer().ClearFrames();
    logBefore = console->Dialog().OutputLog();
}

void ConsoleOperatorTest::cleanupTestCase() {
    console.reset();
}

bool ConsoleOperatorTest::Activate() {
    CTidewellDlg& dialog = console->Dialog();
    dialog.setResult(0);
    dialog.show();
    dialog.activateWindow();
    return QTest::qWaitForWindowActive(&dialog, kEventuallyMs);
}

void ConsoleOperatorTest::EnableControls() {
    if (console->Dialog().ControlsEnabled()) return;
    QVERIFY(console->Resync());
    init();
}

void ConsoleOperatorTest::disabledTrackBarSendsNothing_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<Mouse>("mouse");
    for (int id : {1009, 1015, 1025}) {
        QTest::addRow("%d left click", id) << id << Mouse::LeftClick;
        QTest::addRow("%d middle click", id) << id << Mouse::MiddleClick;
        QTest::addRow("%d left release alone", id) << id << Mouse::LeftReleaseOnly;
        QTest::addRow("%d middle release alone", id) << id << Mouse::MiddleReleaseOnly;
    }
}

void ConsoleOperatorTest::disabledTrackBarSendsNothing() {
    QFETCH(int, id);
    QFETCH(Mouse, mouse);
    auto* bar = Get<QSlider>(id);
    QVERIFY(!bar->isEnabled());
    Operate(bar, Spot::Groove, mouse);
    QCOMPARE(bar->value(), 10);
    Expect({});
}

void ConsoleOperatorTest::trackBarSendsOnTheReleaseOfItsOwnPress_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<Spot>("spot");
    QTest::addColumn<Mouse>("mouse");
    QTest::addColumn<int>("sentPosition");  // -1: nothing is sent
    for (int id : {1009, 1015, 1025}) {
        // A click on the groove pages the handle down by 2.
        QTest::addRow("%d left click on the groove", id)
            << id << Spot::Groove << Mouse::LeftClick << 8;
        QTest::addRow("%d left click on the handle", id)
            << id << Spot::Handle << Mouse::LeftClick << 10;
        QTest::addRow("%d left release alone", id)
            << id << Spot::Handle << Mouse::LeftReleaseOnly << -1;
        // The track bar is worked with the left button only.
        QTest::addRow("%d middle click", id) << id << Spot::Groove << Mouse::MiddleClick << -1;
        QTest::addRow("%d middle release alone", id)
            << id << Spot::Groove << Mouse::MiddleReleaseOnly << -1;
    }
}

void ConsoleOperatorTest::trackBarSendsOnTheReleaseOfItsOwnPress() {
    QFETCH(int, id);
    QFETCH(Spot, spot);
    QFETCH(Mouse, mouse);
    QFETCH(int, sentPosition);
    EnableControls();
    auto* bar = Get<QSlider>(id);
    QVERIFY(bar->isEnabled());
    bar->setValue(10);
    Operate(bar, spot, mouse);
    if (sentPosition < 0) {
        QCOMPARE(bar->value(), 10);
        Expect({});
    } else {
        QCOMPARE(bar->value(), sentPosition);
        Expect(Power(id, sentPosition));
    }
}

void ConsoleOperatorTest::keyboardOnATrackBarSendsOnEachKeyRelease_data() {
    QTest::addColumn<int>("id");
    for (int id : {1009, 1015, 1025}) QTest::addRow("%d", id) << id;
}

// A power set with the keys is sent as the mouse's is: one pair per key
// release that moved the track bar, with the new value; a held key sends once,
// after its auto-repeat; a key that moves nothing sends nothing.
void ConsoleOperatorTest::keyboardOnATrackBarSendsOnEachKeyRelease() {
    QFETCH(int, id);
    EnableControls();
    QVERIFY(Activate());
    auto* bar = Get<QSlider>(id);
    bar->setValue(10);
    bar->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(bar->hasFocus(), kEventuallyMs);

    QTest::keyPress(bar, Qt::Key_PageDown);
    QCOMPARE(bar->value(), 8);
    QCoreApplication::processEvents();
    ExpectNext({});  // not while the key is down
    QTest::keyRelease(bar, Qt::Key_PageDown);
    ExpectNext(Power(id, 8));
    QTest::keyClick(bar, Qt::Key_PageDown);
    ExpectNext(Power(id, 6));

    // Held: the auto-repeat moves it three more steps, the release sends once.
    QTest::keyPress(bar, Qt::Key_Left);
    for (int repeat = 0; repeat < 2; ++repeat) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(bar, &release);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(bar, &press);
    }
    QCOMPARE(bar->value(), 3);
    QCoreApplication::processEvents();
    ExpectNext({});
    QTest::keyRelease(bar, Qt::Key_Left);
    ExpectNext(Power(id, 3));

    // Keys that move nothing: Home at the bottom, a letter, Shift alone.
    QTest::keyClick(bar, Qt::Key_Home);
    ExpectNext(Power(id, 0));
    for (Qt::Key key : {Qt::Key_Home, Qt::Key_PageDown, Qt::Key_A, Qt::Key_Shift}) {
        QTest::keyClick(bar, key);
    }
    QCOMPARE(bar->value(), 0);
    QCoreApplication::processEvents();
    ExpectNext({});
}

void ConsoleOperatorTest::typedTextInAListStaysText_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    struct Texts {
        int id;
        const char* prefix;  // of an entry, in the other case
        const char* entry;   // another entry than the selected one, in full
        const char* other;   // matches no entry
    };
    const Texts lists[] = {
        {1016, "sub", "Sub-Bottom", "Low"},
        {1024, "e", "Coupled", "Internal "},
        {1026, "si", "Sidescan Low", "xyz"},
        {1028, "$gpg", kGga, "$GPXXX,typed"},
    };
    for (const Texts& list : lists) {
        for (int key : {int(Qt::Key_Tab), int(Qt::Key_Return)}) {
            const char* keyName = key == Qt::Key_Tab ? "Tab" : "Enter";
            QTest::addRow("%d prefix, %s", list.id, keyName)
                << list.id << QString(list.prefix) << key;
            QTest::addRow("%d whole entry, %s", list.id, keyName)
                << list.id << QString(list.entry) << key;
            QTest::addRow("%d no entry, %s", list.id, keyName)
                << list.id << QString(list.other) << key;
        }
    }
}

void ConsoleOperatorTest::typedTextInAListStaysText() {
    QFETCH(int, id);
    QFETCH(QString, typed);
    QFETCH(int, key);
    EnableControls();
    CTidewellDlg& dialog = console->Dialog();
    QVERIFY(Activate());
    auto* list = Get<QComboBox>(id);
    list->setCurrentIndex(0);
    const std::string sentence = dialog.SelectedNmeaSentence();

    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kEventuallyMs);
    list->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), typed);
    QCOMPARE(list->lineEdit()->text(), typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    // The list keeps its selection, and the field shows it again once left;
    // nothing is sent.
    QCOMPARE(list->lineEdit()->text(), list->itemText(0));
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(dialog.SelectedNmeaSentence(), sentence);
    QCOMPARE(list->count(), id == 1028 ? 2 : id == 1024 ? 3 : 2);
    Expect({});
    // Tab moves on; Enter is the window's OK and ends the console with 1.
    if (key == Qt::Key_Tab) {
        QVERIFY(!list->hasFocus());
        QVERIFY(dialog.isVisible());
    } else {
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 1);
    }
    // The list still reports the entry chosen last, and that is what its row sends.
    if (id != 1028) {
        dialog.DispatchControl(id - CTidewellDlg::kFirstDispatchId);
        Expect(EntrySent(id, 0));
    }
}

void ConsoleOperatorTest::choosingAnEntrySends_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<Choice>("choice");
    for (int id : {1010, 1012, 1014, 1016, 1024, 1026}) {
        QTest::addRow("%d Down", id) << id << Choice::DownKey;
        QTest::addRow("%d keyboard in the drop-down", id) << id << Choice::KeyboardInTheDropDown;
        QTest::addRow("%d mouse in the drop-down", id) << id << Choice::MouseInTheDropDown;
    }
    for (int id : {1016, 1024, 1026}) {
        QTest::addRow("%d Down after typing", id) << id << Choice::DownKeyAfterTyping;
    }
}

void ConsoleOperatorTest::choosingAnEntrySends() {
    QFETCH(int, id);
    QFETCH(Choice, choice);
    EnableControls();
    QVERIFY(Activate());
    auto* list = Get<QComboBox>(id);
    list->setCurrentIndex(0);
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kEventuallyMs);
    QWidget* keyboard = QApplication::focusWidget();
    switch (choice) {
        case Choice::DownKeyAfterTyping:
            list->lineEdit()->selectAll();
            QTest::keyClicks(keyboard, "typed");
            [[fallthrough]];
        case Choice::DownKey:
            QTest::keyClick(keyboard, Qt::Key_Down);
            break;
        case Choice::KeyboardInTheDropDown:
            QTest::keyClick(keyboard, Qt::Key_Down, Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(list->view()->isVisible(), kEventuallyMs);
            QTest::keyClick(list->view(), Qt::Key_Down);
            QTest::keyClick(list->view(), Qt::Key_Return);
            break;
        case Choice::MouseInTheDropDown: {
            QStyleOptionComboBox option;
            option.initFrom(list);
            option.editable = list->isEditable();
            option.subControls = QStyle::SC_All;
            const QRect arrow = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxArrow, list);
            QTest::mouseClick(list, Qt::LeftButton, {}, arrow.center());
            QAbstractItemView* view = list->view();
            QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), kEventuallyMs);
            const QPoint entry = view->visualRect(list->model()->index(1, 0)).center();
            // The list ignores a release that comes too soon after it opened
            // (the opening click's own); click the entry until the list closes.
            for (int i = 0; i < 100 && view->isVisible(); ++i) {
                QTest::mouseMove(view->viewport(), entry);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, entry, 50);
            }
            QVERIFY(!view->isVisible());
            break;
        }
    }
    QCOMPARE(list->currentIndex(), 1);
    if (list->isEditable()) QCOMPARE(list->lineEdit()->text(), list->itemText(1));
    Expect(EntrySent(id, 1));
}

void ConsoleOperatorTest::sendCarriesTheChosenSentenceNeverTypedText() {
    EnableControls();
    CTidewellDlg& dialog = console->Dialog();
    QVERIFY(Activate());
    auto* list = Get<QComboBox>(1028);
    list->setCurrentIndex(0);
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kEventuallyMs);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(dialog.SelectedNmeaSentence(), std::string(kGga));
    Expect({});  // choosing only chooses

    // A sentence typed over the chosen one is not what Send sends.
    list->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), kRmc);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::mouseClick(Get<QPushButton>(1027), Qt::LeftButton);
    Expect({*BuildNmeaCommand(kWallSeconds, kGga)});

    // Chosen back with the keyboard, the first sentence goes whole: 114 bytes.
    init();
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kEventuallyMs);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(dialog.SelectedNmeaSentence(), std::string(kRmc));
    QTest::mouseClick(Get<QPushButton>(1027), Qt::LeftButton);
    Expect({*BuildNmeaCommand(kWallSeconds, kRmc)});
    const FrameBytes frame = console->Frames().front();
    QCOMPARE(frame.size(), std::size_t{114});
    QCOMPARE(FrameBytes(frame.begin() + 12, frame.begin() + 16), Bytes("62 00 00 00"));
    QCOMPARE(FrameBytes(frame.begin() + 28, frame.begin() + 32), Bytes("52 00 00 00"));
    QCOMPARE(frame.back(), std::uint8_t{'E'});
}

void ConsoleOperatorTest::rangeSendsOnBareEnterOnly_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("sends");
    struct Press {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    const Press presses[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, false},
        {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, false},
        {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, false},
        {"Meta+Enter", Qt::Key_Return, Qt::MetaModifier, false},
        {"Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false},
        {"Alt+keypad Enter", Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, false},
    };
    for (int id : {1008, 1011, 1023}) {
        for (const Press& press : presses) {
            QTest::addRow("%d %s", id, press.name)
                << id << int(press.key) << press.modifiers << press.sends;
        }
    }
}

void ConsoleOperatorTest::rangeSendsOnBareEnterOnly() {
    QFETCH(int, id);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, sends);
    EnableControls();
    CTidewellDlg& dialog = console->Dialog();
    QVERIFY(Activate());
    auto* edit = Get<QLineEdit>(id);
    edit->setText(QStringLiteral("250"));
    edit->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), kEventuallyMs);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);

    // No Enter inserts anything or reaches the window's OK.
    QCOMPARE(edit->text(), QStringLiteral("250"));
    QVERIFY(dialog.isVisible());
    if (sends) {
        const std::uint8_t subsystem = id == 1008   ? kHighFrequencySidescan
                                       : id == 1011 ? kLowFrequencySidescan
                                                    : kSubBottom;
        Expect({BuildRangeCommand(subsystem, "250")});
    } else {
        QCoreApplication::processEvents();
        Expect({});
    }
}

void ConsoleOperatorTest::onlyTheLeftButtonChoosesInTheDroppedList_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("entry");  // clicked in the dropped list; entry 0 is selected
    QTest::addColumn<bool>("chooses");
    for (int id : {1010, 1012, 1014, 1016, 1024, 1026, 1028}) {
        QTest::addRow("%d right click", id) << id << int(Qt::RightButton) << 1 << false;
        QTest::addRow("%d middle click", id) << id << int(Qt::MiddleButton) << 1 << false;
        QTest::addRow("%d left click", id) << id << int(Qt::LeftButton) << 1 << true;
        // Choosing the entry the list already shows is the operator's act: it sends again.
        QTest::addRow("%d left click on the shown entry", id)
            << id << int(Qt::LeftButton) << 0 << true;
    }
}

void ConsoleOperatorTest::onlyTheLeftButtonChoosesInTheDroppedList() {
    QFETCH(int, id);
    QFETCH(int, button);
    QFETCH(int, entry);
    QFETCH(bool, chooses);
    EnableControls();
    CTidewellDlg& dialog = console->Dialog();
    QVERIFY(Activate());
    auto* list = Get<QComboBox>(id);
    list->setCurrentIndex(0);
    const std::string sentence = dialog.SelectedNmeaSentence();
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kEventuallyMs);
    // Dropped from the keyboard, the list takes the first click at once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* view = list->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), kEventuallyMs);
    const QPoint at = view->visualRect(list->model()->index(entry, 0)).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::MouseButton(button), {}, at);
    if (!chooses) QTest::mouseDClick(view->viewport(), Qt::MouseButton(button), {}, at);
    QCoreApplication::processEvents();

    if (!chooses) {
        QVERIFY(view->isVisible());
        QTest::keyClick(view, Qt::Key_Escape);  // closes the list only
        QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), kEventuallyMs);
        QVERIFY(dialog.isVisible());
        QCOMPARE(list->currentIndex(), 0);
        if (list->isEditable()) QCOMPARE(list->lineEdit()->text(), list->itemText(0));
        QCOMPARE(dialog.SelectedNmeaSentence(), sentence);
        Expect({});
        return;
    }
    QVERIFY(!view->isVisible());
    QCOMPARE(list->currentIndex(), entry);
    if (id == 1028) {
        QCOMPARE(dialog.SelectedNmeaSentence(), std::string(entry == 0 ? kRmc : kGga));
    }
    Expect(EntrySent(id, entry));
}

void ConsoleOperatorTest::pressBeforeTheControlsWereDisabledSendsNothingOnRelease() {
    EnableControls();
    CTidewellDlg& dialog = console->Dialog();
    auto* bar = Get<QSlider>(1025);
    bar->setValue(10);
    const QPoint handle = PointOn(bar, Spot::Handle);
    QTest::mousePress(bar, Qt::LeftButton, {}, handle);

    console->Peer().CloseNewest();
    QVERIFY(
        QTest::qWaitFor([&] { return dialog.Link().State() != LinkState::Good; }, kEventuallyMs));
    dialog.OnConsoleTick();
    QVERIFY(!bar->isEnabled());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
    QCoreApplication::processEvents();
    // Not even logged: with the link down a send would still show in the log.
    QCOMPARE(dialog.OutputLog(), logBefore);

    // Up again, the track bar has forgotten that press: a release alone sends nothing.
    QVERIFY(console->ConnectAndResync());
    init();
    QVERIFY(bar->isEnabled());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
    QCoreApplication::processEvents();
    Expect({});
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleOperatorTest)
#include "console_operator_test.moc"
