// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator with the real console on 127.0.0.1:1700: a scenario as the
// operator sees it in the window, two consoles that do not fight, and a
// recorded session shown again. The scenario and the one-console rule run on
// the simulator's clock in this process, which the test moves on; only the
// consoles' own polls, watchdog and reconnects take real time.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>
#include <chrono>
#include <string>

#include "console/dialog/tidewell_dlg.h"
#include "console/history/console_history.h"
#include "protocol/command_builders.h"
#include "protocol/status_report.h"
#include "record/session_recorder.h"
#include "sim_on_test_clock.h"
#include "support/child_process.h"

namespace tidewell::test {
namespace {

constexpr int kStartMs = 10000;
// A poll is due every 2.2 s; a bound of several for anything a poll brings.
constexpr int kPollsMs = 15000;
// A console turned away tries again after 1 s; a bound of several tries.
constexpr int kRetryMs = 5000;

int Count(const std::string& text, const std::string& what, std::size_t from = 0) {
    int count = 0;
    for (std::size_t at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

bool StartSim(ChildProcess& sim, const std::vector<std::string>& args) {
    if (!sim.Start(TOPSIDE_SIM_PATH, args)) return false;
    return sim.WaitForOutput("listening on 127.0.0.1:1700", std::chrono::milliseconds(kStartMs));
}

using simtest::SimOnTestClock;
using Millis = std::chrono::milliseconds;

bool InLog(const SimOnTestClock& sim, const std::string& text, std::size_t from = 0) {
    return sim.Log().find(text, from) != std::string::npos;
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
    SimOnTestClock sim({"--scenario", TIDEWELL_SCENARIO_EXAMPLES "/quick-tour.scenario"});
    QVERIFY2(sim.Port() == 1700, sim.Log().c_str());
    CTidewellDlg dialog;
    const auto* box = dialog.findChild<QPlainTextEdit*>("1032");
    QVERIFY(box != nullptr);

    // The timeline starts at the console's first status request, at 0 ms.
    QVERIFY2(QTest::qWaitFor([&] { return InLog(sim, "events and 0 rules, from now on"); },
                             kStartMs + kPollsMs),
             sim.Log().c_str());
    sim.MoveTo(Millis(3000));
    const std::string event = "scenario 3 s: supply 19";
    QVERIFY2(sim.WaitForLog(event), sim.Log().c_str());
    const std::size_t eventAt = sim.Log().find(event);
    // The first report after the event carries it, and the box shows it
    // before the poll after that one.
    QVERIFY2(
        QTest::qWaitFor([&] { return box->toPlainText().contains("Power (V): 19\t"); }, kPollsMs),
        qPrintable(box->toPlainText()));
    const std::string output = sim.Log();
    QVERIFY2(Count(output, "rx  status request", eventAt) <= 2, output.c_str());
    const std::size_t firstReport = output.find("tx  status report", eventAt);
    QVERIFY(firstReport != std::string::npos);
    const std::string carried = "tx  status report  power 19 V  ";
    QVERIFY2(output.compare(firstReport, carried.size(), carried) == 0, output.c_str());

    // Six seconds of silence: the watchdog drops the link, the console
    // connects again and is served once the silence is over.
    sim.MoveTo(Millis(10000));
    QVERIFY2(sim.WaitForLog("scenario 10 s: silence 6"), sim.Log().c_str());
    QVERIFY2(QTest::qWaitFor([&] { return !dialog.ControlsEnabled(); }, kPollsMs),
             sim.Log().c_str());
    sim.MoveTo(Millis(16000));
    QVERIFY2(sim.WaitForLog("scenario: fault silence over"), sim.Log().c_str());
    QVERIFY2(QTest::qWaitFor([&] { return dialog.ControlsEnabled(); }, kPollsMs),
             sim.Log().c_str());
    const std::string after = sim.Log();
    QVERIFY2(after.find("the console closed the connection") != std::string::npos, after.c_str());
    QVERIFY2(after.find("connected  connection 2 from 127.0.0.1:") != std::string::npos,
             after.c_str());
}

void SimConsoleTest::secondConsoleWaitsUntilTheFirstFallsSilent() {
    SimOnTestClock sim({"--port", "1700"});
    QVERIFY2(sim.Port() == 1700, sim.Log().c_str());
    ChildProcess first;
    QVERIFY(first.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY2(QTest::qWaitFor([&] { return InLog(sim, "rx  status request"); }, kStartMs + kPollsMs),
             sim.Log().c_str());

    ChildProcess second;
    QVERIFY(second.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}));
    QVERIFY2(QTest::qWaitFor([&] { return InLog(sim, "busy: serving 127.0.0.1:"); }, kPollsMs),
             sim.Log().c_str());
    // Refused, the second keeps trying; the first keeps its polls meanwhile.
    const std::size_t busyAt = sim.Log().find("busy: serving");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const std::string log = sim.Log();
                     return Count(log, "rx  status request", busyAt) >= 2 &&
                            Count(log, "busy: serving", busyAt) >= 2;
                 },
                 kPollsMs),
             sim.Log().c_str());
    QVERIFY2(!InLog(sim, "connected  connection 2"), sim.Log().c_str());

    // Stopped, the first falls silent; once the simulator's clock is more
    // than 5 s past its last poll, the second takes over at its next try. A
    // poll sent just before the stop may be read after the clock moved on,
    // and so needs one more step.
    QVERIFY(first.Signal(SIGSTOP));
    bool taken = false;
    for (int step = 0; step < 3 && !taken; ++step) {
        sim.Advance(Millis(5001));
        taken = QTest::qWaitFor([&] { return InLog(sim, "connected  connection 2"); }, kRetryMs);
    }
    first.Signal(SIGCONT);
    const std::string output = sim.Log();
    QVERIFY2(taken, output.c_str());
    QVERIFY2(output.find(": silent for more than 5000 ms, replaced by connection 2") !=
                 std::string::npos,
             output.c_str());
}

void SimConsoleTest::replayedRecordShowsItsReportsInOrder() {
    char dir[] = "/tmp/tidewell-replay-XXXXXX";
    QVERIFY(mkdtemp(dir) != nullptr);
    const std::string path = std::string(dir) + "/session.pcapng";
    // Three polls of a session whose supply sagged step by step, recorded by
    // the console as it records every session.
    const StatusReport recorded[] = {
        {0, 0, 1000, 25, 17, 23},
        {0, 4, 1040, 26, 17, 21},
        {9, 4, 1080, 27, 18, 19},
    };
    {
        record::SessionRecorder recorder;
        QCOMPARE(recorder.Start(path, false), std::string());
        std::int64_t at = 1765843200LL * 1000000;
        for (const StatusReport& sample : recorded) {
            recorder.RecordFrame(record::Direction::ToTopside, at, BuildStatusRequest());
            recorder.RecordFrame(record::Direction::FromTopside, at + 5000,
                                 BuildStatusReport(sample));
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
        QVERIFY2(history.Samples()[i].report == recorded[i], std::to_string(i).c_str());
    }
    // Then the model's, every sonar off after the resync.
    QCOMPARE(history.Samples()[std::size(recorded)].report.powerV, 24);
    QVERIFY2(sim.Output().find("replay: the record's status reports have run out after 3") !=
                 std::string::npos,
             sim.Output().c_str());
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::SimConsoleTest)
#include "sim_console_test.moc"
