// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell-decode on the capture files that must not hurt a reader: the exit
// status and what standard error says of each, and the memory bound where the
// bound is the point.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace tidewell
