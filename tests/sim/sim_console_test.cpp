// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator with the real console on 127.0.0.1:1700: a scenario as the
// operator sees it in the window, two consoles that do not fight, and a
// recorded session shown again.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <string>

#include "console/dialog/tidewell_dlg.h"
#include "console/history/console_history.h"
#include "protocol/command_builders.h"
#include "record/session_recorder.h"
#include "sim/status_model.h"
#include "support/child_process.h"

namespace tidewell::test {
namespace {

constexpr int kStartMs = 10000;
// A poll is due every 2.2 s; a bound of several for anything a poll brings.
constexpr int kPollsMs = 15000;

int Count(const std::string& text, const std::string& what, std::size_t from = 0) {
    int count = 0;
    for (std::size_t at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Milliseconds of the day of the stamped line that starts at `at`.
long StampMs(const std::string& text, std::size_t at) {
    const std::size_t start = text.rfind('\n', at);
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(text.c_str() + (start == std::string::npos ? 0 : start + 1), "%d:%d:%d.%d", &h, &m,
                &s, &ms);
    return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

bool StartSim(ChildProcess& sim, const std::vector<std::string>& args) {
    if (!sim.Start(TOPSIDE_SIM_PATH, args)) return false;
    return sim.WaitForOutput("listening on 127.0.0.1:1700", std::chrono::milliseconds(kStartMs));
}

}  // namespace

class SimConsoleTest : public QObject {
    Q_OBJECT
  private slots:
    void scenarioShowsInTheSonarStatusBox();
    void secondConsoleWaitsUntilTheFirstFallsSilent();
    void replayedRecordShowsItsReportsInOrder();
};

void SimConsoleTest::scenarioShowsInTheSonarStatusBox() {
    ChildProcess sim;
    QVERIFY2(StartSim(sim, {"--scenario", TIDEWELL_SCENARIO_EXAMPLES "/quick-tour.scenario"}),
             sim.Output().c_str());
    CTidewellDlg dialog;
    const auto* box = dialog.findChild<QPlainTextEdit*>("1032");
    QVERIFY(box != nullptr);

    const std::string event = "scenario 3 s: supply 19";
    QVERIFY2(QTest::qWaitFor([&] { return sim.Output().find(event) != std::string::npos; },
                             kStartMs + kPollsMs),
             sim.Output().c_str());
    const std::size_t eventAt = sim.Output().find(event);
    // The first report after the event carries it, and the box shows it
    // before the poll after that one.
    QVERIFY2(
        QTest::qWaitFor([&] { return box->toPlainText().contains("Power (V): 19\t"); }, kPollsMs),
        qPrintable(box->toPlainText()));
    const std::string& output = sim.Output();
    QVERIFY2(Count(output, "rx  status request", eventAt) <= 2, output.c_str());
    const std::size_t firstReport = output.find("tx  status report", eventAt);
    QVERIFY(firstReport != std::string::npos);
    const std::string carried = "tx  status report  power 19 V  ";
    QVERIFY2(output.compare(firstReport, carried.size(), carried) == 0, output.c_str());

    // Six seconds of silence: the watchdog drops the link, the console
    // connects again and is served once the silence is over.
    QVERIFY2(QTest::qWaitFor(
                 [&] { return sim.Output().find("scenario 10 s: silence 6") != std::string::npos; },
                 kPollsMs),
             sim.Output().c_str());
    QVERIFY2(QTest::qWaitFor([&] { return !dialog.ControlsEnabled(); }, kPollsMs),
             sim.Output().c_str());
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return sim.Output().find("scenario: fault silence over") !=
                                std::string::npos &&
                            dialog.ControlsEnabled();
                 },
                 2 * kPollsMs),
             sim.Output().c_str());
    const std::string after = sim.Output();
    QVERIFY2(after.find("the console closed the connection") != std::string::npos, after.c_str());
    QVERIFY2(after.find("connected  connection 2 from 127.0.0.1:") != std::string::npos,
             after.c_str());
}

void SimConsoleTest::secondConsoleWaitsUntilTheFirstFallsSilent() {
    ChildProcess sim;
    QVERIFY2(StartSim(sim, {}), sim.Output().c_str());
    ChildProcess first;
    QVERIFY(first.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return sim.Output().find("rx  status request") != std::string::npos; },
                 kStartMs + kPollsMs),
             sim.Output().c_str());

    ChildProcess second;
    QVERIFY(second.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return sim.Output().find("busy: serving 127.0.0.1:") != std::string::npos; },
                 kPollsMs),
             sim.Output().c_str());
    // Refused, the second keeps trying; the first keeps its polls meanwhile.
    const std::size_t busyAt = sim.Output().find("busy: serving");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return Count(sim.Output(), "rx  status request", busyAt) >= 2 &&
                            Count(sim.Output(), "busy: serving", busyAt) >= 2;
                 },
                 kPollsMs),
             sim.Output().c_str());
    QVERIFY2(sim.Output().find("connected  connection 2") == std::string::npos,
             sim.Output().c_str());

    // Stopped, the first falls silent, and after 5 s the second takes over.
    QVERIFY(first.Signal(SIGSTOP));
    const std::string replaced = ": silent for more than 5000 ms, replaced by connection 2";
    const bool taken = QTest::qWaitFor(
        [&] { return sim.Output().find("connected  connection 2") != std::string::npos; },
        3 * kPollsMs);
    first.Signal(SIGCONT);
    const std::string output = sim.Output();
    QVERIFY2(taken, output.c_str());
    const std::size_t replacedAt = output.find(replaced);
    QVERIFY2(replacedAt != std::string::npos, output.c_str());
    const std::size_t lastPoll = output.rfind("rx  status request", replacedAt);
    QVERIFY(lastPoll != std::string::npos);
    QVERIFY2(StampMs(output, replacedAt) - StampMs(output, lastPoll) > 5000, output.c_str());
}

