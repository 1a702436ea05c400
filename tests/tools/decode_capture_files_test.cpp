// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode on the capture files that must not hurt a reader: the exit
// status and what standard error says of each, the memory bound where the
// bound is the point, and --count telling what a full decode shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "decode/frame_counts.h"
#include "support/capture_cases.h"
#include "support/child_process.h"

namespace tidewell {
namespace {

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(DecodeCaptureFiles, ExitStatusAndWhatStandardErrorSays) {
    const std::string folder = testing::TempDir() + "decode_captures_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    for (const test::CaptureCase& c : test::CaptureCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string command = "\"$0\" \"$1\" > /dev/null";
        // A sanitizer's shadow memory does not fit under a memory limit.
        if (c.decodeMemoryKb > 0 && !UnderSanitizer()) {
            command = "ulimit -v " + std::to_string(c.decodeMemoryKb) + "; " + command;
        }
        test::ChildProcess decoder;
        ASSERT_TRUE(decoder.Start("/bin/sh", {"-c", command, TIDEWELL_DECODE_PATH, path}, {},
                                  test::ChildProcess::Streams::Separate));
        const std::optional<int> status = decoder.WaitExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << *status << decoder.Errors();
        EXPECT_EQ(WEXITSTATUS(*status), c.decodeStatus) << decoder.Errors();
        if (c.decodeErrors.empty()) {
            EXPECT_EQ(decoder.Errors(), "");
        } else {
            EXPECT_NE(decoder.Errors().find(c.decodeErrors), std::string::npos) << decoder.Errors();
        }
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder);
}

struct DecoderRun {
    int status = -1;
    std::string output;
};

// The decoder's output goes to a file: a full decode of some of these files is
// tens of megabytes.
DecoderRun RunDecoder(const std::string& options, const std::string& path) {
    const std::string outputPath = path + ".out";
    test::ChildProcess decoder;
    DecoderRun run;
    if (!decoder.Start("/bin/sh",
                       {"-c", "\"$0\" " + options + " \"$1\" > \"$2\" 2>/dev/null",
                        TIDEWELL_DECODE_PATH, path, outputPath},
                       {}, test::ChildProcess::Streams::Separate)) {
        return run;
    }
    const std::optional<int> status = decoder.WaitExit(std::chrono::seconds(60));
    if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
    std::ifstream output(outputPath, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(output), {});
    std::filesystem::remove(outputPath);
    return run;
}

// The number that follows `key` in a line of JSON; nothing when the key is absent.
std::optional<std::uint64_t> NumberAfter(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return std::stoull(std::string(line.substr(at + key.size(), 24)));
}

// A full decode's JSON lines counted as --count counts them: the frames of each
// type each way, the failures, and the bytes of the failures that skipped some.
decode::FrameCounts CountsOf(const std::string& json) {
    using Way = decode::FrameCounts::Way;
    decode::FrameCounts counts;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        const Way way =
            line.find("\"direction\":\"console to topside program\"") != std::string::npos
                ? Way::ToTopside
            : line.find("\"direction\":\"topside program to console\"") != std::string::npos
                ? Way::FromTopside
                : Way::None;
        // A failure's error is a text; a status report's is a number.
        if (line.find("\"error\":\"") != std::string::npos) {
            counts.Failure(way);
            if (line.find("\"error\":\"skipped\"") != std::string::npos) {
                counts.Skipped(NumberAfter(line, "\"detail\":\"").value(), way);
            }
        } else if (const auto type = NumberAfter(line, "\"type\":")) {
            counts.Frame(static_cast<std::uint16_t>(*type), way);
        }
    }
    return counts;
}

TEST(DecodeCaptureFiles, CountTellsWhatAFullDecodeShows) {
    const std::string folder = testing::TempDir() + "count_captures_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    for (const test::CaptureCase& c : test::CaptureCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        const DecoderRun full = RunDecoder("--json", path);
        const DecoderRun counted = RunDecoder("--count --json", path);
        std::string expected;
        CountsOf(full.output).AppendJson(expected);
        EXPECT_EQ(counted.output, expected);
        EXPECT_EQ(counted.status, full.status);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tidewell
