// SPDX-License-Identifier: GPL-3.0-or-later
// The fault matrix: the real tidewell (offscreen) against topside-sim under each
// of the simulator's faults, judged from outside only: from the simulator's
// account of what it received, from /proc, and from how the console ends when
// it is closed by a signal. One row per fault; then a hundred reconnections
// to see that no descriptor is left behind by any of them.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "matrix_bounds.h"
#include "matrix_run.h"
#include "protocol/command_builders.h"
#include "support/proc_probe.h"

namespace tidewell::test {
namespace {

// What the console must make of the fault.
enum class Expect {
    Accepted,             // the frames are taken: one connection, requests on the beat
    Rejected,             // the link is dropped at once and made again after the pause
    StalledThenRejected,  // dropped when the half frame has waited 2000 ms
    SilenceDropped,       // the watchdog drops the silent link
    Flood,                // reads never crowd out the requests
    StopReading,          // the console goes on sending into a peer that does not read
    Refused,              // retried until the listener is back
    HangConnect,          // a connect that never completes
    HangThenListen,       // connects hang for a while, then the listener is back
};

struct FaultRow {
    const char* fault;  // the simulator's name for it, and its parameter after a colon
    Expect expect;
    ClosePhase closeDuring;
    int closeSignal;  // Ctrl-C or SIGTERM: the same graceful close
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.fault;
}

// Connects hang this long: long enough that the hanging attempt's SYNs are far
// apart by the time the listener is back (the kernel's back-off sends them 1,
// 3, 7, 15 and 31 s after the first), so that a console waiting on the kernel
// alone would be seen to.
constexpr std::int64_t kHangMs = 17000;
constexpr char kHangThenListen[] = "hang-connect:17000";

// clang-format off
const FaultRow kRows[] = {
    {"split-header",    Expect::Accepted,            ClosePhase::Connected,      SIGTERM},
    {"split-payload",   Expect::Accepted,            ClosePhase::Connected,      SIGINT},
    {"stall-mid-frame", Expect::StalledThenRejected, ClosePhase::StalledFrame,   SIGTERM},
    {"bad-marker",      Expect::Rejected,            ClosePhase::ReconnectPause, SIGTERM},
    {"oversize",        Expect::Rejected,            ClosePhase::JustConnected,  SIGTERM},
    {"huge",            Expect::Rejected,            ClosePhase::JustConnected,  SIGINT},
    {"zero-size",       Expect::Accepted,            ClosePhase::Connected,      SIGTERM},
    {"max-size",        Expect::Accepted,            ClosePhase::Connected,      SIGTERM},
    {"garbage",         Expect::Rejected,            ClosePhase::ReconnectPause, SIGINT},
    {"close-mid-frame", Expect::Rejected,            ClosePhase::JustConnected,  SIGTERM},
    {"reset",           Expect::Rejected,            ClosePhase::ReconnectPause, SIGTERM},
    {"silence",         Expect::SilenceDropped,      ClosePhase::Connected,      SIGTERM},
    {"flood",           Expect::Flood,               ClosePhase::Connected,      SIGTERM},
    {"urgent",          Expect::Accepted,            ClosePhase::Connected,      SIGTERM},
    {"stop-reading",    Expect::StopReading,         ClosePhase::Connected,      SIGTERM},
    {"refuse",          Expect::Refused,             ClosePhase::Connected,      SIGTERM},
    {"hang-connect",    Expect::HangConnect,         ClosePhase::Connecting,     SIGTERM},
    {kHangThenListen,   Expect::HangThenListen,      ClosePhase::Connected,      SIGTERM},
};
// clang-format on

std::string RowName(const ::testing::TestParamInfo<FaultRow>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = info.param.fault; *c != '\0'; ++c) {
        if (*c == '-' || *c == ':') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

std::string Labelled(const char* label, const std::vector<std::int64_t>& values) {
    if (values.empty()) return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return std::string(label) + " " + std::to_string(*low) +
           (*low == *high ? "" : "-" + std::to_string(*high));
}

class FaultMatrix : public MatrixRun, public ::testing::WithParamInterface<FaultRow> {
  protected:
    void RunAccepted(const FaultRow& row);
    void RunRejected(const FaultRow& row);
    void RunStalled(const FaultRow& row);
    void RunSilence(const FaultRow& row);
    void RunStopReading(const FaultRow& row);
    void RunRefused(const FaultRow& row);
    void RunHangConnect(const FaultRow& row);
    void RunHangThenListen(const FaultRow& row);
};

// Split, zero-size, max-size and urgent frames, and a flood: the link stays up
// for four status requests, long enough for the watchdog to have dropped it
// had the reports not been taken, and every request comes on the beat.
void FaultMatrix::RunAccepted(const FaultRow& row) {
    ASSERT_TRUE(WaitNth(IsStatusRequestLine, kCadenceRequests, kEventWaitMs))
        << "the status requests did not keep coming";
    Close(row.closeSignal, row.closeDuring, true);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    ASSERT_EQ(connections.size(), 1u) << "the link was dropped";
    const Connection& link = connections.front();
    EXPECT_FALSE(link.faultsMs.empty()) << "the fault never acted on the link";
    EXPECT_GE(link.requestsMs.size(), static_cast<std::size_t>(kCadenceRequests));
    CheckCadence(RequestGaps(connections, kLeftoverRequestWindowMs));
    if (row.expect == Expect::Flood) {
        EXPECT_NE(link.endReason.find("flood reports"), std::string::npos) << link.endReason;
        figures.outcome = "kept up through the flood";
    } else {
        figures.outcome = "accepted, link kept";
    }
}

// A bad frame: the link goes as soon as the frame is read and comes back after
// the 1000 ms pause, twice over; then the console is closed.
void FaultMatrix::RunRejected(const FaultRow& row) {
    const auto third = WaitNth(IsConnectedLine, 3, 2 * kEventWaitMs);
    ASSERT_TRUE(third) << "the console did not reconnect twice";
    if (row.closeDuring == ClosePhase::ReconnectPause) {
        ASSERT_TRUE(sim.WaitForLine(IsDisconnectedLine, Millis(kEventWaitMs), *third + 1));
    }
    Close(row.closeSignal, row.closeDuring, row.closeDuring != ClosePhase::ReconnectPause);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    ASSERT_GE(connections.size(), 3u);
    std::vector<std::int64_t> detections;
    for (std::size_t i = 0; i < 2; ++i) {
        const Connection& dropped = connections[i];
        ASSERT_FALSE(dropped.faultsMs.empty()) << "connection " << i + 1 << " ended unprovoked";
        ASSERT_TRUE(dropped.disconnectedMs);
        detections.push_back(*dropped.disconnectedMs - dropped.faultsMs.front());
        EXPECT_LE(detections.back(), kDetectMaxMs) << "the bad frame was not dropped at once";
    }
    CheckReconnects(connections, 2);
    figures.keyFigure = Labelled("fault->drop", detections);
    figures.outcome = "rejected, reconnected";
}

// Half a frame and then nothing: the link waits 2000 ms for the rest, drops,
// and reconnects; the second time the console is closed inside the stall.
void FaultMatrix::RunStalled(const FaultRow& row) {
    const auto second = WaitNth(IsConnectedLine, 2, 2 * kEventWaitMs);
    ASSERT_TRUE(second) << "the stalled link was not given up";
    const auto stall = sim.WaitForLine(IsFaultLine(row.fault), Millis(kEventWaitMs), *second + 1);
    ASSERT_TRUE(stall) << "the second connection never stalled";
    // Not a synchronisation: it puts the close in the middle of the stall.
    std::this_thread::sleep_for(Millis(kIntoStallMs));
    Close(row.closeSignal, row.closeDuring, true);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    ASSERT_EQ(connections.size(), 2u);
    const Connection& first = connections[0];
    ASSERT_FALSE(first.faultsMs.empty());
    ASSERT_TRUE(first.disconnectedMs);
    const std::int64_t drop = *first.disconnectedMs - first.faultsMs.front();
    EXPECT_GE(drop, kStallDropMinMs) << "a stalled frame was given up too soon";
    EXPECT_LE(drop, kStallDropMaxMs) << "a stalled frame held the link too long";
    CheckReconnects(connections, 1);
    const Connection& closed = connections[1];
    ASSERT_FALSE(closed.faultsMs.empty());
    ASSERT_TRUE(closed.disconnectedMs);
    EXPECT_LT(*closed.disconnectedMs - closed.faultsMs.front(), kStallDropMinMs)
        << "the close did not come inside the stall";
    figures.keyFigure = "stall->drop " + std::to_string(drop);
    figures.outcome = "stall bounded, reconnected";
}

// Nothing ever arrives: the watchdog drops the link between 4 and about 6.2 s
// after the connection, and the worker connects again.
void FaultMatrix::RunSilence(const FaultRow& row) {
    const auto second = WaitNth(IsConnectedLine, 2, 2 * kEventWaitMs);
    ASSERT_TRUE(second) << "the silent link was not dropped";
    ASSERT_TRUE(sim.WaitForLine(IsResyncEndLine, Millis(kEventWaitMs), *second + 1));
    Close(row.closeSignal, row.closeDuring, true);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    ASSERT_EQ(connections.size(), 2u);
    ASSERT_TRUE(connections[0].disconnectedMs);
    const std::int64_t silent = *connections[0].disconnectedMs - connections[0].connectedMs;
    EXPECT_GE(silent, kSilenceDropMinMs) << "a link was dropped before 4 s of silence";
    EXPECT_LE(silent, kSilenceDropMaxMs) << "a silent link was kept too long";
    CheckReconnects(connections, 1);
    figures.keyFigure = "connect->drop " + std::to_string(silent);
    figures.outcome = "silent link dropped";
}

// The simulator never reads, so its account has no requests; the kernel's
// does: each status request shows as its frame's bytes added to the unread
// queue of the simulator's socket, and they must keep coming on the beat.
void FaultMatrix::RunStopReading(const FaultRow& row) {
    ASSERT_TRUE(sim.WaitForLine(IsConnectedLine, Millis(kEventWaitMs)));
    const std::uint32_t requestBytes = static_cast<std::uint32_t>(BuildStatusRequest().size());
    std::vector<Clock::time_point> arrivals;
    std::uint32_t unread = 0;
    const bool kept = WaitUntil(
        [&] {
            const std::optional<std::uint32_t> now = UnreadOnServerSide(kTopsidePort);
            if (now && *now > unread) {
                if (*now - unread == requestBytes) arrivals.push_back(Clock::now());
                unread = *now;
            }
            return arrivals.size() >= static_cast<std::size_t>(kCadenceRequests);
        },
        kEventWaitMs, kConditionPollStep);
    ASSERT_TRUE(kept) << "the console stopped sending (" << arrivals.size() << " requests)";
    Close(row.closeSignal, row.closeDuring, false);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    EXPECT_EQ(connections.size(), 1u) << "the link was dropped";
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(MsBetween(arrivals[i - 1], arrivals[i]));
    }
    CheckCadence(gaps);
    figures.keyFigure = "unread " + std::to_string(unread) + " bytes";
    figures.outcome = "kept sending, link kept";
}

// No listener for 3000 ms: the console keeps trying and connects once the
// listener is back, then works as usual.
void FaultMatrix::RunRefused(const FaultRow& row) {
    const auto listening = sim.WaitForLine(IsListeningLine, Millis(kEventWaitMs));
    ASSERT_TRUE(listening) << "the listener never came back";
    ASSERT_TRUE(sim.WaitForLine(IsConnectedLine, Millis(kEventWaitMs), *listening + 1))
        << "the console gave up retrying";
    ASSERT_TRUE(WaitNth(IsStatusRequestLine, kCadenceRequests - 1, kEventWaitMs));
    Close(row.closeSignal, row.closeDuring, true);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<SimEvent> events = Account();
    const std::vector<Connection> connections = Connections(events);
    figures.connections = static_cast<int>(connections.size());
    ASSERT_EQ(connections.size(), 1u);
    const auto back = std::find_if(events.begin(), events.end(), [](const SimEvent& event) {
        return event.kind == SimEventKind::Listening;
    });
    ASSERT_NE(back, events.end());
    const std::int64_t wait = connections[0].connectedMs - back->simMs;
    EXPECT_LE(wait, kRefusedConnectMaxMs) << "the console did not retry about once a second";
    CheckCadence(RequestGaps(connections, kLeftoverRequestWindowMs));
    figures.keyFigure = "listen->connect " + std::to_string(wait);
    figures.outcome = "retried, connected";
}

// A listener that never accepts, its backlog full: the console's connect hangs
// and the console must still close at once.
void FaultMatrix::RunHangConnect(const FaultRow& row) {
    const std::string announced = sim.Text();
    ASSERT_NE(announced.find("a further connect hangs"), std::string::npos)
        << "the simulator could not make connects hang here";
    ASSERT_TRUE(WaitUntil([&] { return ConnectPending(console.Pid(), kTopsidePort); }, kEventWaitMs,
                          kConditionPollStep))
        << "the console never tried to connect";
    const Clock::time_point pendingSince = Clock::now();
    EXPECT_FALSE(sim.WaitForLine(IsConnectedLine, Millis(kHangWatchMs)))
        << "a connect got through the hanging listener";
    EXPECT_TRUE(ConnectPending(console.Pid(), kTopsidePort)) << "the connect stopped hanging";
    const std::int64_t pending = MsBetween(pendingSince, Clock::now());
    Close(row.closeSignal, row.closeDuring, false);
    StopSim();

    figures.connections = static_cast<int>(Connections(Account()).size());
    EXPECT_EQ(figures.connections, 0);
    figures.keyFigure = "connect hung " + std::to_string(pending) + "+";
    figures.outcome = "connect hung, closed";
}

// Connects hang until the simulator listens normally again: the console gives
// each attempt up at its limit and tries afresh, so it connects soon after,
// not when the kernel's back-off of the hanging attempt next sends a SYN.
void FaultMatrix::RunHangThenListen(const FaultRow& row) {
    ASSERT_NE(sim.Text().find("a further connect hangs"), std::string::npos)
        << "the simulator could not make connects hang here";
    const auto over = sim.WaitForLine(IsFaultLine("hang-connect"), Millis(kHangMs + kEventWaitMs));
    ASSERT_TRUE(over) << "the hang never ended";
    const auto listening = sim.WaitForLine(IsListeningLine, Millis(kEventWaitMs), *over + 1);
    ASSERT_TRUE(listening) << "the listener never came back";
    ASSERT_TRUE(sim.WaitForLine(IsConnectedLine, Millis(kEventWaitMs), *listening + 1))
        << "the console never connected";
    ASSERT_TRUE(sim.WaitForLine(IsResyncEndLine, Millis(kEventWaitMs), *listening + 1));
    Close(row.closeSignal, row.closeDuring, true);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<SimEvent> events = Account();
    const std::vector<Connection> connections = Connections(events);
    figures.connections = static_cast<int>(connections.size());
    ASSERT_EQ(connections.size(), 1u);
    // The second listening line: the first announced the hang.
    const auto hanging = std::find_if(events.begin(), events.end(), [](const SimEvent& event) {
        return event.kind == SimEventKind::Listening;
    });
    ASSERT_NE(hanging, events.end());
    const auto back = std::find_if(std::next(hanging), events.end(), [](const SimEvent& event) {
        return event.kind == SimEventKind::Listening;
    });
    ASSERT_NE(back, events.end());
    const std::int64_t wait = connections[0].connectedMs - back->simMs;
    EXPECT_LE(wait, kHangRecoverMaxMs) << "the console went on waiting on a hung connect";
    figures.keyFigure = "listen->connect " + std::to_string(wait);
    figures.outcome = "hang given up, connected";
}

TEST_P(FaultMatrix, ConsoleCopesAndClosesPromptly) {
    const FaultRow& row = GetParam();
    figures.fault = row.fault;
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", row.fault}));
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    switch (row.expect) {
        case Expect::Accepted:
        case Expect::Flood:
            RunAccepted(row);
            break;
        case Expect::Rejected:
            RunRejected(row);
            break;
        case Expect::StalledThenRejected:
            RunStalled(row);
            break;
        case Expect::SilenceDropped:
            RunSilence(row);
            break;
        case Expect::StopReading:
            RunStopReading(row);
            break;
        case Expect::Refused:
            RunRefused(row);
            break;
        case Expect::HangConnect:
            RunHangConnect(row);
            break;
        case Expect::HangThenListen:
            RunHangThenListen(row);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kRows), RowName);

// Every status report is a bad frame and comes 50 ms after the connection, so
// the console reconnects about once a second. The most descriptors seen in a
// few early cycles and in the last few must be the same, give or take.
class ReconnectCycles : public MatrixRun {};

TEST_F(ReconnectCycles, HundredReconnectionsLeaveNoDescriptorBehind) {
    figures.fault = "bad-marker x" + std::to_string(kReconnectCycles);
    ASSERT_NO_FATAL_FAILURE(StartSim({"--fault", "bad-marker", "--report-every", "50"}));
    ASSERT_NO_FATAL_FAILURE(StartConsole());

    struct Sample {
        int connects;
        int descriptors;
    };
    std::vector<Sample> samples;
    int connects = 0;
    std::size_t next = 0;
    // A cycle takes about 1.1 s; three times that each is plenty.
    const Clock::time_point deadline = Clock::now() + Millis(3000LL * (kReconnectCycles + 1));
    while (connects <= kReconnectCycles && Clock::now() < deadline) {
        if (const auto found = sim.WaitForLine(IsConnectedLine, Millis(50), next)) {
            ++connects;
            next = *found + 1;
        }
        if (const auto fds = OpenDescriptors(console.Pid())) samples.push_back({connects, *fds});
    }
    ASSERT_GT(connects, kReconnectCycles) << "only " << connects << " connections in time";
    Close(SIGTERM, ClosePhase::Cycling, false);
    StopSim();
    ExpectNoConnectAfterClose();

    const std::vector<Connection> connections = Connections(Account());
    figures.connections = static_cast<int>(connections.size());
    CheckReconnects(connections, kReconnectCycles);

    const auto mostIn = [&samples](int first, int last) {
        int most = -1;
        for (const Sample& sample : samples) {
            if (sample.connects >= first && sample.connects <= last) {
                most = std::max(most, sample.descriptors);
            }
        }
        return most;
    };
    const int early = mostIn(kFdEarlyFirstCycle, kFdEarlyFirstCycle + kFdWindowCycles - 1);
    const int late = mostIn(connects - kFdWindowCycles + 1, connects);
    ASSERT_GT(early, 0);
    ASSERT_GT(late, 0);
    EXPECT_LE(late, early + kFdGrowthAllowance) << "descriptors grew over the reconnections";
    figures.descriptors = std::to_string(early) + "->" + std::to_string(late);
    figures.outcome = "rejected x" + std::to_string(connections.size() - 1) + ", reconnected";
}

}  // namespace
}  // namespace tidewell::test
