// SPDX-License-Identifier: GPL-3.0-or-later
#include "matrix_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "matrix_bounds.h"
#include "support/proc_probe.h"

namespace tidewell::test {

namespace {

// The simulator ends at once on SIGTERM; this only bounds the wait.
constexpr Millis kSimStopLimit{5000};

// Takes the raw status of wait, not an exit code: a normal end with code 3 gives "3", a death by
// signal 9 gives "signal 9".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// WIFEXITED has to be asked first: a process killed by a signal has no exit code, and WEXITSTATUS
// alone could read as 0 for it.
bool EndedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Cuts by position and does not check that a stamp is there. A line of 14 characters or fewer has
// no text and gives an empty string, which matches none of the prefixes below.
std::string Body(const std::string& line) {
    // The stamp is 12 characters and two blanks.
    return line.size() > 14 ? line.substr(14) : std::string();
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a phase is added.
const char* PhaseName(ClosePhase phase) {
    switch (phase) {
        case ClosePhase::Connected:
            return "connected";
        case ClosePhase::JustConnected:
            return "just connected";
        case ClosePhase::ReconnectPause:
            return "reconnect pause";
        case ClosePhase::StalledFrame:
            return "stalled frame";
        case ClosePhase::Connecting:
            return "hanging connect";
        case ClosePhase::Cycling:
            return "cycling";
    }
    return "?";
}

// rfind with position 0 tries only the start of the text. The blank after the 0 keeps a longer
// subsystem number that starts with 0 from matching.
bool IsResyncEndLine(const std::string& line) {
    return Body(line).rfind("rx  startup  subsystem 0 ", 0) == 0;
}

// The predicate owns its prefix, so it outlives the argument. The colon closes the name: "refuse"
// does not match a fault whose name merely begins that way.
std::function<bool(const std::string&)> IsFaultLine(const std::string& fault) {
    return [prefix = "fault " + fault + ":"](const std::string& line) {
        return Body(line).rfind(prefix, 0) == 0;
    };
}

// Rounds toward zero, so 1999.9 ms counts as 1999. The result is negative when `to` is before
// `from`.
std::int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<Millis>(to - from).count();
}

void MatrixRun::SetUp() {
    // The previous row's simulator is reaped; anything still listening is
    // someone else's, and the console would talk to it.
    ASSERT_TRUE(
        WaitUntil([] { return !Listening(kTopsidePort); }, kStartWaitMs, kConditionPollStep))
        << "another program listens on 127.0.0.1:" << kTopsidePort;
}

// GoogleTest calls this after a failed test or SetUp as well, so a failed row still reaches the
// table, with whatever figures it had by then.
void MatrixRun::TearDown() {
    console.Kill();
    sim.Kill();
    if (HasFailure()) {
        std::cout << "---- topside-sim said:\n"
                  << sim.Text() << "---- tidewell said:\n"
                  << console.Text() << "----\n";
        // Keeps what the test had noted so far: "link dropped" becomes "FAILED: link dropped".
        figures.outcome = "FAILED" + (figures.outcome.empty() ? "" : ": " + figures.outcome);
    }
    RecordRow(figures);
}

// A failed ASSERT leaves only this function, not the test that called it; the same goes for the
// other helpers here that use ASSERT.
void MatrixRun::StartSim(const std::vector<std::string>& args) {
    ASSERT_TRUE(sim.Start(TOPSIDE_SIM_PATH, args)) << "cannot start " << TOPSIDE_SIM_PATH;
    const auto ready = sim.WaitForLine(
        [](const std::string& line) {
            // With the refuse fault the first sign of life is the fault's own line, so either line
            // ends the wait.
            return IsListeningLine(line) || IsFaultLine("refuse")(line);
        },
        Millis(kStartWaitMs));
    ASSERT_TRUE(ready) << "the simulator did not start listening";
}

// The offscreen platform lets Qt run without a display.
void MatrixRun::StartConsole() {
    ASSERT_TRUE(console.Start(TIDEWELL_PATH, {}, {"QT_QPA_PLATFORM=offscreen"}))
        << "cannot start " << TIDEWELL_PATH;
}

std::optional<std::size_t> MatrixRun::WaitNth(const std::function<bool(const std::string&)>& match,
                                              int n, std::int64_t timeoutMs) const {
    const Clock::time_point deadline = Clock::now() + Millis(timeoutMs);
    std::optional<std::size_t> found;
    for (int i = 0; i < n; ++i) {
        const std::int64_t left = std::max<std::int64_t>(0, MsBetween(Clock::now(), deadline));
        found = sim.WaitForLine(match, Millis(left), found ? *found + 1 : 0);
        if (!found) return std::nullopt;
    }
    return found;
}

void MatrixRun::Close(int signal, ClosePhase phase, bool connectionOpen) {
    figures.closePhase = PhaseName(phase);
    // Sampled before the signal, while the process still has its descriptors open.
    if (const auto fds = OpenDescriptors(console.Pid())) {
        figures.descriptors = std::to_string(*fds);
    }
    // Counted before the signal goes out. Counted after it, a quick disconnect line could already
    // lie before the index, and the search below would miss it.
    simLinesAtSignal = sim.LineCount();
    signalAt = Clock::now();
    ASSERT_TRUE(console.Signal(signal));
    const std::optional<int> status = console.WaitExit(Millis(kCloseGiveUpMs));
    const std::int64_t closeMs = MsBetween(signalAt, Clock::now());
    // A hang returns here with closeMs left empty, so the table shows "-" for it; TearDown then
    // kills the process.
    if (!status) {
        figures.exit = "hung";
        FAIL() << "the console did not end within " << kCloseGiveUpMs << " ms of "
               << strsignal(signal) << " (" << PhaseName(phase) << ")";
    }
    figures.closeMs = closeMs;
    figures.exit = DescribeStatus(*status);
    EXPECT_TRUE(EndedCleanly(*status))
        << "the console ended with " << figures.exit << " after " << strsignal(signal);
    EXPECT_LE(closeMs, kCloseMaxMs) << "closing during " << PhaseName(phase) << " took too long";

    if (!connectionOpen) return;
    // Waits far longer than the bound checked below, so a late shutdown is reported with its
    // measured time and not just as missing.
    const auto shut = sim.WaitForLine(IsDisconnectedLine, Millis(kCloseGiveUpMs), simLinesAtSignal);
    ASSERT_TRUE(shut) << "the simulator never saw the console's connection end";
    // Uses the moment the line was seen here, which is on the same clock as signalAt; the stamp
    // inside the line is the simulator's time of day.
    figures.socketShutMs = MsBetween(signalAt, sim.Lines()[*shut].seen);
    EXPECT_LE(*figures.socketShutMs, kSocketShutMaxMs)
        << "the socket was not shut down before the pause of the close";
}

void MatrixRun::StopSim() {
    ASSERT_TRUE(sim.Signal(SIGTERM));
    const std::optional<int> status = sim.WaitExit(kSimStopLimit);
    ASSERT_TRUE(status) << "the simulator did not stop";
    EXPECT_TRUE(EndedCleanly(*status)) << "the simulator ended with " << DescribeStatus(*status);
    // The account is read only after the exit. A line that reports lines not shown means events
    // may be absent, and counts or gaps taken from it would not hold.
    for (const SimEvent& event : Account()) {
        EXPECT_NE(event.kind, SimEventKind::LinesMissed) << "the account has holes: " << event.text;
    }
}

// Needs Close to have run: until then simLinesAtSignal is 0 and every connection of the run would
// count.
void MatrixRun::ExpectNoConnectAfterClose() const {
    const std::vector<OutputLine> lines = sim.Lines();
    for (std::size_t i = simLinesAtSignal; i < lines.size(); ++i) {
        EXPECT_FALSE(IsConnectedLine(lines[i].text))
            << "the console connected again while closing: " << lines[i].text;
    }
}

// Accepts 1900 to 2500 ms, both ends included. An empty list passes and leaves longestGapMs unset,
// so a test that needs gaps has to check their number itself.
void MatrixRun::CheckCadence(const std::vector<std::int64_t>& gaps) {
    figures.gaps = static_cast<int>(gaps.size());
    if (!gaps.empty()) figures.longestGapMs = *std::max_element(gaps.begin(), gaps.end());
    for (std::int64_t gap : gaps) {
        EXPECT_NEAR(gap, kStatusPeriodMs, kCadenceToleranceMs)
            << "a status request came off its 2.2 s beat: the GUI thread was held up";
    }
}

// The minimum count keeps a run with no reconnection from passing merely because the loop has
// nothing to check.
void MatrixRun::CheckReconnects(const std::vector<Connection>& connections, std::size_t atLeast) {
    figures.reconnectMs = ReconnectDelays(connections);
    EXPECT_GE(figures.reconnectMs.size(), atLeast);
    for (std::int64_t delay : figures.reconnectMs) {
        EXPECT_GE(delay, kReconnectMinMs) << "reconnected without the 1000 ms pause";
        EXPECT_LE(delay, kReconnectMaxMs) << "reconnected too late";
    }
}

}  // namespace tidewell::test
