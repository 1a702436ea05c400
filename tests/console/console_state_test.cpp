// SPDX-License-Identifier: GPL-3.0-or-later
// The console's state: its defaults after initialisation, the two status boxes,
// the output log, the About command and how the console ends.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "console/dialog/about_dlg.h"
#include "console/widgets/text_display.h"
#include "console_fixture.h"
#include "protocol/command_builders.h"
#include "sample_sentences.h"

namespace tidewell::test {
namespace {

// Builds console dialogs inside a Qt Test program and compares their state, their boxes and their
// result codes with exact expected values. The link works in the background, so the status tests
// first wait for its state or message count and then call the console tick by hand. Two helpers
// drive calls that block in a nested event loop: one closes the modal window an action opens, the
// other queues input before exec() and hands back its result. Two table-driven tests keep one
// console in a member between rows; the other tests build their own. The constant is the exact
// text expected after StatusReportFrame() arrives, with its uneven line breaks.
constexpr const char* kReport =
    "Power (V): 24\t\tOverflow: 1\r\n\rAmbient (C): 18\t\t Error: 2\r\n"
    "Bottle (C): -5\t\tActivity: 2345678";

// Runs `action`, answering whatever modal window it opens: records the class of
// the first one and closes it. Bounded: a window that never opens is not waited for.
QString RunAnsweringModal(const std::function<void()>& action) {
    QString opened;
    QTimer answer;
    answer.setInterval(10);
    // The timer can fire only while an event loop runs, which here is the loop of the modal window
    // that `action` opens. An action that opens none returns directly, and `opened` stays empty.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Later ticks may find the same window still closing, or another one; they close it
            // but leave the recorded class alone.
            if (opened.isEmpty()) opened = modal->metaObject()->className();
            modal->close();
        }
    });
    answer.start();
    action();
    answer.stop();
    return opened;
}

// Runs the console modally, with `input` delivered once the run has started; the
// result of the run, or -1 if it did not end within the bound.
int RunModal(CTidewellDlg& dialog, const std::function<void()>& input) {
    // Queued before exec() with a delay of 0, so it runs in the first pass of the dialog's own
    // event loop. Called directly, it would act on a dialog that is not yet in its modal run.
    QTimer::singleShot(0, &dialog, input);
    // This timer stays pending when the run ends early, hence the visibility check before done().
    // Naming the dialog as context object cancels it if the dialog is destroyed first.
    QTimer::singleShot(kEventuallyMs, &dialog, [&] {
        if (dialog.isVisible()) dialog.done(-1);
    });
    return dialog.exec();
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in order of declaration. A
// slot ending in _data supplies the rows for the slot of the same name, and initTestCase and
// cleanupTestCase run once, before and after the rest.
class ConsoleStateTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void defaultsAfterInitialisation();
    void destructionStopsTheLinkAfterItsPause();
    void statusBoxesShowTheLinkThenTheLastReport();
    void connectionStatusValuesStartAtOneColumn();
    void displayShowsExactTextAsTheBoxesWould_data();
    void displayShowsExactTextAsTheBoxesWould();
    void logPutsNewestFirstAndKeeps5000Characters();
    void aboutOpensForItsCommandValuesOnly_data();
    void aboutOpensForItsCommandValuesOnly();
    void contextMenuOffersAbout();
    void escapeAndCloseBoxEndWith2_data();
    void escapeAndCloseBoxEndWith2();
    void enterEndsWith1UnlessTheControlTakesIt_data();
    void enterEndsWith1UnlessTheControlTakesIt();
    void cleanupTestCase();

  private:
    // One console for all the rows of a table.
    std::unique_ptr<ConsoleUnderTest> shared;
    // Made, connected and resynced by the first row of the Enter table, then kept for its
    // remaining rows.
    std::unique_ptr<ConsoleUnderTest> connected;
};

void ConsoleStateTest::initTestCase() {
    QCoreApplication::setApplicationName("tidewell");
}

// Tears both consoles down while the test run is still going. Either pointer may be empty, for
// example when a single test was chosen on the command line, and reset() then does nothing.
void ConsoleStateTest::cleanupTestCase() {
    shared.reset();
    connected.reset();
}

