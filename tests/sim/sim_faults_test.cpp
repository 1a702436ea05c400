// SPDX-License-Identifier: GPL-3.0-or-later
// Each fault of the simulator as a raw client sees it on the wire.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "raw_client.h"
#include "report_checks.h"
#include "sim_process.h"

namespace tidewell::simtest {
namespace {

constexpr Millis kWait{5000};
// Long enough to tell a pause from the scheduling noise of a loaded machine.
constexpr int kSplitPauseMs = 400;
// Kept 150 ms below the pause asked for, since a late read of the first piece makes the gap look
// shorter than it was.
constexpr Millis kSplitGapAtLeast{250};

// Adds up what the client has received since it connected, including bytes of frames that never
// became complete.
std::size_t TotalReceived(const RawClient& client) {
    std::size_t total = 0;
    for (const Piece& piece : client.Pieces()) total += piece.bytes;
    return total;
}

// Borrows the simulator and client of the running test, so it must not outlive the test body.
struct FaultRun {
    SimProcess& sim;
    RawClient& client;

    // EXPECT, because a function that returns a value cannot use ASSERT. An empty verdict is a
    // valid result here: some faults never complete a frame.
    ReceivedFrame Ask() {
        EXPECT_TRUE(client.SendAll(StatusRequestBytes()));
        return client.ReceiveFrame(kWait);
    }
};

// A row of the table: the name becomes part of the test's name, the arguments start the simulator,
// and the check runs on a connection that has just been made.
struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(FaultRun&)> check;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name;
}

// Must be the first exchange on its connection, since it judges the first two pieces the client
// ever received.
void ExpectSplitAnswer(FaultRun& run, std::size_t firstPiece) {
    const ReceivedFrame got = run.Ask();
    ASSERT_EQ(got.verdict, FrameVerdict::Accepted);
    ExpectPlausibleReport(got.frame);
    const auto& pieces = run.client.Pieces();
    // At least two, because the rest may itself arrive in several reads. It is an ASSERT since the
    // lines below index both pieces.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].bytes, firstPiece);
    // A pause of 400 ms has to leave at least 250 ms between the two arrivals.
    EXPECT_GE(pieces[1].at - pieces[0].at, kSplitGapAtLeast);
}

// The checks return nothing, so ASSERT may be used in them; it leaves only the check. The split
// points are 8, the middle of the 16-byte header, and 16 + 32 = 48, the middle of a 64-byte
// payload.
const FaultCase kFaultCases[] = {
    {"SplitHeader",
     {"--fault", "split-header:" + std::to_string(kSplitPauseMs)},
     [](FaultRun& run) { ExpectSplitAnswer(run, 8); }},
    {"SplitPayload",
     {"--fault", "split-payload:" + std::to_string(kSplitPauseMs)},
     [](FaultRun& run) { ExpectSplitAnswer(run, 16 + 32); }},
    {"MaxSize",
     {"--fault", "max-size"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         ASSERT_EQ(got.verdict, FrameVerdict::Accepted);
         // A payload of exactly the maximum must still be accepted; the "Oversize" row tries one
         // byte more.
         ExpectPlausibleReport(got.frame, kMaxPayloadSize);
     }},
    {"ZeroSize",
     {"--fault", "zero-size"},
     [](FaultRun& run) {
         // One request brings two frames. The first is complete with its header alone, and the
         // client must go on to the report behind it.
         const ReceivedFrame empty = run.Ask();
         ASSERT_EQ(empty.verdict, FrameVerdict::Accepted);
         EXPECT_EQ(empty.frame.size(), kHeaderSize);
         EXPECT_EQ(empty.header.size, 0u);
         const ReceivedFrame report = run.client.ReceiveFrame(kWait);
         ASSERT_EQ(report.verdict, FrameVerdict::Accepted);
         ExpectPlausibleReport(report.frame);
     }},
    {"Oversize",
     {"--fault", "oversize"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         EXPECT_EQ(got.verdict, FrameVerdict::Oversize);
         // The smallest size that is refused, which pins the limit from above as "MaxSize" does
         // from below.
         EXPECT_EQ(got.header.size, kMaxPayloadSize + 1);
         EXPECT_EQ(got.header.marker, kSonarMarker);
     }},
    {"Huge",
     {"--fault", "huge"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         EXPECT_EQ(got.verdict, FrameVerdict::Oversize);
         // The largest 32-bit size. Adding the 16-byte header in 32 bits would wrap round to 15,
         // which looks like a small frame.
         EXPECT_EQ(got.header.size, 0xFFFFFFFFu);
     }},
    {"BadMarker",
     {"--fault", "bad-marker"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         EXPECT_EQ(got.verdict, FrameVerdict::BadMarker);
         // The two marker bytes are swapped, while the size is still the usual 64, so the marker
         // alone must cause the refusal.
         EXPECT_EQ(got.header.marker, 0x0116);
         EXPECT_EQ(got.header.size, 64u);
     }},
    {"Garbage",
     {"--fault", "garbage"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         // Which of the two it is depends on the junk's bytes, so either will do. An empty verdict
         // equals neither and is printed as "nothing".
         EXPECT_TRUE(got.verdict == FrameVerdict::BadMarker ||
                     got.verdict == FrameVerdict::Oversize)
             << (got.verdict ? VerdictName(*got.verdict) : "nothing");
         EXPECT_TRUE(run.sim.WaitForOutput("fault garbage: 64 bytes of junk", kWait));
     }},
    {"StallMidFrame",
     {"--fault", "stall-mid-frame"},
     [](FaultRun& run) {
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         // A short wait of its own instead of Ask(), because the frame never completes and the
         // full limit would be spent each time. The header has come, so its marker can be read.
         const ReceivedFrame got = run.client.ReceiveFrame(Millis(800));
         EXPECT_FALSE(got.verdict);
         EXPECT_EQ(got.header.marker, kSonarMarker);
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         EXPECT_TRUE(run.sim.WaitForOutput("the connection is stalled", kWait)) << run.sim.Output();
         // Asks for one byte more than the header to give any further bytes time to arrive. The
         // result is not needed: the total below counts them.
         run.client.ReceiveBytes(kHeaderSize + 1, Millis(500));
         EXPECT_EQ(TotalReceived(run.client), kHeaderSize);
         EXPECT_FALSE(run.client.Closed());
     }},
    {"CloseMidFrame",
     {"--fault", "close-mid-frame"},
     [](FaultRun& run) {
         const ReceivedFrame got = run.Ask();
         EXPECT_FALSE(got.verdict);
         EXPECT_TRUE(run.client.Closed());
         EXPECT_EQ(run.client.CloseError(), 0) << "an orderly end, not a reset";
         // Header and half the payload, 48 of the frame's 80 bytes, must arrive before the end.
         EXPECT_EQ(TotalReceived(run.client), 16u + 32u);
     }},
    {"Reset",
     {"--fault", "reset"},
     [](FaultRun& run) {
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         ASSERT_TRUE(run.client.WaitClosed(kWait));
         // A reset gives an error where an orderly close gives 0. No byte of a report may come
         // before it.
         EXPECT_EQ(run.client.CloseError(), ECONNRESET);
         EXPECT_EQ(TotalReceived(run.client), 0u);
     }},
    {"Silence",
     {"--fault", "silence"},
     [](FaultRun& run) {
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         // Waiting for this line first means the 700 ms of quiet below begin after the simulator
         // has decided not to answer.
         EXPECT_TRUE(run.sim.WaitForOutput("fault silence: no report sent", kWait));
         EXPECT_TRUE(run.client.ReceiveBytes(1, Millis(700)).empty());
         EXPECT_FALSE(run.client.Closed());
         // Shows that the request was received and decoded, so the silence is not a lost request.
         EXPECT_NE(run.sim.Output().find("rx  status request"), std::string::npos);
     }},
    {"Urgent",
     {"--fault", "urgent"},
     [](FaultRun& run) {
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         // The urgent byte can be fetched only until the stream is read past it.
         pollfd entry{run.client.Fd(), POLLPRI, 0};
         // POLLPRI reports waiting urgent data. This has to come before any ReceiveFrame, which
         // would read past the byte.
         ASSERT_EQ(poll(&entry, 1, static_cast<int>(kWait.count())), 1);
         std::uint8_t urgent = 0;
         // MSG_OOB fetches the byte apart from the normal stream, where TCP does not put it by
         // default.
         EXPECT_EQ(recv(run.client.Fd(), &urgent, 1, MSG_OOB), 1) << std::strerror(errno);
         EXPECT_EQ(urgent, 0x55);
         const ReceivedFrame got = run.client.ReceiveFrame(kWait);
         ASSERT_EQ(got.verdict, FrameVerdict::Accepted)
             << "the urgent byte stays out of the stream";
         ExpectPlausibleReport(got.frame);
     }},
    {"Flood",
     {"--fault", "flood"},
     [](FaultRun& run) {
         // Reports come without being asked for, one straight after the other.
         for (int i = 0; i < 2000; ++i) {
             // ASSERT ends the run at the first wrong frame, which would throw off the frames
             // after it.
             const ReceivedFrame got = run.client.ReceiveFrame(kWait);
             ASSERT_EQ(got.verdict, FrameVerdict::Accepted) << "report " << i;
             ASSERT_EQ(got.header.messageType, kStatusReportType);
             ASSERT_EQ(got.header.size, 64u);
         }
         // It still reads and answers what the console sends.
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         // An answer could not be told from the unasked reports, so the printed line serves as
         // proof. The client reads nothing meanwhile, so the simulator has to go on reading while
         // its own sends may back up.
         EXPECT_TRUE(run.sim.WaitForOutput("rx  status request", kWait));
     }},
    {"StopReading",
     {"--fault", "stop-reading:200"},
     [](FaultRun& run) {
         ASSERT_TRUE(run.client.SendAll(StatusRequestBytes()));
         for (int i = 0; i < 2; ++i) {
             const ReceivedFrame got = run.client.ReceiveFrame(kWait);
             ASSERT_EQ(got.verdict, FrameVerdict::Accepted);
             ExpectPlausibleReport(got.frame);
         }
         // Reports arrived although the request was never read: not one received frame may have
         // been printed.
         EXPECT_EQ(run.sim.Output().find("rx  "), std::string::npos) << run.sim.Output();
     }},
    {"UnaskedReportsCarryTheFaults",
     {"--fault", "reset", "--report-every", "50"},
     [](FaultRun& run) {
         // Nothing is asked for: the reset comes with the first report due.
         ASSERT_TRUE(run.client.WaitClosed(kWait));
         // No request was sent, so the fault must have been set off by the timed report.
         EXPECT_EQ(run.client.CloseError(), ECONNRESET);
         EXPECT_TRUE(run.sim.WaitForOutput("fault reset", kWait));
     }},
    {"FaultsOnTheFirstConnectionOnly",
     {"--fault", "bad-marker", "--faulty-connections", "1"},
     [](FaultRun& run) {
         EXPECT_EQ(run.Ask().verdict, FrameVerdict::BadMarker);
         // As a console does after a bad frame: it closes, then connects anew.
         ASSERT_EQ(shutdown(run.client.Fd(), SHUT_WR), 0);
         // The simulator serves one console at a time, so a second connection made before this
         // line could be turned away as busy. The shutdown above ends the sending side but leaves
         // the descriptor open.
         ASSERT_TRUE(run.sim.WaitForOutput("disconnected  connection 1", kWait));
         RawClient second;
         ASSERT_TRUE(second.Connect(run.sim.Port(), kWait));
         ASSERT_TRUE(second.SendAll(StatusRequestBytes()));
         const ReceivedFrame got = second.ReceiveFrame(kWait);
         ASSERT_EQ(got.verdict, FrameVerdict::Accepted);
         ExpectPlausibleReport(got.frame);
         EXPECT_TRUE(run.sim.WaitForOutput("faults over after 1 connection(s)", kWait));
     }},
};

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ShowsOnTheWire) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening(GetParam().args)) << sim.Output() << sim.Errors();
    // Declared after the simulator and so destroyed before it: the connection ends first.
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kWait));
    FaultRun run{sim, client};
    GetParam().check(run);
    // Reached even if an ASSERT in the check failed, as that leaves only the check. No fault may
    // bring the process itself down.
    EXPECT_TRUE(sim.Running()) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(Table, SimFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimListenerFault, RefuseClosesTheListenerAtStartAndAfterEachConnection) {
    // Chosen by the test, because the client must know the port before the simulator has a
    // listener.
    const std::uint16_t port = test::FreeLoopbackPort();
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--port", std::to_string(port), "--fault", "refuse:1500"}));
    // The 1500 ms are running from here on, so the attempt below must follow at once.
    ASSERT_TRUE(sim.WaitForOutput("fault refuse: no listener for 1500 ms", kWait));
    {
        RawClient early;
        EXPECT_EQ(early.Connect("127.0.0.1", port, kWait), RawClient::ConnectResult::Refused);
    }
    ASSERT_TRUE(sim.WaitForOutput("listening on 127.0.0.1:" + std::to_string(port), kWait))
        << sim.Output();
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(port, kWait));
        ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
        ASSERT_EQ(client.ReceiveFrame(kWait).verdict, FrameVerdict::Accepted);
    }
    ASSERT_TRUE(sim.WaitForOutput("disconnected  connection 1", kWait));
    // The same notice was printed at the start. Searching from this position makes sure that the
    // second one is found.
    const std::size_t dropped = sim.Output().find("disconnected  connection 1");
    ASSERT_TRUE(sim.WaitForOutput("fault refuse: no listener", kWait, dropped)) << sim.Output();
    RawClient refused;
    // Has to fall within the second 1500 ms without a listener.
    EXPECT_EQ(refused.Connect("127.0.0.1", port, kWait), RawClient::ConnectResult::Refused);
}

