// SPDX-License-Identifier: GPL-3.0-or-later
// The real programs together: topside-sim on its default 127.0.0.1:1700 and
// tidewell on the offscreen platform. From the simulator's own account of what
// it received: the 27 resync commands in their order, then a status request.
#include <signal.h>

#include <QStringList>
#include <QTest>
#include <chrono>

#include "console_fixture.h"
#include "protocol/frame_description.h"
#include "support/child_process.h"

namespace tidewell::test {
namespace {

constexpr int kStartMs = 10000;
constexpr int kStatusRequestMs = 20000;

// The frames the simulator reported receiving, as described on its "rx" lines.
QStringList ReceivedLines(const std::string& output) {
    QStringList received;
    for (const QString& line : QString::fromStdString(output).split('\n')) {
        const qsizetype at = line.indexOf("  rx  ");
        if (at >= 0) received.append(line.mid(at + 6).trimmed());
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
    ChildProcess sim;
    QVERIFY(sim.Start(TOPSIDE_SIM_PATH, {}));
    QVERIFY2(QTest::qWaitFor([&] { return sim.Output().find("listening on") != std::string::npos; },
                             kStartMs),
             sim.Output().c_str());

    ChildProcess console;
    QVERIFY(console.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}));
    const bool polled = QTest::qWaitFor(
        [&] { return ReceivedLines(sim.Output()).contains("status request"); }, kStatusRequestMs);
    console.Kill();
    sim.Signal(SIGTERM);
    sim.WaitExit(std::chrono::milliseconds(kStartMs));
    const std::string output = sim.Output();
    QVERIFY2(polled, output.c_str());

    const QStringList received = ReceivedLines(output);
    const std::vector<FrameBytes> resync = DefaultResync();
    QVERIFY2(received.size() >= 28, output.c_str());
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