void ConsoleStateTest::defaultsAfterInitialisation() {
    ConsoleUnderTest console;
    const CTidewellDlg& dialog = console.Dialog();
    const auto text = [&](int id) { return ControlOf<QLineEdit>(dialog, id)->text(); };

    const auto* nmea = ControlOf<QComboBox>(dialog, 1028);
    QCOMPARE(nmea->count(), 2);
    QCOMPARE(nmea->itemText(0), QString(kRmc));
    QCOMPARE(nmea->itemText(1), QString(kGga));
    QCOMPARE(nmea->currentIndex(), 0);
    QCOMPARE(dialog.SelectedNmeaSentence(), std::string(kRmc));
    QCOMPARE(text(1030), QString("127.0.0.1"));
    QCOMPARE(text(1005), QString("1700"));
    QCOMPARE(dialog.Link().Address(), std::string("127.0.0.1"));
    QCOMPARE(dialog.Link().Port(), 1700);

    // The expected two entries of a list, with the number stored as item data behind each name.
    // The number belongs to the name and not to the position: "Sidescan Low" carries 20 at index 0
    // of list 1012 and also at index 1 of list 1026.
    struct Coupling {
        int id;
        QString first;
        int firstData;
        QString second;
        int secondData;
    };
    const Coupling couplings[] = {{1012, "Sidescan Low", 20, "Sub-Bottom", 0},
                                  {1016, "Sidescan High", 21, "Sub-Bottom", 0},
                                  {1026, "Sidescan High", 21, "Sidescan Low", 20}};
    for (const Coupling& coupling : couplings) {
        const auto* list = ControlOf<QComboBox>(dialog, coupling.id);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->itemText(0), coupling.first);
        QCOMPARE(list->itemData(0).toInt(), coupling.firstData);
        QCOMPARE(list->itemText(1), coupling.second);
        QCOMPARE(list->itemData(1).toInt(), coupling.secondData);
    }
    for (int id : {1008, 1011, 1023}) QCOMPARE(text(id), QString("100"));
    // The track bars start at the top of their range, 10 of 0 to 10, not at the minimum a plain
    // QSlider would have.
    for (int id : {1009, 1015, 1025}) {
        const auto* bar = ControlOf<QSlider>(dialog, id);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 10);
        QCOMPARE(bar->value(), 10);
    }
    for (int id : {1010, 1014, 1024}) {
        const auto* list = ControlOf<QComboBox>(dialog, id);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->currentText(), QString("Internal"));
    }
    for (int id : {1001, 1006, 1013, 1022}) QVERIFY(!ControlOf<QCheckBox>(dialog, id)->isChecked());

    QVERIFY(!dialog.ControlsEnabled());
    for (int id : CTidewellDlg::controlTable) QVERIFY(!ControlOf<QWidget>(dialog, id)->isEnabled());
    // These stay usable without a link: the address and port edits, the sentence list and the
    // three text boxes.
    for (int id : {1030, 1005, 1028, 1017, 1019, 1032}) {
        QVERIFY(ControlOf<QWidget>(dialog, id)->isEnabled());
    }
    QVERIFY(dialog.OutputLog().empty());
    QCOMPARE(dialog.TickCount(), 0);
    QVERIFY(dialog.ConnectionStatusText().starts_with("Connection:\t\t"));
    // Until a report has arrived, the sonar box repeats the connection text.
    QCOMPARE(dialog.SonarStatusText(), dialog.ConnectionStatusText());
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.windowIcon().isNull());

    // A dialog built directly, without the fixture, to check that the console starts its own 200
    // ms timer and its link. The timer is looked up by object name; a failed QVERIFY leaves the
    // test, so a null pointer never reaches the interval check.
    CTidewellDlg running;
    const auto* timer = running.findChild<QTimer*>("consoleTimer");
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 200);
    QVERIFY(running.Link().Running());
}

void ConsoleStateTest::destructionStopsTheLinkAfterItsPause() {
    // Held by pointer so that the destructor can be run at a chosen moment and timed alone; the
    // clock starts after construction.
    auto dialog = std::make_unique<CTidewellDlg>();
    QElapsedTimer closing;
    closing.start();
    dialog.reset();
    // The link's teardown pauses 1000 ms for the worker; the bound is generous.
    QVERIFY(closing.elapsed() >= 1000);
    QVERIFY(closing.elapsed() < 3000);
}

