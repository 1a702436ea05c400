// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator as a console meets it: a real process on a loopback port,
// spoken to with plain sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command_builders.h"
#include "protocol/frame_description.h"
#include "raw_client.h"
#include "report_checks.h"
#include "sim_process.h"

namespace tidewell::simtest {
namespace {

// Upper limit for connects, answers and output lines in these tests. Only WaitExit takes a limit
// of its own.
constexpr Millis kAnswerWait{5000};

// googletest builds a new fixture object for each test, so each test has its own simulator
// process, and connection numbers and printed output start afresh.
class SimEndToEnd : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the bodies may use the port
    // without checking it.
    void SetUp() override { ASSERT_TRUE(sim.StartListening()) << sim.Output() << sim.Errors(); }

    // Returns the next frame on the connection, whatever asked for it, so earlier answers must
    // have been read. ASSERT macros need a void function; hence EXPECT here, and callers must
    // check the verdict.
    ReceivedFrame AskForStatus(RawClient& client) {
        EXPECT_TRUE(client.SendAll(StatusRequestBytes()));
        return client.ReceiveFrame(kAnswerWait);
    }

    SimProcess sim;
};

// Counts the lines that carry "  <tag>  " after a "hh:mm:ss.mmm" stamp.
int CountStampedLines(const std::string& output, const std::string& tag) {
    int count = 0;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a newline is taken up to the end of the output.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        // Moved on before the length check below, because its "continue" would otherwise look at
        // the same short line for ever.
        start = end + 1;
        // 12 characters of stamp, the tag and two spaces on either side of it: at least 18 for
        // "rx". It also keeps the fixed indexes below inside the line.
        if (line.size() < 12 + tag.size() + 4) continue;
        bool stamped = line[2] == ':' && line[5] == ':' && line[8] == '.';
        for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) stamped = stamped && std::isdigit(line[i]);
        // Compared at position 12 only, so a tag that turns up later in a line's text does not
        // count. "12:34:56.789  rx  status request" counts for "rx".
        if (stamped && line.compare(12, tag.size() + 4, "  " + tag + "  ") == 0) ++count;
    }
    return count;
}

// Takes the expected words from the protocol's own decoder, so the test needs no copy of the text
// for each frame.
std::string Described(const FrameBytes& frame) {
    auto message = std::make_unique<SonarMessage>();
    LoadMessage(frame, *message);
    return DescribeFrame(*message);
}

TEST_F(SimEndToEnd, AnswersAStatusRequestWithAMovingStatusReport) {
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
    // Sent ahead of the first request on the same connection, so the sonar is already pinging when
    // the first report is made.
    ASSERT_TRUE(client.SendAll(BuildPingCommand(kSubBottom, true)));
    const ReceivedFrame first = AskForStatus(client);
    ASSERT_EQ(first.verdict, FrameVerdict::Accepted);
    ExpectPlausibleReport(first.frame, 64, 23);

    // The activity counter goes on counting between requests while a sonar pings.
    std::uint32_t later = ReadStatusReport(first.frame).activity;
    // Stops at the first change and sleeps 60 x 50 ms = 3 s at most. At 7.50 pings/s, the rate
    // sim_model_wire_test expects at start settings, a ping is due about every 133 ms, so a few
    // rounds are enough.
    for (int i = 0; i < 60 && later == ReadStatusReport(first.frame).activity; ++i) {
        std::this_thread::sleep_for(Millis(50));
        const ReceivedFrame next = AskForStatus(client);
        ASSERT_EQ(next.verdict, FrameVerdict::Accepted);
        ExpectPlausibleReport(next.frame, 64, 23);
        later = ReadStatusReport(next.frame).activity;
    }
    // The loop ends on any change. This check also demands that the counter went up.
    EXPECT_GT(later, ReadStatusReport(first.frame).activity);
    // Printed output does not come over the socket and may arrive after the answer, so the line is
    // waited for.
    EXPECT_TRUE(sim.WaitForOutput("tx  status report", kAnswerWait)) << sim.Output();
}

