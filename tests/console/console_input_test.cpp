// SPDX-License-Identifier: GPL-3.0-or-later
// Everything an operator can type into the five input edits, with Enter: the
// address check and its box, the documented replacements (the 15- and 5-byte
// cuts, the port's fall-back to 1700, the range reading) and never a crash.
// Accepted addresses stay on loopback: "127.0.1" shows the same shorthand that
// makes inet_addr read "1.2.3" as 1.2.0.3.
#include <QLineEdit>
#include <QTest>

#include "console/dialog/address_text.h"
#include "console/prompts/message_box.h"
#include "console_fixture.h"
#include "protocol/command_builders.h"

namespace tidewell::test {
namespace {

// The range message for an exact value, built without the range reading.
FrameBytes RangeFrame(std::uint8_t subsystem, std::int32_t value) {
    // The builder supplies a complete frame for text "0", then the first word after the header is
    // overwritten. The cast keeps the bit pattern of a negative value, so wrapped results can be
    // expected exactly.
    FrameBytes frame = BuildRangeCommand(subsystem, "0");
    PutWord(frame, kHeaderSize, static_cast<std::uint32_t>(value));
    return frame;
}

// Non-ASCII input is spelled as byte escapes and decoded here, so the three bytes ef bc 91 reach
// the edit as one character.
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// One console serves all rows, so its address, port and log carry over from row to row. The rows
// therefore compare against what was there just before, not against a fresh console.
class ConsoleInputTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void operatorTypesAndPressesEnter_data();
    void operatorTypesAndPressesEnter();
    void textReadingsHaveNoOverflow_data();
    void textReadingsHaveNoOverflow();