void ConsoleStateTest::statusBoxesShowTheLinkThenTheLastReport() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QVERIFY(console.Connect());
    dialog.OnConsoleTick();
    QVERIFY(dialog.ConnectionStatusText().starts_with("Connection:\t\tGood\r\n\rMessages Sent:"));
    QCOMPARE(dialog.SonarStatusText(), dialog.ConnectionStatusText());

    QVERIFY(console.Peer().Send(StatusReportFrame()));
    // The report is received in the background, so the test waits until the link has counted it. A
    // tick taken earlier could still show the connection text.
    QVERIFY(QTest::qWaitFor([&] { return dialog.Link().MessagesReceived() == 1; }, kEventuallyMs));
    dialog.OnConsoleTick();
    QCOMPARE(dialog.SonarStatusText(), std::string(kReport));
    // The accessor returns the exact text, while the box holds its displayed form. In kReport both
    // "\r\n\r" and "\r\n" become one break, so the box shows three lines.
    QCOMPARE(ControlOf<QPlainTextEdit>(dialog, 1032)->toPlainText(), DisplayText(kReport));
    QCOMPARE(ControlOf<QPlainTextEdit>(dialog, 1019)->toPlainText(),
             DisplayText(dialog.ConnectionStatusText()));

    // The report outlives the connection it came on.
    console.Peer().CloseNewest();
    // The peer's close is noticed with a delay; ticking before the state has changed could still
    // report Good.
    QVERIFY(
        QTest::qWaitFor([&] { return dialog.Link().State() != LinkState::Good; }, kEventuallyMs));
    dialog.OnConsoleTick();
    QVERIFY(!dialog.ConnectionStatusText().starts_with("Connection:\t\tGood"));
    QCOMPARE(dialog.SonarStatusText(), std::string(kReport));
}

namespace {

// Where the box lays out character `index` of one of its lines, from the left
// of the text, with the box's font and tab stops.
qreal XOf(const QPlainTextEdit& box, const QString& line, qsizetype index) {
    QTextLayout layout(line, box.font());
    // The option carries the box's tab stops. Without it the layout would use default stops, and
    // the measured columns would not be those of the box.
    layout.setTextOption(box.document()->defaultTextOption());
    // Lines may be created only between beginLayout() and endLayout(); positions are read once the
    // layout is complete.
    layout.beginLayout();
    const QTextLine laidOut = layout.createLine();
    layout.endLayout();
    return laidOut.cursorToX(static_cast<int>(index));
}

}  // namespace

// Each value of the Connection Status box starts at one column right of every
// label, in a small font and a large one alike; the text stays the link's own.
void ConsoleStateTest::connectionStatusValuesStartAtOneColumn() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    auto* box = ControlOf<QPlainTextEdit>(dialog, 1019);
    for (const int points : {7, 16}) {
        QFont font = box->font();
        font.setPointSize(points);
        box->setFont(font);
        // Ticks after the font change and before measuring, so the positions belong to the box as
        // the tick leaves it at this size.
        dialog.OnConsoleTick();
        QCOMPARE(box->toPlainText(), DisplayText(dialog.ConnectionStatusText()));
        qreal widestLabel = 0;
        QList<qreal> valueStarts;
        for (const QString& line : box->toPlainText().split(QLatin1Char('\n'))) {
            // The label ends at the first tab and the value starts after the last one. In
            // "Connection:\t\tGood" the tabs are at 11 and 12, so the label is measured to 11 and
            // the value from 13. A line without a tab gives -1 and fails.
            const qsizetype label = line.indexOf(QLatin1Char('\t'));
            QVERIFY2(label > 0, qPrintable(line));
            widestLabel = std::max(widestLabel, XOf(*box, line, label));
            valueStarts.append(XOf(*box, line, line.lastIndexOf(QLatin1Char('\t')) + 1));
        }
        // Six lines are expected; the count also guarantees that first() below has an element to
        // return.
        QCOMPARE(valueStarts.size(), 6);
        for (const qreal start : valueStarts) {
            // Positions are fractional, so starts less than half a unit apart count as the same
            // column.
            QVERIFY2(qAbs(start - valueStarts.first()) < 0.5,
                     qPrintable(QString("%1 pt: a value at %2, another at %3")
                                    .arg(points)
                                    .arg(start)
                                    .arg(valueStarts.first())));
        }
        // Comparing the first start is enough, since the loop above has tied the others to it.
        QVERIFY2(valueStarts.first() > widestLabel,
                 qPrintable(QString("%1 pt: values at %2, a label ends at %3")
                                .arg(points)
                                .arg(valueStarts.first())
                                .arg(widestLabel)));
    }
}

// Only CR directly followed by LF breaks a line; a CR or LF outside such a pair disappears. So
// "a\r\n\rb" gives one break, the pair, and loses the CR after it, while "a\n\rb" has the two in
// the wrong order and joins to "ab".
void ConsoleStateTest::displayShowsExactTextAsTheBoxesWould_data() {
    QTest::addColumn<QByteArray>("exact");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QByteArray("") << QString("");
    QTest::newRow("CR LF breaks") << QByteArray("a\r\nb\r\n") << QString("a\nb\n");
    QTest::newRow("CR LF CR is one break") << QByteArray("a\r\n\rb") << QString("a\nb");
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QString("ab");
    QTest::newRow("lone LF") << QByteArray("a\nb") << QString("ab");
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QString("ab");
    QTest::newRow("tabs stay") << QByteArray("Retries:\t\t\t3") << QString("Retries:\t\t\t3");
    QTest::newRow("cut line") << QByteArray("1601-0b\r\n1601-") << QString("1601-0b\n1601-");
}