// Frames cut into pieces of these sizes still give one decoded line each.
class SimDecodesEveryFrame : public SimEndToEnd,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SimDecodesEveryFrame, PrintsOneStampedLinePerFrame) {
    // One power setting takes two frames, and each must get a line of its own.
    const auto power = BuildPowerCommands(kLowFrequencySidescan, 7);
    // The status request has to stay last: its answer is the sign that the frames before it have
    // been taken in.
    const std::vector<FrameBytes> frames{
        BuildPingCommand(kHighFrequencySidescan, true),
        power[0],
        power[1],
        BuildRangeCommand(kSubBottom, "100"),
        BuildResetCommand(kTopsideProgram),
        *BuildNmeaCommand(1700000000,
                          "$GPRMC,200359.000,A,2624.4288,N,08006.6681,W,0.04,177.92,"
                          "130213,,,A*7E"),
        BuildStatusRequest()};
    // Joined into one run of bytes so that the cuts ignore frame borders: pieces of 7 split the
    // first 16-byte header into 7, 7 and 2.
    FrameBytes stream;
    for (const FrameBytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());

    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
    // 0 stands for the whole stream. Used as a step it would keep the loop below from ever
    // advancing.
    const std::size_t piece = GetParam() == 0 ? stream.size() : GetParam();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t length = std::min(piece, stream.size() - at);
        // TCP may still join neighbouring pieces on the way, so the checks below must hold however
        // the bytes arrive.
        ASSERT_TRUE(client.SendAll(std::span(stream).subspan(at, length)));
    }
    ASSERT_EQ(client.ReceiveFrame(kAnswerWait).verdict, FrameVerdict::Accepted);

    const std::string& output = sim.Output();
    // The exact count catches a frame printed twice or not at all, which the searches below could
    // miss if two frames had the same description.
    EXPECT_EQ(CountStampedLines(output, "rx"), static_cast<int>(frames.size())) << output;
    for (const FrameBytes& frame : frames) {
        // The tag in front and the newline behind make this match the whole text, not just the
        // start of a longer line.
        EXPECT_NE(output.find("  rx  " + Described(frame) + "\n"), std::string::npos)
            << Described(frame) << "\n"
            << output;
    }
    // Described() would follow a change in the decoder's wording. This one line is spelled out to
    // pin it.
    EXPECT_NE(output.find("  rx  sonar on  subsystem 21 (HF sidescan)  on\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SimDecodesEveryFrame, ::testing::Values(0, 1, 7, 16, 100),
                         [](const auto& info) {
                             // googletest wants unique names of letters, digits and underscores: 0
                             // becomes "Whole", 7 becomes "By7".
                             return info.param == 0 ? std::string("Whole")
                                                    : "By" + std::to_string(info.param);
                         });

TEST_F(SimEndToEnd, BadFrameClosesThatConnectionOnly) {
    struct BadHeader {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Headers alone, with no payload after them, so the refusal must come from the 16 bytes.
    // Numbers are little-endian: 0x01, 0x16 is marker 0x1601, and 0x51, 0xC3 in the size field is
    // 0xC351 = 50001.
    const std::vector<BadHeader> headers{
        {"marker in the wrong byte order",
         {0x16, 0x01, 0x0B, 0x00, 0x28, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x64, 0, 0, 0}},
        {"size 50001",
         {0x01, 0x16, 0x0B, 0x00, 0x28, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x51, 0xC3, 0, 0}},
        {"size 0xFFFFFFFF",
         {0x01, 0x16, 0x0B, 0x00, 0x28, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const BadHeader& bad : headers) {
        SCOPED_TRACE(bad.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
        ASSERT_TRUE(client.SendAll(bad.bytes));
        EXPECT_TRUE(client.WaitClosed(kAnswerWait));

        // The refused client object still exists here, so the simulator must have given up that
        // connection by itself to have room for this one.
        RawClient next;
        ASSERT_TRUE(next.Connect(sim.Port(), kAnswerWait));
        const ReceivedFrame answer = AskForStatus(next);
        ASSERT_EQ(answer.verdict, FrameVerdict::Accepted) << sim.Output();
        ExpectPlausibleReport(answer.frame);
    }
    const std::string& output = sim.Output();
    EXPECT_NE(output.find("bad frame (bad marker"), std::string::npos) << output;
    EXPECT_NE(output.find("bad frame (oversize: marker bytes 1601, size 50001)"),
              std::string::npos);
    // The size is printed as an unsigned number; a signed one would read -1.
    EXPECT_NE(output.find("bad frame (oversize: marker bytes 1601, size 4294967295)"),
              std::string::npos);
    EXPECT_TRUE(sim.Running());
}

// The local end of a client's connection as the simulator names it.
std::string LocalText(int fd) {
    // The client's own address is what the simulator sees as its peer. Only the port is looked up,
    // and it comes in network byte order, hence ntohs.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

// When the second is served instead is tried on a clock of the test's own
// (sim_server_clock_test), not by waiting 5 s here.
TEST_F(SimEndToEnd, ServesOneConsoleAndTurnsASecondAway) {
    RawClient first;
    ASSERT_TRUE(first.Connect(sim.Port(), kAnswerWait));
    // The answer proves that the first client is being served. A finished connect alone may only
    // mean that it waits in the listen queue.
    ASSERT_EQ(AskForStatus(first).verdict, FrameVerdict::Accepted);

    RawClient second;
    // Connecting succeeds even for the console turned away; the refusal shows only as the close
    // that follows.
    ASSERT_TRUE(second.Connect(sim.Port(), kAnswerWait));
    EXPECT_TRUE(second.WaitClosed(kAnswerWait));
    EXPECT_TRUE(sim.WaitForOutput("busy: serving " + LocalText(first.Fd()) +
                                      "; a connection from " + LocalText(second.Fd()) +
                                      " closed at once",
                                  kAnswerWait))
        << sim.Output();
    // The first is served on as before.
    ASSERT_EQ(AskForStatus(first).verdict, FrameVerdict::Accepted);
}

TEST_F(SimEndToEnd, KeepsServingWhenNobodyReadsItsOutput) {
    // Far more lines than a pipe holds, while the test reads none of them.
    const FrameBytes ping = BuildPingCommand(kHighFrequencySidescan, true);
    FrameBytes stream;
    // Each line is 59 characters with its newline, so the pings give over 1 MB of output, against
    // the 64 KiB a Linux pipe holds by default.
    for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), ping.begin(), ping.end());
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
    ASSERT_TRUE(client.SendAll(stream));
    // A simulator stuck on writing its output would not get to this request. The test must not
    // read the output before this point.
    const ReceivedFrame answer = AskForStatus(client);
    ASSERT_EQ(answer.verdict, FrameVerdict::Accepted);
    ExpectPlausibleReport(answer.frame, 64, 23);  // the HF sidescan is on

    // Marks how much has been seen, so that the notice is looked for only in what comes after. The
    // request below gives the simulator something new to print.
    const std::size_t seen = sim.Output().size();
    ASSERT_EQ(AskForStatus(client).verdict, FrameVerdict::Accepted);
    EXPECT_TRUE(
        sim.WaitForOutput("lines not shown: the output was not being read", kAnswerWait, seen))
        << sim.Output().substr(seen);
}

// The program reads its scenario and plays it from the first status request;
// the timeline's times are tried on the test's clock (sim_drill_test).
TEST(SimScenario, TheProgramPlaysItsScenarioFile) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/tidewell-scenario-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "0 supply 19\n0 error 0x0004\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening({"--scenario", path})) << sim.Errors();
    // The file goes as soon as the simulator listens, so it must have read its scenario by then.
    unlink(path);
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
    ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
    const ReceivedFrame first = client.ReceiveFrame(kAnswerWait);
    ASSERT_EQ(first.verdict, FrameVerdict::Accepted) << sim.Output();
    // With every sonar off the reading is otherwise 24, so 19 can only come from the scenario.
    // Both entries are due at 0 s and must show in the very first report.
    EXPECT_EQ(ReadStatusReport(first.frame).powerV, 19);
    EXPECT_EQ(ReadStatusReport(first.frame).error, 4);
    EXPECT_TRUE(sim.WaitForOutput("scenario 0 s: error 0x0004", kAnswerWait)) << sim.Output();
}

TEST(SimBind, ListensOnAnotherLoopbackAddress) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening({"--bind", "127.0.0.2"})) << sim.Output() << sim.Errors();
    EXPECT_NE(sim.Output().find("listening on 127.0.0.2:" + std::to_string(sim.Port())),
              std::string::npos)
        << sim.Output();
    RawClient client;
    ASSERT_EQ(client.Connect("127.0.0.2", sim.Port(), kAnswerWait),
              RawClient::ConnectResult::Connected);
    ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
    EXPECT_EQ(client.ReceiveFrame(kAnswerWait).verdict, FrameVerdict::Accepted);
}

class SimStops : public ::testing::TestWithParam<int> {};

TEST_P(SimStops, PromptlyAndCleanlyOnSignal) {
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening());
    RawClient client;  // stopping with a console connected
    ASSERT_TRUE(client.Connect(sim.Port(), kAnswerWait));
    // Makes sure the signal meets a connection being served and not one still waiting to be
    // accepted.
    ASSERT_TRUE(sim.WaitForOutput("connected  connection 1", kAnswerWait));

    ASSERT_TRUE(sim.Signal(GetParam()));
    const auto status = sim.WaitExit(Millis(3000));
    ASSERT_TRUE(status.has_value()) << "still running 3 s after the signal";
    // The exit status has a meaning only after a normal exit. A process killed by the signal's
    // default action fails here.
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Cut off after "SIG" to fit both signals of the table.
    EXPECT_NE(sim.Output().find("stopping on SIG"), std::string::npos) << sim.Output();
    EXPECT_TRUE(client.WaitClosed(kAnswerWait));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStops, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             // Whatever is not SIGTERM is named SIGINT, so a third signal in the
                             // list needs a name here too.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace
}  // namespace tidewell::simtest
