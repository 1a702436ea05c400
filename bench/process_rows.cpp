// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "process_stats.h"
#include "protocol/sonar_message.h"
#include "support/fake_topside.h"
#include "support/proc_probe.h"
#include "support/watched_process.h"

namespace tidewell::bench {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::FakeTopside;
using test::WatchedProcess;

// Applies to each wait separately: the simulator's listening, a program's connecting, and each
// start's accept.
constexpr milliseconds kReadyLimit{10000};
constexpr milliseconds kPollStep{5};
// Covers the whole click_bench run, from its start to its "done" line, not a single round.
constexpr milliseconds kClickBenchLimit{600000};
const std::vector<std::string> kOffscreen = {"QT_QPA_PLATFORM=offscreen"};

struct Program {
    std::string path;
    std::vector<std::string> args;
};

// A figure stays NAN unless the whole measurement went through; Idle fills in all four or none.
struct IdleFigures {
    double cpuPercent = NAN;
    double sleepsPerSecond = NAN;      // the whole process
    double ownThreadsPerSecond = NAN;  // the threads it started itself (the link's worker)
    double peakRssMb = NAN;
};

// Tests the condition before the clock, so it is checked at least once even with a limit of zero.
// The wait can overrun the limit by about one poll step and the time the condition itself takes.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

// Starts a simulator of its own for each program, waits for the connection, lets things settle,
// then takes two snapshots of the process a window apart and works out rates from their
// difference. Any failure on the way returns the figures as NAN.
IdleFigures Idle(const Programs& programs, const Program& program, const Timing& timing) {
    IdleFigures figures;
    WatchedProcess sim;
    // The simulator must be listening before the program starts, or the program's first attempt to
    // connect would fail and its retries would be measured as idling.
    if (!sim.Start(programs.topsideSim, {}) ||
        !WaitUntil([] { return test::Listening(kTopsidePort); }, kReadyLimit)) {
        std::fprintf(stderr, "topside-sim did not start listening\n");
        return figures;
    }
    WatchedProcess process;
    // Only the presence of a value matters here: it shows that the connection exists on the
    // simulator's side. The unread count itself is not used.
    if (!process.Start(program.path, program.args, kOffscreen) ||
        !WaitUntil([] { return test::UnreadOnServerSide(kTopsidePort).has_value(); },
                   kReadyLimit)) {
        std::fprintf(stderr, "%s did not connect to topside-sim\n", program.path.c_str());
        return figures;
    }
    // Keeps the work of starting up and connecting out of the window.
    std::this_thread::sleep_for(timing.idleSettle);
    const auto before = Snapshot(process.Pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(timing.idleWindow);
    const auto after = Snapshot(process.Pid());
    // Divides by the time that really passed, since sleep_for may sleep longer than asked.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read while the process still runs. Unlike the rates, the peak covers its whole life,
    // start-up included.
    const auto peak = PeakRssKb(process.Pid());
    if (!before || !after || !peak) return figures;

    // Percent of one core: 50,000,000 ns of CPU time over 10 s is 0.05 s / 10 s, or 0.5 %.
    figures.cpuPercent = static_cast<double>(after->cpuNs - before->cpuNs) / 1e9 / seconds * 100;
    std::uint64_t sleeps = 0, ownSleeps = 0;
    for (const auto& [thread, count] : after->sleepsByThread) {
        const auto was = before->sleepsByThread.find(thread);
        // A thread missing from the first snapshot began within the window, so its whole count is
        // growth; one seen at 40 and then at 140 grew by 100. Threads that ended before the second
        // snapshot are not counted.
        const std::uint64_t grew = count - (was == before->sleepsByThread.end() ? 0 : was->second);
        sleeps += grew;
        if (after->ownThreads.count(thread) > 0) ownSleeps += grew;
    }
    figures.sleepsPerSecond = static_cast<double>(sleeps) / seconds;
    figures.ownThreadsPerSecond = static_cast<double>(ownSleeps) / seconds;
    figures.peakRssMb = static_cast<double>(*peak) / 1024;
    return figures;
}

// Milliseconds from the spawn to the peer's accept of the program's connection.
double StartUp(const Program& program, FakeTopside& peer) {
    // The peer serves many starts and its count runs on, so this start is the next accept: with 3
    // accepted before, it waits for the 4th.
    const int before = peer.Accepted();
    WatchedProcess process;
    // Taken before Start, so that the cost of spawning the process is included.
    const Clock::time_point spawned = Clock::now();
    if (!process.Start(program.path, program.args, kOffscreen) ||
        !peer.WaitAccepted(before + 1, static_cast<int>(kReadyLimit.count()))) {
        return NAN;
    }
    // Uses the time the peer noted for the accept, so a late wake-up of this waiting thread does
    // not count as start-up.
    return std::chrono::duration<double, std::milli>(peer.AcceptTime(before + 1) - spawned).count();
}

}  // namespace

// Each repetition measures the four programs once, one after another, and the console's single
// result is set against three references.
std::vector<Row> MeasureIdle(const Programs& programs, const Timing& timing) {
    // The positions matter: the rows below pick 0 for the console, 1 for "loop", 2 for "empty" and
    // 3 for "window". A program added or moved here needs those indices changed too.
    const std::vector<Program> order = {
        {programs.tidewell, {}},
        {programs.referenceDialog, {"loop"}},
        {programs.referenceDialog, {"empty"}},
        {programs.referenceDialog, {"window"}},
    };
    Row cpuLoop{"idle CPU, connected to topside-sim",
                "QDialog + 200 ms timer + thread waking every 10 ms",
                "%",
                {Goal::RatioAtMost, 0.5},
                {},
                {}};
    Row cpuEmpty{"idle CPU, connected to topside-sim", "empty QDialog", "%", {}, {}, {}};
    Row wakeThread{
        "idle wake-ups of the link's worker thread", "the 10 ms thread", "/s", {}, {}, {}};
    Row wakeAll{
        "idle wake-ups, whole process", "QDialog + 200 ms timer + 10 ms thread", "/s", {}, {}, {}};
    Row rssWindow{"peak RSS (VmHWM), offscreen",
                  "the console's window without the link",
                  "MB",
                  {Goal::RatioAtMost, 1.2},
                  {},
                  {}};
    Row rssEmpty{"peak RSS (VmHWM), offscreen", "empty QDialog", "MB", {}, {}, {}};
    for (int repetition = 0; repetition < timing.repetitions; ++repetition) {
        // A different program goes first each time, so none always meets the same machine.
        std::vector<IdleFigures> figures(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Turns the order by one each repetition: 0 1 2 3, then 1 2 3 0. Results are stored by
            // program, not by turn, so the rows need not know the order.
            const std::size_t i = (k + repetition) % order.size();
            figures[i] = Idle(programs, order[i], timing);
        }
        const IdleFigures& ours = figures[0];
        cpuLoop.Add(ours.cpuPercent, figures[1].cpuPercent);
        cpuEmpty.Add(ours.cpuPercent, figures[2].cpuPercent);
        wakeThread.Add(ours.ownThreadsPerSecond, figures[1].ownThreadsPerSecond);
        wakeAll.Add(ours.sleepsPerSecond, figures[1].sleepsPerSecond);
        rssWindow.Add(ours.peakRssMb, figures[3].peakRssMb);
        rssEmpty.Add(ours.peakRssMb, figures[2].peakRssMb);
    }
    return {cpuLoop, cpuEmpty, wakeThread, wakeAll, rssWindow, rssEmpty};
}

// One peer stays up for all the starts, and the two programs are started in turn, swapping who
// goes first. If the port cannot be had, the row comes back without samples.
std::vector<Row> MeasureStartUp(const Programs& programs, const Timing& timing) {
    Row row{"start-up, exec to first connect",
            "empty QDialog, exec to a connect after its show",
            "ms",
            {},
            {},
            {}};
    // Listens on the same fixed port as topside-sim does in Idle, so the two cannot be up
    // together.
    FakeTopside peer({.port = kTopsidePort, .answerStatus = true, .replaceOld = true});
    if (!peer.Listening()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", kTopsidePort);
        return {row};
    }
    const Program tidewell{programs.tidewell, {}};
    const Program empty{programs.referenceDialog, {"empty"}};
    // One unmeasured start of each brings their files into the page cache.
    StartUp(tidewell, peer);
    StartUp(empty, peer);
    for (int i = 0; i < timing.startUps; ++i) {
        if (i % 2 == 0) {
            // Held in a variable so that the console surely starts first; C++ does not fix the
            // order in which two arguments of one call are evaluated.
            const double ours = StartUp(tidewell, peer);
            row.Add(ours, StartUp(empty, peer));
        } else {
            const double theirs = StartUp(empty, peer);
            row.Add(StartUp(tidewell, peer), theirs);
        }
    }
    return {row};
}

// All the clicking happens in one click_bench process, which prints its figures as "<figure>
// <ours> <theirs>"; this function only sorts those lines into rows.
std::vector<Row> MeasureClicks(const Programs& programs, const Timing& timing) {
    Row p50{"click on \"Recording On\" to the frame at the peer, p50",
            "check box whose click calls send()",
            "ms",
            {},
            {},
            {}};
    Row p99{"click on \"Recording On\" to the frame at the peer, p99",
            "check box whose click calls send()",
            "ms",
            {Goal::RatioAtMost, 2},
            {},
            {}};
    Row resync{
        "resync, first to 27th frame at the peer", "27 frames sent 10 ms apart", "ms", {}, {}, {}};
    Row recordingP99{"click to the frame at the peer, p99, recording the session",
                     "the same console, not recording",
                     "ms",
                     {Goal::RatioAtMost, 1.1},
                     {},
                     {}};
    Row recordingIdle{"idle CPU of the console's process, recording the session",
                      "the same console, not recording",
                      "%",
                      {Goal::RatioAtMost, 1.1},
                      {},
                      {}};
    WatchedProcess bench;
    const bool started =
        bench.Start(programs.clickBench,
                    {std::to_string(timing.clickRounds), std::to_string(timing.clicksPerRound),
                     std::to_string(timing.resyncs), std::to_string(timing.idleWindow.count())},
                    kOffscreen);
    // "done" comes last, so every line before it has been read.
    const bool done =
        started &&
        bench.WaitForLine([](const std::string& line) { return line == "done"; }, kClickBenchLimit);
    // After a failure or a timeout the whole output goes to stderr, but the lines that did arrive
    // are still used below.
    if (!done) std::fprintf(stderr, "%s", bench.Text().c_str());
    // Points at the local rows themselves, so samples added through the map are in the rows
    // returned at the end. A figure that comes on several lines adds one sample for each.
    const std::map<std::string, Row*> rows = {{"click-p50", &p50},
                                              {"click-p99", &p99},
                                              {"resync", &resync},
                                              {"click-recording-p99", &recordingP99},
                                              {"idle-recording-cpu", &recordingIdle}};
    for (const test::OutputLine& line : bench.Lines()) {
        std::istringstream fields(line.text);
        std::string figure;
        double ours = NAN, theirs = NAN;
        // Skips lines without two numbers after the name, "done" among them.
        if (!(fields >> figure >> ours >> theirs)) continue;
        if (const auto row = rows.find(figure); row != rows.end()) {
            // Lost clicks and reconnects have no row: they are only reported on stderr, as a
            // warning that the latencies were taken under trouble.
            row->second->Add(ours, theirs);
        } else if (figure == "click-lost" && (ours > 0 || theirs > 0)) {
            std::fprintf(stderr,
                         "clicks that never reached the peer: %g of the console's, "
                         "%g of the reference's\n",
                         ours, theirs);
        } else if (figure == "click-reconnects" && ours > 0) {
            std::fprintf(stderr, "the console reconnected %g times while it was clicked\n", ours);
        }
    }
    return {p50, p99, resync, recordingP99, recordingIdle};
}

}  // namespace tidewell::bench