void ConsoleStateTest::displayShowsExactTextAsTheBoxesWould() {
    QFETCH(QByteArray, exact);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText(exact.toStdString()), shown);
    QPlainTextEdit box;
    // The conversion is also checked through a real box, because QPlainTextEdit splits text into
    // lines by its own rules and must end up with the same result.
    ShowExactText(&box, exact.toStdString());
    QCOMPARE(box.toPlainText(), shown);
}

void ConsoleStateTest::logPutsNewestFirstAndKeeps5000Characters() {
    // Not connected: every command is dropped by the link and logged all the same.
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    const std::string reset = HexLine(BuildResetCommand(20));  // 44 characters, ending in a blank
    QCOMPARE(reset.size(), std::size_t{44});
    QVERIFY(reset.ends_with(" "));

    dialog.DispatchControl(17);
    QCOMPARE(dialog.OutputLog(), reset + "\r\n");
    dialog.DispatchControl(14);  // two power messages, channel 1 on top
    // The message built first is logged first, so index 1 ends up above index 0.
    const auto power = BuildPowerCommands(20, 10);
    QCOMPARE(dialog.OutputLog(),
             HexLine(power[1]) + "\r\n" + HexLine(power[0]) + "\r\n" + reset + "\r\n");

    // Fill until the cut: each step keeps the first 4998 - L characters of the old text.
    const std::string time = HexLine(BuildTimeCommand(kWallSeconds));
    // The step limit ends the loop if the log stops growing short of 5000; the size check after
    // the loop then fails.
    for (int i = 0; i < 200 && dialog.OutputLog().size() < 5000; ++i) {
        const std::string previous = dialog.OutputLog();
        // Alternating two different commands makes neighbouring lines differ, so a line lost,
        // repeated or put in the wrong place shows up in the comparison.
        dialog.DispatchControl(i % 2 == 0 ? 17 : 1);
        const std::string& line = i % 2 == 0 ? reset : time;
        // A new line takes L characters plus 2 for its break, which leaves 4998 - L for old text.
        // With the 44-character reset line that is 4954, and 46 + 4954 = 5000. While the log is
        // shorter, substr() returns the old text whole, so one formula covers both cases.
        QCOMPARE(dialog.OutputLog(), line + "\r\n" + previous.substr(0, 4998 - line.size()));
    }
    QCOMPARE(dialog.OutputLog().size(), std::size_t{5000});
    const std::string previous = dialog.OutputLog();
    dialog.DispatchControl(1);
    QCOMPARE(dialog.OutputLog().size(), std::size_t{5000});
    QCOMPARE(dialog.OutputLog(), time + "\r\n" + previous.substr(0, 4998 - time.size()));
    // The cut counts characters, not lines, so the oldest entry can be left partial and without
    // its break.
    QVERIFY(!dialog.OutputLog().ends_with("\r\n"));
    QCOMPARE(ControlOf<QPlainTextEdit>(dialog, 1017)->toPlainText(),
             DisplayText(dialog.OutputLog()));
}

// The rows fit a comparison of value & 0xFFF0 with 0x10. 16 to 31 (0x10 to 0x1F) differ only in
// the low four bits, and 0x10010 loses its upper bit to the mask; 15 gives 0 and 32 gives 0x20, so
// neither matches.
void ConsoleStateTest::aboutOpensForItsCommandValuesOnly_data() {
    QTest::addColumn<unsigned>("value");
    QTest::addColumn<bool>("opens");
    QTest::newRow("16") << 16u << true;
    QTest::newRow("17") << 17u << true;
    QTest::newRow("31") << 31u << true;
    QTest::newRow("0x10010") << 0x10010u << true;
    QTest::newRow("15") << 15u << false;
    QTest::newRow("32") << 32u << false;
    QTest::newRow("0xF020 minimize") << 0xF020u << false;
}

void ConsoleStateTest::aboutOpensForItsCommandValuesOnly() {
    QFETCH(unsigned, value);
    QFETCH(bool, opens);
    if (!shared) shared = std::make_unique<ConsoleUnderTest>();
    CTidewellDlg& dialog = shared->Dialog();
    const QString opened = RunAnsweringModal([&] { dialog.OnSysCommand(value); });
    // A null QString equals an empty one here, so the rows that open nothing also check that no
    // other modal window appeared.
    QCOMPARE(opened, opens ? QString("tidewell::CAboutDlg") : QString());
    // The minimize row changes the window's state; this restores the shared dialog before it is
    // used again.
    dialog.showNormal();
}