void SimConsoleTest::replayedRecordShowsItsReportsInOrder() {
    char dir[] = "/tmp/tidewell-replay-XXXXXX";
    QVERIFY(mkdtemp(dir) != nullptr);
    const std::string path = std::string(dir) + "/session.pcapng";
    // Three polls of a session whose supply sagged step by step, recorded by
    // the console as it records every session.
    const sim::StatusSample recorded[] = {
        {0, 0, 1000, 25, 17, 23},
        {0, 4, 1040, 26, 17, 21},
        {9, 4, 1080, 27, 18, 19},
    };
    {
        record::SessionRecorder recorder;
        QCOMPARE(recorder.Start(path, false), std::string());
        std::int64_t at = 1765843200LL * 1000000;
        for (const sim::StatusSample& sample : recorded) {
            recorder.RecordFrame(record::Direction::ToTopside, at, BuildStatusRequest());
            recorder.RecordFrame(record::Direction::FromTopside, at + 5000,
                                 sim::BuildStatusReport(sample));
            at += 2200000;
        }
    }

    ChildProcess sim;
    QVERIFY2(StartSim(sim, {"--replay", path}), sim.Errors().c_str());
    CTidewellDlg dialog;
    const StatusHistory& history = dialog.History().History();
    const std::size_t shown = std::size(recorded) + 1;
    QVERIFY2(QTest::qWaitFor([&] { return history.Samples().size() >= shown; },
                             kStartMs + static_cast<int>(shown) * kPollsMs),
             sim.Output().c_str());
    for (std::size_t i = 0; i < std::size(recorded); ++i) {
        const StatusSample& sample = history.Samples()[i];
        QCOMPARE(sample.power, recorded[i].supplyVolts);
        QCOMPARE(sample.ambient, recorded[i].ambientCelsius);
        QCOMPARE(sample.bottle, recorded[i].bottleCelsius);
        QCOMPARE(sample.error, recorded[i].error);
        QCOMPARE(sample.overflow, recorded[i].overflow);
        QCOMPARE(sample.activity, recorded[i].activity);
    }
    // Then the model's, every sonar off after the resync.
    QCOMPARE(history.Samples()[std::size(recorded)].power, 24);
    QVERIFY2(sim.Output().find("replay: the record's status reports have run out after 3") !=
                 std::string::npos,
             sim.Output().c_str());
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::SimConsoleTest)
#include "sim_console_test.moc"
