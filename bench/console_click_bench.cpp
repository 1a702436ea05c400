// SPDX-License-Identifier: GPL-3.0-or-later
// The console's latency to the wire, driven through its real window: a
// CTidewellDlg on the current platform talks to a recording peer on
// 127.0.0.1:1700, and every figure is taken as the peer sees it.
//   resync  first to 27th frame after the link comes up, against a sender
//           that paces 27 frames 10 ms apart;
//   click   a mouse click on "Recording On" to the record command's arrival,
//           against a check box whose click handler calls send() itself;
//           and the same clicks while the console records its session, against
//           the console not recording;
//   idle    the process's CPU while the console sits connected, recording its
//           session against not recording.
// Prints one line per repetition: "<figure> <console> <reference>", in ms or %.
// Usage: console_click_bench [rounds clicks-per-round resyncs idle-ms]
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "bench_table.h"
#include "console/dialog/tidewell_dlg.h"
#include "protocol/command_builders.h"
#include "support/fake_topside.h"
#include "support/loopback.h"

namespace {

using namespace tidewell;
using namespace tidewell::bench;
using test::ConnectToLoopback;
using test::FakeTopside;
using Clock = std::chrono::steady_clock;

// A topside program as the console meets it: one connection at a time, each
// status request answered so that the watchdog keeps the connection.
FakeTopside::Options PeerOn(std::uint16_t port) {
    return {.port = port, .answerStatus = true, .replaceOld = true};
}

constexpr int kResyncFrames = 27;
// Bounds on every wait: far beyond any figure measured, short enough to end a stuck run.
constexpr int kArrivalLimitMs = 3000;
constexpr int kReconnectLimitMs = 10000;
// Each click comes 11 to 30 ms after the previous frame arrived: later than
// the 10 ms the wire keeps between two sends, as an operator's clicks do, so
// what is measured is the wait for the link, not the spacing; and at random
// moments of any clock the link may keep.
constexpr int kMinGapMs = 11;
constexpr int kMaxGapMs = 30;

double Ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

bool SendAll(int fd, const FrameBytes& frame) {
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

// First to 27th frame of connection `connection`, once all have arrived.
double ResyncSpan(const FakeTopside& peer, int connection) {
    std::vector<Clock::time_point> times;
    const bool arrived = QTest::qWaitFor(
        [&] {
            times.clear();
            for (const test::ReceivedFrame& frame : peer.Frames()) {
                if (frame.connection == connection) times.push_back(frame.seen);
            }
            return times.size() >= kResyncFrames;
        },
        kReconnectLimitMs);
    return arrived ? Ms(times[kResyncFrames - 1] - times.front()) : NAN;
}

// 27 frames 10 ms apart on a fresh connection, as the pacing of the wire asks.
double PacedResync(FakeTopside& peer) {
    const int connection = peer.Accepted() + 1;
    const int fd = ConnectToLoopback(peer.Port());
    if (fd < 0) return NAN;
    const FrameBytes frame = BuildRecordCommand(false);
    for (int i = 0; i < kResyncFrames; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SendAll(fd, frame);
    }
    const double span = ResyncSpan(peer, connection);
    ::close(fd);
    return span;
}

// One click on the box; milliseconds until the peer has the record command.
double ClickToWire(QCheckBox* box, const FakeTopside& peer) {
    // A box that a lost link disabled would swallow the click.
    if (!QTest::qWaitFor([&] { return box->isEnabled(); }, kReconnectLimitMs)) return NAN;
    const std::size_t before = peer.Count(kRecordType);
    const Clock::time_point clicked = Clock::now();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    if (!QTest::qWaitFor([&] { return peer.Count(kRecordType) > before; }, kArrivalLimitMs)) {
        return NAN;
    }
    return Ms(peer.LastOf(kRecordType) - clicked);
}

// Starts or stops the console's session record; false if it could not start.
bool Record(CTidewellDlg& console, const QTemporaryDir& folder, bool on) {
    if (!on) {
        console.State().StopSessionRecord();
        return true;
    }
    const std::string path = folder.filePath(QStringLiteral("session.pcapng")).toStdString();
    console.State().StartSessionRecord(path, true);
    // The writer makes the file: recording once it is there, or not at all.
    const ConsoleState& state = console.State();
    const bool settled = QTest::qWaitFor(
        [&] {
            return state.GetSessionRecord().Recorder().BytesWritten() > 0 ||
                   !state.GetSessionRecord().Recording();
        },
        kArrivalLimitMs);
    const bool recording = settled && state.GetSessionRecord().Recording();
    if (!recording) std::fprintf(stderr, "cannot record into %s\n", path.c_str());
    return recording;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU, in percent of one core, while the event loop runs for `ms`.
double IdleCpu(int ms) {
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    QTest::qWait(ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (ProcessCpuSeconds() - cpuBefore) / seconds * 100;
}

std::vector<double> ClickRound(QCheckBox* box, const FakeTopside& peer, int clicks,
                               std::mt19937& random) {
    std::uniform_int_distribution<int> gap(kMinGapMs, kMaxGapMs);
    std::vector<double> latencies;
    for (int i = 0; i < clicks; ++i) {
        const double ms = ClickToWire(box, peer);
        if (!std::isnan(ms)) latencies.push_back(ms);
        QTest::qWait(gap(random));
    }
    return latencies;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 200;
    const int resyncs = argc > 3 ? std::atoi(argv[3]) : 5;
    const int idleMs = argc > 4 ? std::atoi(argv[4]) : 4400;
    const QTemporaryDir folder;

    FakeTopside consolePeer(PeerOn(1700));
    FakeTopside referencePeer(PeerOn(0));
    FakeTopside pacedPeer(PeerOn(0));
    if (!consolePeer.Listening() || !referencePeer.Listening() || !pacedPeer.Listening()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:1700\n");
        return 1;
    }

    CTidewellDlg console;
    console.show();
    if (std::isnan(ResyncSpan(consolePeer, 1))) {
        std::fprintf(stderr, "the console did not resync with the peer\n");
        return 1;
    }

    // The reference: a check box whose click sends the same command at once.
    const int referenceSocket = ConnectToLoopback(referencePeer.Port());
    QDialog referenceDialog;
    QCheckBox referenceBox(QStringLiteral("Recording On"), &referenceDialog);
    QObject::connect(&referenceBox, &QCheckBox::clicked,
                     [&](bool checked) { SendAll(referenceSocket, BuildRecordCommand(checked)); });
    referenceDialog.show();

    for (int i = 0; i < resyncs; ++i) {
        const int next = consolePeer.Accepted() + 1;
        consolePeer.CloseNewest();
        const double console = ResyncSpan(consolePeer, next);
        std::printf("resync %.3f %.3f\n", console, PacedResync(pacedPeer));
        std::fflush(stdout);
    }
    // The controls come back with the last resync.
    if (!QTest::qWaitFor([&] { return console.ControlsEnabled(); }, kReconnectLimitMs)) {
        std::fprintf(stderr, "the console's controls stayed disabled\n");
        return 1;
    }

    auto* box = console.findChild<QCheckBox*>(QStringLiteral("1001"));
    std::mt19937 random(1700);
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so that neither always meets the warmer machine.
        std::vector<double> ours, theirs, recording;
        const int connections = consolePeer.Accepted();
        const auto recorded = [&] {
            if (!Record(console, folder, true)) return std::vector<double>();
            std::vector<double> latencies = ClickRound(box, consolePeer, clicks, random);
            Record(console, folder, false);
            return latencies;
        };
        if (round % 2 == 0) {
            ours = ClickRound(box, consolePeer, clicks, random);
            recording = recorded();
            theirs = ClickRound(&referenceBox, referencePeer, clicks, random);
        } else {
            theirs = ClickRound(&referenceBox, referencePeer, clicks, random);
            recording = recorded();
            ours = ClickRound(box, consolePeer, clicks, random);
        }
        std::printf("click-p50 %.3f %.3f\n", Percentile(ours, 50), Percentile(theirs, 50));
        std::printf("click-p99 %.3f %.3f\n", Percentile(ours, 99), Percentile(theirs, 99));
        std::printf("click-recording-p99 %.3f %.3f\n", Percentile(recording, 99),
                    Percentile(ours, 99));
        std::printf("click-lost %d %d\n", clicks - static_cast<int>(ours.size()),
                    clicks - static_cast<int>(theirs.size()));
        // A reconnection in a round would put a resync's wait into its clicks.
        std::printf("click-reconnects %d 0\n", consolePeer.Accepted() - connections);
        std::fflush(stdout);
    }
    ::close(referenceSocket);
    referenceDialog.hide();

    // The console alone, connected and polling; recording or not, in turn.
    for (int round = 0; round < rounds; ++round) {
        const bool recordingFirst = round % 2 == 1;
        double cpu[2] = {NAN, NAN};  // recording, not recording
        for (const bool on : {recordingFirst, !recordingFirst}) {
            if (!Record(console, folder, on)) break;
            cpu[on ? 0 : 1] = IdleCpu(idleMs);
        }
        Record(console, folder, false);
        std::printf("idle-recording-cpu %.3f %.3f\n", cpu[0], cpu[1]);
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