  private:
    std::unique_ptr<ConsoleUnderTest> console;
    // Filled by the handler through the captured `this`. Members are destroyed in reverse order,
    // so this vector would go before the console; cleanupTestCase therefore ends the console
    // first.
    std::vector<MessageBoxRequest> boxes;
};

void ConsoleInputTest::initTestCase() {
    QCoreApplication::setApplicationName("tidewell");
    // Installed before the console exists, so a refusal is recorded here rather than opening a
    // modal box that would wait for an answer.
    SetMessageBoxHandler([this](const MessageBoxRequest& request) { boxes.push_back(request); });
    console = std::make_unique<ConsoleUnderTest>();
}

void ConsoleInputTest::cleanupTestCase() {
    // The console goes while the handler is still in place; only then is the lambda holding `this`
    // removed.
    console.reset();
    SetMessageBoxHandler({});
}

void ConsoleInputTest::operatorTypesAndPressesEnter_data() {
    QTest::addColumn<int>("edit");         // where Enter is pressed
    QTest::addColumn<QString>("address");  // the text of 1030
    QTest::addColumn<QString>("port");     // the text of 1005
    QTest::addColumn<QString>("range");    // the text of the range edit 1008
    QTest::addColumn<bool>("refused");     // "The IP address is wrong"
    // Compared only in accepted address and port rows. Refused rows check against the earlier
    // state and range rows return sooner, so their values here are fillers.
    QTest::addColumn<QByteArray>("linkAddress");
    QTest::addColumn<int>("linkPort");
    QTest::addColumn<int>("rangeValue");

    const auto address = [](const char* name, const QString& text, bool refused,
                            const QByteArray& taken) {
        QTest::newRow(name) << 1030 << text << QString("1700") << QString("100") << refused << taken
                            << 1700 << 0;
    };
    address("ip empty", "", true, "");
    address("ip blanks", "   ", true, "");
    address("ip 255.255.255.255", "255.255.255.255", true, "");
    address("ip 999.1.1.1", "999.1.1.1", true, "");
    address("ip leading blank", " 127.0.0.1", true, "");
    address("ip trailing letter", "127.0.0.1x", true, "");
    address("ip 100 digits", QString(100, '1'), true, "");
    address("ip fullwidth digit", Utf8("127.0.0.\xef\xbc\x91"), true, "");
    address("ip three parts", "127.0.1", false, "127.0.1");
    address("ip two parts", "127.1", false, "127.1");
    address("ip 16 chars cut to 15", "127.000.000.0001", false, "127.000.000.000");
    // 9 characters plus 91 blanks make 100; the cut leaves the address and 6 blanks.
    address("ip 100 chars cut to 15", "127.0.0.1" + QString(91, ' '), false, "127.0.0.1      ");
    address("ip non-ASCII after a blank", Utf8("127.0.0.1 \xc3\xa9"), false, "127.0.0.1 \xc3\xa9");
    // The cut counts UTF-8 bytes, not characters: 10 bytes of address and blank plus three 2-byte
    // characters make 16, so the fifteenth byte kept is a lone c3.
    address("ip non-ASCII cut inside a character", Utf8("127.0.0.1 \xc3\xa9\xc3\xa9\xc3\xa9"),
            false, "127.0.0.1 \xc3\xa9\xc3\xa9\xc3");

    const auto port = [](const char* name, const QString& text, int taken) {
        QTest::newRow(name) << 1005 << QString("127.0.0.1") << text << QString("100") << false
                            << QByteArray("127.0.0.1") << taken << 0;
    };
    port("port empty", "", 1700);
    port("port letters", "abc", 1700);
    // The next four port rows pin both limits: 1600 and 49000 are taken as typed, while one below
    // or one above falls back to 1700.
    port("port 1599", "1599", 1700);
    port("port 1600", "1600", 1600);
    port("port 49000", "49000", 49000);
    port("port 49001", "49001", 1700);
    port("port -1", "-1", 1700);
    port("port 0", "0", 1700);
    port("port 99999999 cut to 99999", "99999999", 1700);
    // This row proves the cut: uncut, 001800 would read as 1800 and be taken, but 00180 is 180,
    // below 1600. The row before it falls back either way.
    port("port 001800 cut to 00180", "001800", 1700);
    port("port blank then digits", " 2000", 2000);
    port("port digits then letters", "2000abc", 2000);
    port("port plus sign", "+1800", 1800);
    // These are the digits 2000 in another script. Read as a number they would be within the
    // limits, so 1700 shows that only ASCII digits count.
    port("port arabic-indic digits", Utf8("\xd9\xa2\xd9\xa0\xd9\xa0\xd9\xa0"), 1700);

    // Enter in the address edit applies the port too; a refused address keeps both.
    QTest::newRow("enter in address applies port")
        << 1030 << QString("127.0.0.1") << QString("2100") << QString("100") << false
        << QByteArray("127.0.0.1") << 2100 << 0;
    // The port 2200 is valid by itself, and differs from the 2100 the previous row leaves, so
    // applying it despite the refused address would show.
    QTest::newRow("refused address from the port edit")
        << 1005 << QString("") << QString("2200") << QString("100") << true << QByteArray("") << 0
        << 0;

    const auto range = [](const char* name, const QString& text, int value) {
        QTest::newRow(name) << 1008 << QString("127.0.0.1") << QString("1700") << text << false
                            << QByteArray() << 0 << value;
    };
    // The frame carries the typed number times 1000.
    range("range 100", "100", 100000);
    range("range empty", "", 0);
    range("range letters", "abc", 0);
    range("range blank digits letter", " 12x", 12000);
    range("range minus five", "-5", -5000);
    range("range lone sign", "-", 0);
    range("range plus sign", "+7", 7000);
    range("range 2147483", "2147483", 2147483000);
    // 2147484 * 1000 is 2147484000, past the 32-bit signed limit; less 4294967296 it becomes
    // -2147483296.
    range("range 2147484 wraps", "2147484", -2147483296);
    range("range -2147484 wraps", "-2147484", 2147483296);
    // Only 123456789 is read; times 1000 that is 123456789000, whose low 32 bits are 3197704712,
    // or -1097262584 as a signed value.
    range("range ten digits read as nine", "1234567890", -1097262584);
    range("range nine nines", "999999999", -727380968);
    range("range digits then non-ASCII", Utf8("12\xc3\xa9"), 12000);
    // The literal is split because a hex escape takes in every hex digit that follows: joined, the
    // 12 would become part of \xa9.
    range("range non-ASCII then digits",
          Utf8("\xc3\xa9"
               "12"),
          0);
    range("range fullwidth digits", Utf8("\xef\xbc\x91\xef\xbc\x92"), 0);
}

void ConsoleInputTest::operatorTypesAndPressesEnter() {
    QFETCH(int, edit);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, range);
    QFETCH(bool, refused);
    QFETCH(QByteArray, linkAddress);
    QFETCH(int, linkPort);
    QFETCH(int, rangeValue);
    CTidewellDlg& dialog = console->Dialog();
    // Taken before the edits are touched, since a refusal must leave the link exactly as the
    // previous row left it.
    const std::string addressBefore = dialog.Link().Address();
    const std::int32_t portBefore = dialog.Link().Port();
    const std::string logBefore = dialog.OutputLog();
    boxes.clear();

