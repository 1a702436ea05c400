// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded session played back by the simulator: a capture as tcpdump writes
// it and a console's own session record, each replayed to a client that asks
// for status as the console does. The client gets the record's reports byte
// for byte and in order, the topside program's other frames as well, and the
// model's reports once the record's have run out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/command_builders.h"
#include "protocol/status_report.h"
#include "raw_client.h"
#include "record/pcapng_blocks.h"
#include "record/session_recorder.h"
#include "sim/replay.h"
#include "sim/replay_player.h"
#include "sim/sim_log.h"
#include "sim_process.h"
#include "support/capture_builder.h"
#include "support/capture_cases.h"

namespace tidewell::simtest {
namespace {

constexpr Millis kWait{5000};
// 2025-12-16 00:00:00 UTC; any time will do, the replay counts from the first entry.
constexpr std::int64_t kStartUs = 1765843200LL * 1000000;
constexpr std::int64_t kPollUs = 2200000;

// What the topside program sent, and when, in a short session of three polls
// with one frame of another kind between the first two.
struct Session {
    std::vector<FrameBytes> reports;
    FrameBytes other;
    std::int64_t otherAtUs = kStartUs + 1000000;
};

Session MakeSession() {
    Session session;
    const StatusReport samples[] = {
        {0, 0, 101, 25, 17, 23},
        {0, 4, 202, 26, 17, 22},
        {7, 0, 303, 27, 18, 21},
    };
    for (const StatusReport& sample : samples) {
        session.reports.push_back(BuildStatusReport(sample));
    }
    session.other = BuildTimeCommand(1765843201);
    return session;
}

std::int64_t RequestAt(std::size_t poll) {
    return kStartUs + static_cast<std::int64_t>(poll) * kPollUs;
}

// Writes a tcpdump-style capture of one conversation whose segments `send` adds.
bool WriteCapture(const std::string& path, const std::function<void(test::TcpSession&)>& send) {
    test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkEthernet);
    test::TcpSession tcp(capture, 41000);
    tcp.Open(kStartUs - 300);
    send(tcp);
    tcp.Close(kStartUs + 60000000);
    try {
        capture.WriteFile(path);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The session as a capture: the second report split between two segments, the
// way a slow link delivers it.
bool WriteSessionCapture(const std::string& path, const Session& session) {
    return WriteCapture(path, [&](test::TcpSession& tcp) {
        const FrameBytes request = BuildStatusRequest();
        for (std::size_t poll = 0; poll < session.reports.size(); ++poll) {
            const std::int64_t at = RequestAt(poll);
            tcp.Send(true, request, at);
            const std::span<const std::uint8_t> report(session.reports[poll]);
            if (poll == 1) {
                tcp.Send(false, report.first(20), at + 10000);
                tcp.Send(false, report.subspan(20), at + 15000);
            } else {
                tcp.Send(false, report, at + 10000);
            }
            if (poll == 0) tcp.Send(false, session.other, session.otherAtUs);
        }
    });
}

// The session as the console records it, frame by frame with a link event first.
bool WriteSessionRecord(const std::string& path, const Session& session) {
    record::SessionRecorder recorder;
    if (!recorder.Start(path, false).empty()) return false;
    recorder.NoteEvent(kStartUs, "connected");
    const FrameBytes request = BuildStatusRequest();
    for (std::size_t poll = 0; poll < session.reports.size(); ++poll) {
        const std::int64_t at = RequestAt(poll);
        recorder.RecordFrame(record::Direction::ToTopside, at, request);
        recorder.RecordFrame(record::Direction::FromTopside, at + 10000, session.reports[poll]);
        if (poll == 0) {
            recorder.RecordFrame(record::Direction::FromTopside, session.otherAtUs, session.other);
        }
    }
    recorder.Stop();
    return recorder.FramesRecorded() == 2 * session.reports.size() + 1;
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/tidewell-replay-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

struct RecordKind {
    const char* name;
    const char* file;
    bool (*write)(const std::string& path, const Session& session);
};

void PrintTo(const RecordKind& kind, std::ostream* out) {
    *out << kind.name;
}

const RecordKind kRecordKinds[] = {
    {"TcpdumpCapture", "session.pcap", WriteSessionCapture},
    {"ConsoleRecord", "session.pcapng", WriteSessionRecord},
};

class SimReplays : public ::testing::TestWithParam<RecordKind> {};

// Receives until a status report arrives; any other frame goes to `others`.
ReceivedFrame NextReport(RawClient& client, std::vector<FrameBytes>& others) {
    for (int frames = 0; frames < 10; ++frames) {
        ReceivedFrame received = client.ReceiveFrame(kWait);
        if (received.verdict != FrameVerdict::Accepted ||
            received.header.messageType == kStatusReportType) {
            return received;
        }
        others.push_back(received.frame);
    }
    return {};
}

TEST_P(SimReplays, TheRecordsReportsInOrderThenTheModels) {
    TempDir dir;
    const Session session = MakeSession();
    const std::string path = dir.File(GetParam().file);
    ASSERT_TRUE(GetParam().write(path, session));

    SimProcess sim;
    // At 4 times the speed, the other frame is due 250 ms after the connection.
    ASSERT_TRUE(sim.StartListening({"--replay", path, "--speed", "4"})) << sim.Errors();
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kWait));
    std::vector<FrameBytes> others;
    for (std::size_t i = 0; i < session.reports.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
        const ReceivedFrame report = NextReport(client, others);
        ASSERT_EQ(report.verdict, FrameVerdict::Accepted) << sim.Output();
        EXPECT_EQ(report.frame, session.reports[i]);
    }

    ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
    const ReceivedFrame fromModel = NextReport(client, others);
    ASSERT_EQ(fromModel.verdict, FrameVerdict::Accepted) << sim.Output();
    EXPECT_EQ(fromModel.header.size, kStatusReportSize);
    for (const FrameBytes& recorded : session.reports) EXPECT_NE(fromModel.frame, recorded);
    // The model carries on from the last replayed report: every sonar is off,
    // so its activity stays, and the temperatures start where the record left them.
    const StatusReport last = ReadStatusReport(session.reports.back());
    const StatusReport first = ReadStatusReport(fromModel.frame);
    EXPECT_EQ(first.activity, last.activity);
    EXPECT_EQ(first.bottleC, last.bottleC);
    EXPECT_EQ(first.ambientC, last.ambientC);
    ASSERT_TRUE(sim.WaitForOutput(
        "replay: the record's status reports have run out after 3; the model answers from now on",
        kWait))
        << sim.Output();

    ASSERT_TRUE(sim.WaitForOutput("replay: the record's other frames have all gone (1)", kWait))
        << sim.Output();
    if (others.empty()) {
        const ReceivedFrame other = client.ReceiveFrame(kWait);
        ASSERT_EQ(other.verdict, FrameVerdict::Accepted);
        others.push_back(other.frame);
    }
    EXPECT_EQ(others, std::vector<FrameBytes>{session.other});
    const std::string& log = sim.Output();
    EXPECT_NE(log.find("replay: status report 3 of the record, recorded at +4.410 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("replay: frame recorded at +1.000 s"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Records, SimReplays, ::testing::ValuesIn(kRecordKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimReplay, LoopPlaysTheRecordAgainInsteadOfHandingOver) {
    TempDir dir;
    const Session session = MakeSession();
    const std::string path = dir.File("session.pcap");
    ASSERT_TRUE(WriteSessionCapture(path, session));
    SimProcess sim;
    ASSERT_TRUE(sim.StartListening({"--replay", path, "--loop", "--speed", "1000"}))
        << sim.Errors();
    RawClient client;
    ASSERT_TRUE(client.Connect(sim.Port(), kWait));
    std::vector<FrameBytes> others;
    for (std::size_t i = 0; i < 2 * session.reports.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.SendAll(StatusRequestBytes()));
        const ReceivedFrame report = NextReport(client, others);
        ASSERT_EQ(report.verdict, FrameVerdict::Accepted) << sim.Output();
        EXPECT_EQ(report.frame, session.reports[i % session.reports.size()]);
    }
    EXPECT_NE(sim.Output().find("run out after 3; again from its start (--loop)"),
              std::string::npos)
        << sim.Output();
}

TEST(SimReplay, ARecordItCannotPlayIsRefusedBeforeListening) {
    TempDir dir;
    const std::string text = dir.File("notes.txt");
    FILE* out = std::fopen(text.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("not a capture\n", out);
    std::fclose(out);
    // The console's requests only: nothing of the topside program's to play.
    const std::string quiet = dir.File("quiet.pcap");
    ASSERT_TRUE(WriteCapture(
        quiet, [](test::TcpSession& tcp) { tcp.Send(true, BuildStatusRequest(), kStartUs); }));

    const std::vector<std::pair<std::string, std::string>> cases{
        {"/nonexistent.pcapng", "/nonexistent.pcapng: No such file or directory"},
        {text, text + ": not a pcap or pcapng capture"},
        {quiet, quiet + ": no frame from the topside program on port 1700"},
    };
    for (const auto& [file, complaint] : cases) {
        SCOPED_TRACE(file);
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--port", "0", "--replay", file}));
        const auto status = sim.WaitExit(kWait);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 2);
        EXPECT_EQ(sim.Errors().rfind("topside-sim: " + complaint, 0), 0u) << sim.Errors();
        EXPECT_EQ(sim.Output().find("listening"), std::string::npos);
    }
}

// The capture files that must not hurt a reader, replayed: each is refused
// before listening with its reason, or plays what it holds and says, when its
// reports run out, why the record ended where it did.
TEST(SimReplay, CaptureFilesPlayOrAreRefusedWithTheirReason) {
    TempDir dir;
    for (const test::CaptureCase& c : test::CaptureCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        {
            std::ofstream file(path, std::ios::binary);
            file << c.bytes;
        }
        const int logFd = ::memfd_create("replay-log", 0);
        ASSERT_GE(logFd, 0);
        sim::SimLog log(logFd, logFd);
        std::string error;
        const std::unique_ptr<sim::Replay> replay = sim::Replay::Open(path, 1.0, log, error);
        if (c.replayRefused) {
            EXPECT_FALSE(replay);
            EXPECT_NE(error.find(c.replayText), std::string::npos) << error;
        } else {
            ASSERT_TRUE(replay) << error;
            for (int reports = 0; reports < 100 && replay->NextReport(); ++reports) {
            }
            std::string written(4096, '\0');
            const ssize_t got = ::pread(logFd, written.data(), written.size(), 0);
            written.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            EXPECT_NE(written.find(c.replayText), std::string::npos) << written;
        }
        ::close(logFd);
    }
}

// The other frames fall due at their offsets from the first status request,
// divided by the speed, on the simulator's clock: tried to the microsecond.
TEST(SimReplay, AnotherFrameFallsDueAtItsOffsetOverTheSpeed) {
    TempDir dir;
    const Session session = MakeSession();
    sim::SimOptions options;
    options.replayPath = dir.File("session.pcapng");
    options.replaySpeed = 4;
    ASSERT_TRUE(WriteSessionRecord(options.replayPath, session));
    const int logFd = memfd_create("replay-log", MFD_CLOEXEC);
    sim::SimLog log(logFd, logFd);
    std::string error;
    sim::ReplayPlayer player(sim::Replay::Open(options.replayPath, 4, log, error), options, log);
    ASSERT_NE(player.Record(), nullptr) << error;
    const auto leftOut = [&] {
        std::string text(static_cast<std::size_t>(lseek(logFd, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(logFd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        return text.find("replay: no console connected, the frame left out") != std::string::npos;
    };

    const sim::ReplayPlayer::Clock::time_point start{std::chrono::hours(1)};
    player.Run(start + std::chrono::seconds(10), nullptr);
    EXPECT_EQ(player.NextDue(), std::nullopt) << "due before the first status request";
    player.Start(start);
    // Recorded 1 s after the session's first entry: due 250 ms after the start.
    EXPECT_EQ(player.NextDue(), start + std::chrono::milliseconds(250));
    player.Run(start + std::chrono::microseconds(249999), nullptr);
    EXPECT_FALSE(leftOut());
    player.Run(start + std::chrono::milliseconds(250), nullptr);
    EXPECT_TRUE(leftOut());
    EXPECT_EQ(player.NextDue(), std::nullopt);
    ::close(logFd);
}

// A frame recorded 10^16 us after the first is held back as never due, so that
// no clock sum overflows and it never goes out at once.
TEST(SimReplay, AFrameFarOffIsNeverDue) {
    TempDir dir;
    const std::string path = dir.File("far.pcapng");
    for (const test::CaptureCase& c : test::CaptureCases()) {
        if (c.name != "far_frame") continue;
        std::ofstream file(path, std::ios::binary);
        file << c.bytes;
    }
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    sim::SimLog log(quiet, quiet);
    std::string error;
    for (const double speed : {1.0, 0.5}) {
        const std::unique_ptr<sim::Replay> replay = sim::Replay::Open(path, speed, log, error);
        ASSERT_TRUE(replay) << error;
        EXPECT_EQ(replay->NextFrameDue(), sim::Replay::kFarthestDue);
    }
    ::close(quiet);
}

// The record is read once: a pipe (process substitution) and a FIFO play as a
// file does, and a pipe that cannot be played is refused with its own reason.
TEST(SimReplay, APipeOrAFifoPlays) {
    TempDir dir;
    const std::string capture = dir.File("session.pcap");
    {
        std::ofstream file(capture, std::ios::binary);
        file << test::PlayableCapture();
    }
    const std::string ipv6 = dir.File("ipv6.pcap");
    for (const test::CaptureCase& c : test::CaptureCases()) {
        if (c.name != "ipv6_only") continue;
        std::ofstream file(ipv6, std::ios::binary);
        file << c.bytes;
    }
    const std::string substituted = "exec \"$0\" --port 0 --replay <(cat \"$1\")";
    {
        test::ChildProcess sim;
        ASSERT_TRUE(sim.Start("/bin/bash", {"-c", substituted, TOPSIDE_SIM_PATH, capture}, {},
                              test::ChildProcess::Streams::Separate));
        EXPECT_TRUE(sim.WaitForOutput("listening on", kWait)) << sim.Errors();
    }
    {
        test::ChildProcess sim;
        ASSERT_TRUE(sim.Start("/bin/bash", {"-c", substituted, TOPSIDE_SIM_PATH, ipv6}, {},
                              test::ChildProcess::Streams::Separate));
        const auto status = sim.WaitExit(kWait);
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 2);
        EXPECT_NE(sim.Errors().find("no frame from the topside program on port 1700 (IPv6 "
                                    "packets only (IPv6 is not read))"),
                  std::string::npos)
            << sim.Errors();
    }
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--port", "0", "--replay", fifo}));
    {
        // Opening blocks until the simulator has opened its end.
        std::ofstream writer(fifo, std::ios::binary);
        writer << test::PlayableCapture();
    }
    EXPECT_TRUE(sim.WaitForOutput("listening on", kWait)) << sim.Errors();
}

}  // namespace
}  // namespace tidewell::simtest