TEST(SimListenerFault, HangConnectKeepsANonBlockingConnectFromCompleting) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening({"--fault", "hang-connect"})) << sim.Output() << sim.Errors();
    EXPECT_NE(sim.Output().find("never accepting"), std::string::npos) << sim.Output();
    for (int attempt = 0; attempt < 2; ++attempt) {
        RawClient client;
        // TimedOut and not Refused: the attempt gets neither a completed connection nor a
        // rejection. The second round shows that giving up the first attempt does not let a later
        // one through.
        EXPECT_EQ(client.Connect("127.0.0.1", sim.Port(), Millis(500)),
                  RawClient::ConnectResult::TimedOut)
            << "attempt " << attempt;
    }
    // "disconnected  " contains this text as well, so neither kind of line may appear.
    EXPECT_EQ(sim.Output().find("connected  "), std::string::npos);
}

TEST(SimListenerFault, HangConnectWithALimitListensNormallyAfterwards) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening({"--fault", "hang-connect:600"}));
    ASSERT_TRUE(sim.WaitForOutput("fault hang-connect: over, listening normally", kWait));
    // The listening line must come after this point; one printed earlier does not count.
    const std::size_t over = sim.Output().find("fault hang-connect: over");
    ASSERT_TRUE(sim.WaitForOutput("listening on", kWait, over)) << sim.Output();
    RawClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", sim.Port(), kWait), RawClient::ConnectResult::Connected)
        << sim.Output();
    ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
    EXPECT_EQ(client.ReceiveFrame(kWait).verdict, FrameVerdict::Accepted);
}

}  // namespace
}  // namespace tidewell::simtest