    ControlOf<QLineEdit>(dialog, 1030)->setText(address);
    ControlOf<QLineEdit>(dialog, 1005)->setText(port);
    ControlOf<QLineEdit>(dialog, 1008)->setText(range);
    auto* target = ControlOf<CReturnEdit>(dialog, edit);
    if (edit == 1008) {
        // Not connected, the range edit is disabled and takes no Enter; its row
        // reads the text as Enter does once the link is up.
        dialog.DispatchControl(1008 - CTidewellDlg::kFirstDispatchId);
    } else {
        QCOMPARE(dialog.OnEditReturn(13, target), refused ? 1 : 0);
        QCOMPARE(dialog.OnEditReturn('x', target), 0);  // anything but Enter is not the console's
    }

    if (refused) {
        // Still one box after two calls, so the 'x' key raised none. The size check also returns
        // on failure, before boxes[0] could be read from an empty vector.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, QString("The IP address is wrong"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].title, QString("tidewell"));
        QCOMPARE(dialog.Link().Address(), addressBefore);
        QCOMPARE(dialog.Link().Port(), portBefore);
        return;
    }
    QVERIFY(boxes.empty());
    if (edit == 1008) {
        // Not connected: the link drops the range message, the log still shows it.
        const std::string line = HexLine(RangeFrame(21, rangeValue)) + "\r\n";
        // The newest line goes in front of the older log text.
        QCOMPARE(dialog.OutputLog(), line + logBefore);
        return;
    }
    QCOMPARE(QByteArray::fromStdString(dialog.Link().Address()), linkAddress);
    QCOMPARE(dialog.Link().Port(), linkPort);
    // No tick is run in this test, so the controls stay disabled even if the link comes up
    // meanwhile.
    QVERIFY(!dialog.ControlsEnabled());
    QCOMPARE(dialog.OutputLog(), logBefore);
}

// Each text is read both ways, as a leading number and as an address, by calling the two functions
// directly without the console.
void ConsoleInputTest::textReadingsHaveNoOverflow_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("address");
    QTest::newRow("1.2.3") << QByteArray("1.2.3") << 1 << true;
    QTest::newRow("1.2.3.4.5") << QByteArray("1.2.3.4.5") << 1 << false;
    // A number too large stops at the int limit here, unlike the range reading, which wraps after
    // its multiplication.
    QTest::newRow("beyond int") << QByteArray("99999999999999999999") << 2147483647 << false;
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would give a
    // wider type than the column's.
    QTest::newRow("below int") << QByteArray("-99999999999999999999") << (-2147483647 - 1) << false;
    QTest::newRow("int max, one-part address") << QByteArray("2147483647") << 2147483647 << true;
    QTest::newRow("tab and sign") << QByteArray("\t-42z") << -42 << false;
}

void ConsoleInputTest::textReadingsHaveNoOverflow() {
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    QFETCH(bool, address);
    QCOMPARE(LeadingNumber(text.toStdString()), number);
    QCOMPARE(AddressAccepted(text.toStdString()), address);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleInputTest)
#include "console_input_test.moc"
