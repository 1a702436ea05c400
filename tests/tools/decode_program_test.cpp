// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode run as a user runs it: input on standard input or in files,
// the exit status telling whether everything decoded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/command_builders.h"
#include "tests/protocol/byte_vectors.h"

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

TEST(DecodeProgram, UsageErrorsEndWithStatusTwo) {
    EXPECT_EQ(Decode("--bogus", "").status, 2);
    EXPECT_EQ(Decode("/nonexistent/input", "").status, 2);
    const DecodeRun help = Decode("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: tidewell-decode"), std::string::npos);
}

}  // namespace
}  // namespace tidewell