void ConsoleStateTest::contextMenuOffersAbout() {
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    QString item;
    QString opened;
    QTimer answer;
    answer.setInterval(10);
    // Answers two windows in turn: the popup menu, whose first entry is read and clicked, then the
    // modal window that the click leads to. RunAnsweringModal knows only the second kind.
    connect(&answer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* about = menu->actions().value(0);
            item = about->text();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->metaObject()->className();
            modal->close();
        }
    });
    answer.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dialog.mapToGlobal(QPoint(5, 5)));
    // The checks below rely on this call returning after the menu and the About window are
    // finished. sendEvent() does not take ownership, so the event can live on the stack.
    QApplication::sendEvent(&dialog, &event);
    answer.stop();
    QCOMPARE(item, QString("&About Tidewell..."));
    QCOMPARE(opened, QString("tidewell::CAboutDlg"));
}

void ConsoleStateTest::escapeAndCloseBoxEndWith2_data() {
    QTest::addColumn<int>("focus");  // 0: Escape on the dialog itself; -1: the close box
    QTest::newRow("Escape in the address edit") << 1030;
    QTest::newRow("Escape in the output box") << 1017;
    QTest::newRow("Escape in the NMEA list") << 1028;
    QTest::newRow("Escape on the dialog") << 0;
    QTest::newRow("close box") << -1;
    // -2 passes the value 0xF060 to OnSysCommand instead of calling close(); positive values are
    // control ids.
    QTest::newRow("window command close") << -2;
}

void ConsoleStateTest::escapeAndCloseBoxEndWith2() {
    QFETCH(int, focus);
    ConsoleUnderTest console;
    CTidewellDlg& dialog = console.Dialog();
    const int result = RunModal(dialog, [&] {
        if (focus == -1) {
            dialog.close();
        } else if (focus == -2) {
            dialog.OnSysCommand(0xF060);
        } else {
            QWidget* target =
                focus == 0 ? static_cast<QWidget*>(&dialog) : ControlOf<QWidget>(dialog, focus);
            QTest::keyClick(target, Qt::Key_Escape);
        }
    });
    // 2 differs from the 0 that QDialog::reject() would give, and from the -1 of a run that hit
    // the time bound.
    QCOMPARE(result, 2);
    QVERIFY(!dialog.isVisible());
}

void ConsoleStateTest::enterEndsWith1UnlessTheControlTakesIt_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<bool>("takesEnter");
    QTest::newRow("check box") << 1001 << false;
    QTest::newRow("track bar") << 1009 << false;
    QTest::newRow("drop-down list") << 1010 << false;
    QTest::newRow("list with an edit field") << 1028 << false;
    QTest::newRow("output box") << 1017 << false;
    QTest::newRow("push button") << 1002 << true;
    QTest::newRow("range edit") << 1008 << true;
}

void ConsoleStateTest::enterEndsWith1UnlessTheControlTakesIt() {
    QFETCH(int, focus);
    QFETCH(bool, takesEnter);
    if (!connected) {
        connected = std::make_unique<ConsoleUnderTest>();
        // The resync must come first: it enables the controls, and a disabled widget neither takes
        // the focus nor acts on a key.
        QVERIFY(connected->ConnectAndResync());
    }
    CTidewellDlg& dialog = connected->Dialog();
    // Growth is visible only while the log is below 5000 characters. At the limit a new line
    // pushes out as much old text as it adds, and the size stays the same.
    const std::size_t logBefore = dialog.OutputLog().size();
    // A result the console does not give for Enter, Escape or close, so it marks a run that Enter
    // left open.
    constexpr int kStillOpen = 7;
    const int result = RunModal(dialog, [&] {
        QWidget* control = ControlOf<QWidget>(dialog, focus);
        control->setFocus();
        // Sent to the widget that really holds the focus, which can differ from `control` when a
        // control hands its focus on.
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
        // If Enter has already ended the run, the dialog is hidden and its own result must not be
        // overwritten.
        if (dialog.isVisible()) dialog.done(kStillOpen);
    });
    QCOMPARE(result, takesEnter ? kStillOpen : 1);
    // The controls that take Enter send their command with it.
    QCOMPARE(dialog.OutputLog().size() > logBefore, takesEnter);
}

}  // namespace tidewell::test

// Supplies main() with the QApplication that widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tidewell::test::ConsoleStateTest)
#include "console_state_test.moc"
