// The real programs together: topside-sim on its default 127.0.0.1:1700 and
// tidewell on the offscreen platform. From the simulator's own account of what
// it received: the 27 resync commands in their order, then a status request.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include "console_fixture.h"
#include "protocol/message_format.h"

namespace tidewell::test {
namespace {

constexpr int kStartMs = 10000;
constexpr int kStatusRequestMs = 20000;

// The frames the simulator reported receiving, as described on its "rx" lines.
QStringList ReceivedLines(const QByteArray& output) {
    QStringList received;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype at = line.indexOf("  rx  ");
        if (at >= 0) received.append(QString::fromUtf8(line.mid(at + 6)).trimmed());
    }
    return received;
}

QString Describe(const FrameBytes& frame) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    return QString::fromStdString(DescribeFrame(*message)).trimmed();
}

}  // namespace

class ConsoleEndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void consoleResyncsThenPollsTheSimulator();
};

void ConsoleEndToEndTest::consoleResyncsThenPollsTheSimulator() {
    QProcess sim;
    QByteArray simOutput;
    connect(&sim, &QProcess::readyReadStandardOutput,
            [&] { simOutput += sim.readAllStandardOutput(); });
    sim.start(TOPSIDE_SIM_PATH, {});
    QVERIFY(sim.waitForStarted(kStartMs));
    QVERIFY2(QTest::qWaitFor([&] { return simOutput.contains("listening on"); }, kStartMs),
             simOutput.constData());

    QProcess console;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(TIDEWELL_PATH, {});
    QVERIFY(console.waitForStarted(kStartMs));

    const bool polled = QTest::qWaitFor(
        [&] { return ReceivedLines(simOutput).contains("status request"); }, kStatusRequestMs);
    console.kill();
    console.waitForFinished(kStartMs);
    sim.terminate();
    sim.waitForFinished(kStartMs);
    simOutput += sim.readAllStandardOutput();
    QVERIFY2(polled, simOutput.constData());

    const QStringList received = ReceivedLines(simOutput);
    const std::vector<FrameBytes> resync = DefaultResync();
    QVERIFY2(received.size() >= 28, simOutput.constData());
    for (std::size_t i = 0; i < resync.size(); ++i) {
        const QString& line = received[static_cast<qsizetype>(i)];
        // The clock message carries the console's own time.
        if (i == 5) {
            QVERIFY2(line.startsWith("clock  "), qPrintable(line));
        } else {
            QCOMPARE(line, Describe(resync[i]));
        }
    }
    QCOMPARE(received[27], QString("status request"));
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::ConsoleEndToEndTest)
#include "console_end_to_end_test.moc"
