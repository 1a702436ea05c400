// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode run as a user runs it: input on standard input or in files,
// the exit status telling whether everything decoded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "protocol/command_builders.h"
#include "record/pcapng_blocks.h"
#include "record/session_recorder.h"
#include "support/byte_vectors.h"
#include "support/capture_builder.h"
#include "support/child_process.h"

namespace tidewell {
namespace {

struct DecodeRun {
    int status = -1;
    std::string output;
};

// Runs the decoder with `arguments` (shell words) and `input` on standard input.
DecodeRun Decode(const std::string& arguments, const std::string& input) {
    // One file per process: ctest runs the tests of this program side by side.
    const std::string inputPath =
        testing::TempDir() + "decode_input_" + std::to_string(getpid()) + ".bin";
    std::ofstream(inputPath, std::ios::binary) << input;
    const std::string command =
        std::string(TIDEWELL_DECODE_PATH) + " " + arguments + " < " + inputPath + " 2>&1";
    DecodeRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    std::remove(inputPath.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Text(const FrameBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(DecodeProgram, HexLinesPastedFromTheLogDecodeWithStatusZero) {
    const DecodeRun run = Decode("--json",
                                 "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000\r\n"
                                 "\r\n"
                                 "1601-0b-00-0015-00-ff-00-00-0000-00000000 | \r\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("{\"line\":1,\"length\":20,"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"payload\":{\"sonar\":1,\"sonar_text\":\"on\"}"),
              std::string::npos);
    EXPECT_NE(run.output.find("{\"line\":3,\"length\":16,"), std::string::npos) << run.output;
}

TEST(DecodeProgram, RawStreamReportsABadFrameWithItsOffsetAndStatusOne) {
    const FrameBytes ping = BuildPingCommand(kHighFrequencySidescan, true);
    const FrameBytes bad = test::Bytes("16 01 0B 00 78 00 00 15 00 00 00 00 04 00 00 00");
    const DecodeRun run = Decode("--raw", Text(test::Concat({ping, bad, ping})));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("frame 1 at offset 0, 20 bytes: sonar on  subsystem 21"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("offset 20: bad marker (marker bytes 16 01, size 4)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("frame 2 at offset 36, 20 bytes"), std::string::npos) << run.output;

    const DecodeRun good = Decode("--raw -", Text(test::Concat({ping, BuildStatusRequest()})));
    EXPECT_EQ(good.status, 0) << good.output;
}

// A file that lives as long as the test, in a name of this process's own.
class InputFile {
  public:
    InputFile(const std::string& tag, const std::string& contents)
        : path_(testing::TempDir() + "decode_" + tag + "_" + std::to_string(getpid())) {
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~InputFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A console's record, told by its magic on standard input: every frame with its
// time and direction, the link events as notes in their place.
TEST(DecodeProgram, ARecordShowsTimesDirectionsAndNotes) {
    const std::string path =
        testing::TempDir() + "decode_record_" + std::to_string(getpid()) + ".pcapng";
    constexpr std::int64_t kStartUs = 1'765'843'200'000'000;
    FrameBytes report = test::Bytes("01 16 0B 00 29 00 00 00 00 00 00 00 40 00 00 00");
    report.resize(80, 0);
    {
        record::SessionRecorder recorder;
        ASSERT_EQ(recorder.Start(path, true), "");
        recorder.NoteEvent(kStartUs, "connected to 127.0.0.1:1700");
        recorder.RecordFrame(record::Direction::ToTopside, kStartUs + 1'000'250,
                             BuildStatusRequest());
        recorder.RecordFrame(record::Direction::FromTopside, kStartUs + 2'000'000, report);
        recorder.RecordFrame(record::Direction::ToTopside, kStartUs + 3'000'000,
                             BuildStatusRequest());
    }
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::remove(path.c_str());

    const DecodeRun text = Decode("", bytes);
    EXPECT_EQ(text.status, 0) << text.output;
    for (const char* line :
         {"2025-12-16T00:00:00.000000Z  note: connected to 127.0.0.1:1700\n",
          "\n2025-12-16T00:00:01.000250Z  console to topside program  frame 1 at offset 0, 116 "
          "bytes: status request\n",
          "\n2025-12-16T00:00:02.000000Z  topside program to console  frame 1 at offset 0, 80 "
          "bytes: status report  power 0 V",
          "\n2025-12-16T00:00:03.000000Z  console to topside program  frame 2 at offset 116, 116 "
          "bytes: status request\n"}) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
    }
    const DecodeRun json = Decode("--json", bytes);
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("{\"time\":\"2025-12-16T00:00:00.000000Z\",\"time_us\":"
                               "1765843200000000,\"note\":\"connected to 127.0.0.1:1700\"}\n"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("{\"time\":\"2025-12-16T00:00:02.000000Z\",\"time_us\":"
                               "1765843202000000,\"direction\":\"topside program to console\","
                               "\"conversation\":0,\"frame\":1,\"offset\":0,\"length\":80,"),
              std::string::npos)
        << json.output;
}

// A capture's conversations are found on the port asked for; a frame split over
// segments is one frame, at the time of the segment that completed it.
TEST(DecodeProgram, ACaptureIsReadOnThePortAskedFor) {
    test::CaptureBuilder capture(test::CaptureFormat::Pcap, record::pcapng::kLinkEthernet);
    test::TcpSession session(capture, 40100, 1800);
    const FrameBytes request = BuildStatusRequest();
    session.Open(1'765'843'200'000'000);
    session.SendAt(true, 0, FrameBytes(request.begin(), request.begin() + 10),
                   1'765'843'200'000'100);
    session.SendAt(true, 10, FrameBytes(request.begin() + 10, request.end()),
                   1'765'843'200'000'200);
    session.Close(1'765'843'201'000'000);
    const std::string bytes = capture.Take();

    const DecodeRun found = Decode("--json --port 1800", bytes);
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("\"time_us\":1765843200000200,\"direction\":\"console to "
                                "topside program\",\"conversation\":0,\"frame\":1,\"offset\":0,"
                                "\"length\":116,"),
              std::string::npos)
        << found.output;
    // Nothing on the default port is said, with the ports the capture holds.
    const DecodeRun elsewhere = Decode("--json", bytes);
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(elsewhere.output,
              "tidewell-decode: (standard input): no TCP conversation on port 1700; ports seen: "
              "1800\n");
}

TEST(DecodeProgram, ADamagedCaptureOrABadPortEndsWithStatusTwo) {
    std::string damaged = test::CaptureBuilder(test::CaptureFormat::Pcapng, 1).Take();
    const std::size_t at = damaged.size();
    damaged += std::string("\x06\x00\x00\x00\x0d\x00\x00\x00", 8) + std::string(8, '\0');
    const DecodeRun run = Decode("", damaged);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("tidewell-decode: (standard input): damaged block (length 13) at "
                              "offset " +
                              std::to_string(at) + "\n"),
              std::string::npos)
        << run.output;
    for (const char* port : {"--port 0", "--port 65536", "--port x", "--port", "--port 17a"}) {
        const DecodeRun bad = Decode(port, "");
        EXPECT_EQ(bad.status, 2) << port;
        EXPECT_NE(bad.output.find("--port wants a port number from 1 to 65535"), std::string::npos)
            << port << ": " << bad.output;
    }
}

TEST(DecodeProgram, SeveralInputsNameTheInputOfEachFrameAndFailure) {
    const std::string ping = "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000\n";
    const InputFile first("first", ping);
    const InputFile second("second", ping + "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01\n");
    const std::string both = first.Path() + " " + second.Path();

    const DecodeRun text = Decode(both, "");
    EXPECT_EQ(text.status, 1) << text.output;
    EXPECT_NE(text.output.find(first.Path() + ": line 1, 20 bytes: sonar on"), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find(second.Path() + ": line 1, 20 bytes: sonar on"), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find(second.Path() + ": line 2: "), std::string::npos) << text.output;

    const DecodeRun json = Decode("--json " + both, "");
    EXPECT_NE(json.output.find("{\"file\":\"" + second.Path() + "\",\"line\":2,\"error\":"),
              std::string::npos)
        << json.output;

    // Raw streams count frames and offsets from each input's start; '-' is named.
    const FrameBytes frame = BuildPingCommand(kHighFrequencySidescan, true);
    const InputFile raw("raw", Text(test::Concat({frame, frame})));
    const DecodeRun streams = Decode("--raw " + raw.Path() + " -", Text(frame));
    EXPECT_EQ(streams.status, 0) << streams.output;
    EXPECT_NE(streams.output.find(raw.Path() + ": frame 2 at offset 20,"), std::string::npos)
        << streams.output;
    EXPECT_NE(streams.output.find("(standard input): frame 1 at offset 0,"), std::string::npos)
        << streams.output;

    // One input keeps the plain form.
    EXPECT_EQ(Decode(first.Path(), "").output.find(first.Path()), std::string::npos);
}

// Inputs the table below reads, made once in a folder of this process's own.
class DecodeStreams : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = testing::TempDir() + "decode_streams_" + std::to_string(getpid());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ + "/dir");
        Write("good.hex", kPing + "\n");
        Write("bad.hex", kPing + "\n" + kPing.substr(0, kPing.size() - 6) + "\n");
        Write("bom.hex", "\xEF\xBB\xBF" + kPing + "\r\n");
        std::string junk;
        for (int round = 0; round < 400; ++round) {
            for (int byte = 0; byte < 256; ++byte) junk += static_cast<char>(byte);
        }
        Write("binary.bin", junk);
        const std::string box = FullMessageOutputBox();
        Write("box_crlf.txt", box);
        std::string pasted;  // as copied out of the box: LF line ends
        for (const char c : box) {
            if (c != '\r') pasted += c;
        }
        Write("box.txt", pasted);
        Write("box_less_one_line.txt", pasted.substr(pasted.find('\n') + 1));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    static void Write(const std::string& name, const std::string& contents) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << contents;
    }

    // The box's text once full, built as the console builds it: each new line
    // on top with CR LF, the oldest text cut off at 5000 characters, here in
    // the middle of a line.
    static std::string FullMessageOutputBox() {
        const std::string lines[] = {kPing, kReset,
                                     "1601-0b-00-0080-00-14-00-00-0000-00000004 | "
                                     "a0860100"};
        std::string log;
        for (std::size_t i = 0; i < 200; ++i) {
            const std::string& line = lines[i % 3];
            log = line + "\r\n" + log.substr(0, std::min(log.size(), 4998 - line.size()));
        }
        return log;
    }

    static inline const std::string kPing = "1601-0b-00-0078-00-15-00-00-0000-00000004 | 01000000";
    static inline const std::string kReset = "1601-0b-00-0015-00-ff-00-00-0000-00000000 | ";
    static inline std::string folder_;
};

struct StreamCase {
    const char* name;
    // Shell words; $D is the decoder, and the command runs in the inputs' folder.
    const char* command;
    int status;
    const char* output;    // standard output holds this ("" for nothing at all)
    const char* errors;    // standard error holds this ("" for nothing at all)
    int outputLines = -1;  // how many lines standard output has, when it matters
};

// A memory limit far below what the inputs would take if held whole (64 MB),
// and above what the decoder needs to start.
#define LIMITED "ulimit -v 65536; "

const StreamCase kStreamCases[] = {
    // Every read is checked: an input that cannot be read is named, exit 2.
    {"directory", "$D dir", 2, "", "tidewell-decode: dir: Is a directory\n"},
    {"directory_raw", "$D --raw dir", 2, "", "tidewell-decode: dir: Is a directory\n"},
    {"unreadable_file", "$D /proc/self/mem", 2, "", "/proc/self/mem: Input/output error"},
    {"closed_stdin", "$D <&-", 2, "", "(standard input): Bad file descriptor"},
    {"missing", "$D missing.hex", 2, "", "missing.hex: No such file or directory"},
    {"directory_then_good_file", "$D dir good.hex", 2, "good.hex: line 1, 20 bytes: sonar on",
     "dir: Is a directory"},
    // Write errors are errors.
    {"output_full", "$D good.hex > /dev/full", 2, "",
     "tidewell-decode: standard output: No space left on device\n"},
    {"output_closed", "$D good.hex >&-", 2, "", "standard output: Bad file descriptor"},
    {"help_output_full", "$D --help > /dev/full", 2, "", "No space left on device"},
    {"version_output_full", "$D --version > /dev/full", 2, "", "No space left on device"},
    {"help", "$D --help", 0, "Usage: tidewell-decode", ""},
    {"version", "$D --version", 0, "tidewell-decode " TIDEWELL_VERSION "\n", "", 1},
    {"bad_option", "$D --bogus", 2, "", "unknown option '--bogus'"},
    // Failures stay in the output; one line counts them on standard error.
    {"all_decoded", "$D good.hex", 0, "line 1, 20 bytes: sonar on", ""},
    {"one_failed", "$D bad.hex", 1, "line 2: payload does not match its size",
     "tidewell-decode: 1 failure, 1 frame decoded\n"},
    // A whole box pasted: its last line, cut by the box's limit, is noted, not failed.
    {"box_pasted", "$D box.txt", 0, "line 1, 16 bytes: reset",
     "tidewell-decode: box.txt: line 98: cut off by the Message Output box's 5000-character "
     "limit; not decoded\n"},
    {"box_saved_with_crlf", "$D box_crlf.txt", 0, "line 97, 16 bytes: reset",
     "box_crlf.txt: line 98: cut off by the Message Output"},
    {"line_cut_elsewhere", "$D box_less_one_line.txt", 1,
     "line 97: not a hex log line (the header ends early at column 27)",
     "tidewell-decode: 1 failure, 96 frames decoded\n"},
    {"byte_order_mark", "$D bom.hex", 0, "line 1, 20 bytes: sonar on", ""},
    // --count: one table over all inputs instead of the frames, the failures in
    // it; notes on standard error as ever. Hex lines have no direction.
    {"count", "$D --count good.hex bad.hex box.txt", 1,
     "message type   total\n"
     "reset             33\n"
     "sonar on          34\n"
     "range             32\n"
     "failures           1\n"
     "bytes skipped      0\n",
     "tidewell-decode: box.txt: line 98: cut off by the Message Output box's 5000-character "
     "limit; not decoded\n",
     6},
    {"count_json", "$D --count --json good.hex", 0,
     "{\"frames\":[{\"type\":120,\"type_name\":\"sonar on\",\"to_topside\":0,"
     "\"from_topside\":0,\"total\":1}],\"failures\":{\"to_topside\":0,\"from_topside\":0,"
     "\"total\":0},\"bytes_skipped\":{\"to_topside\":0,\"from_topside\":0,\"total\":0}}\n",
     "", 1},
    {"count_raw", "$D --count --raw binary.bin", 1,
     "message type    total\nfailures            2\nbytes skipped  102400\n", "", 3},
    // Plainly binary input: three failures, one hint, and no more.
    {"binary", "$D binary.bin", 1, "line 1: not a hex log line",
     "binary.bin: binary input? try --raw\ntidewell-decode: 3 failures, 0 frames decoded\n", 3},
    {"binary_raw", "$D --raw binary.bin", 1, "offset 0: oversize", "2 failures, 0 frames"},
    // Memory stays bounded by the largest frame, whatever the input.
    {"long_line", LIMITED "{ head -c 64M /dev/zero | tr '\\0' 0; echo; cat good.hex; } | $D", 1,
     "line 1: line too long (longer than the 100044 characters", "1 failure, 1 frame decoded", 13},
    {"zeros_hex", LIMITED "head -c 64M /dev/zero | $D", 1, "line 1: line too long",
     "1 failure, 0 frames decoded", 1},
    {"zeros_raw", LIMITED "head -c 64M /dev/zero | $D --raw", 1, "offset 0: bad marker",
     "2 failures, 0 frames decoded"},
    // One line of control bytes too long for any frame is binary at once: the
    // input may never end.
    {"zeros_device", "$D /dev/zero", 1, "line 1: line too long",
     "/dev/zero: binary input? try --raw\ntidewell-decode: 1 failure, 0 frames decoded\n", 1},
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.command;
}

class DecodeStreamRows : public DecodeStreams, public testing::WithParamInterface<StreamCase> {};

TEST_P(DecodeStreamRows, ExitStatusAndStreams) {
    const StreamCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (std::string_view(c.command).starts_with(LIMITED)) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a memory limit";
    }
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    if (std::string_view(c.command).starts_with(LIMITED)) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a memory limit";
    }
#endif
#endif
    test::ChildProcess shell;
    ASSERT_TRUE(shell.Start(
        "/bin/sh",
        {"-c", std::string("cd \"$0\" && D=\"$1\" && ") + c.command, folder_, TIDEWELL_DECODE_PATH},
        {}, test::ChildProcess::Streams::Separate));
    const std::optional<int> status = shell.WaitExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running";
    const std::string& output = shell.Output();
    const std::string& errors = shell.Errors();
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << output.substr(0, 2000) << errors;
    if (*c.output == '\0') {
        EXPECT_EQ(output.substr(0, 2000), "");
    } else {
        EXPECT_NE(output.find(c.output), std::string::npos) << output.substr(0, 2000);
    }
    if (*c.errors == '\0') {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_NE(errors.find(c.errors), std::string::npos) << errors;
    }
    if (c.outputLines >= 0) {
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.outputLines)
            << output.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeStreamRows, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return info.param.name;
                         });

// Output appears as each frame is decoded whenever the input has to wait: a
// frame written into a pipe that stays open is shown while it stays open.
TEST_F(DecodeStreams, ShowsEachFrameWhileTheInputWaits) {
    const std::string fifo = folder_ + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    test::ChildProcess decoder;
    ASSERT_TRUE(decoder.Start(TIDEWELL_DECODE_PATH, {fifo}));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const std::string line = kPing + "\n";
    EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(decoder.WaitForOutput("line 1, 20 bytes: sonar on", std::chrono::seconds(30)))
        << decoder.Output();
    EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(decoder.WaitForOutput("line 2, 20 bytes: sonar on", std::chrono::seconds(30)))
        << decoder.Output();
    ::close(writer);
    const std::optional<int> status = decoder.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A capture read as it is made (tcpdump -w - | tidewell-decode): each frame is
// shown while the capture goes on.
TEST_F(DecodeStreams, ShowsEachFrameOfACaptureWhileItIsMade) {
    const std::string fifo = folder_ + "/capture-pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    test::ChildProcess decoder;
    ASSERT_TRUE(decoder.Start(TIDEWELL_DECODE_PATH, {fifo}));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    test::CaptureBuilder capture(test::CaptureFormat::Pcapng, record::pcapng::kLinkLinuxCooked);
    test::TcpSession session(capture, 40200);
    session.Open(1'765'843'200'000'000);
    session.Send(true, BuildStatusRequest(), 1'765'843'200'000'100);
    std::string bytes = capture.Take();
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(decoder.WaitForOutput("frame 1 at offset 0, 116 bytes: status request",
                                      std::chrono::seconds(30)))
        << decoder.Output();
    session.Send(true, BuildStatusRequest(), 1'765'843'202'200'100);
    bytes = capture.Take();
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(decoder.WaitForOutput("frame 2 at offset 116, 116 bytes: status request",
                                      std::chrono::seconds(30)))
        << decoder.Output();
    ::close(writer);
    const std::optional<int> status = decoder.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Input that never waits (a device) still shows what has been decoded, so a
// run stopped from outside has printed what it found.
TEST_F(DecodeStreams, ShowsOutputOfInputThatNeverWaits) {
    test::ChildProcess decoder;
    ASSERT_TRUE(decoder.Start(TIDEWELL_DECODE_PATH, {"--raw", "/dev/zero"}));
    EXPECT_TRUE(
        decoder.WaitForOutput("offset 0: bad marker (marker bytes 00 00", std::chrono::seconds(30)))
        << decoder.Output();
    decoder.Kill();
}

}  // namespace
}  // namespace tidewell
