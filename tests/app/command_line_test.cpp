// SPDX-License-Identifier: GPL-3.0-or-later
// tidewell's command line, run as a user runs it with no display at all: --help
// and --version answer on standard output, anything else is a usage error, and
// the console itself says in one line that it found no display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/child_process.h"

namespace tidewell {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    const char* arguments;  // shell words after the program, redirections included
    int status;
    const char* output;  // standard output begins with this
    const char* errors;  // standard error holds this ("" for nothing at all)
};

const Case kCases[] = {
    {"help", "--help", 0, "Usage: tidewell [--help] [--version]\n\nThe operator console", ""},
    {"short_help", "-h", 0, "Usage: tidewell", ""},
    {"version", "--version", 0, "tidewell " TIDEWELL_VERSION "\n", ""},
    {"unknown_option", "--bogus", 2, "", "tidewell: unknown option '--bogus'\nUsage: tidewell"},
    {"qt_option", "-platform offscreen", 2, "", "unknown option '-platform'"},
    {"argument", "capture.pcap", 2, "", "tidewell: unexpected argument 'capture.pcap'"},
    {"help_then_other", "--help --bogus", 2, "", "unknown option '--bogus'"},
    {"help_unwritable", "--help > /dev/full", 2, "", "tidewell: standard output: "},
    {"version_unwritable", "--version > /dev/full", 2, "", "No space left on device"},
};

constexpr const char* kNoDisplay =
    "tidewell: no display found; QT_QPA_PLATFORM=offscreen runs the console without one\n";

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.arguments;
}

class TidewellCommandLine : public testing::TestWithParam<Case> {};

TEST_P(TidewellCommandLine, AnswersWithoutADisplay) {
    const Case& c = GetParam();
    test::ChildProcess program;
    // No display and no platform chosen: Qt would abort if it were started.
    ASSERT_TRUE(
        program.Start("/usr/bin/env",
                      {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "/bin/sh",
                       "-c", std::string("exec \"$0\" ") + c.arguments, TIDEWELL_PATH},
                      {}, test::ChildProcess::Streams::Separate));
    const std::optional<int> status = program.WaitExit(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << program.Errors();
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << program.Errors();
    EXPECT_TRUE(program.Output().starts_with(c.output)) << program.Output();
    if (*c.errors == '\0') {
        EXPECT_EQ(program.Errors(), "");
    } else {
        EXPECT_NE(program.Errors().find(c.errors), std::string::npos) << program.Errors();
    }
    if (c.status != 0) {
        EXPECT_EQ(program.Output(), "");
    }
}

// No display set, or one set that cannot be reached: one line, status 1, and
// nothing else of Qt's (no abort, no advice to reinstall).
TEST(TidewellWithoutDisplay, SaysSoInOneLine) {
    for (const char* display : {"", ":4711"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + display);
        test::ChildProcess program;
        ASSERT_TRUE(program.Start("/usr/bin/env",
                                  {"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                   std::string("DISPLAY=") + display, TIDEWELL_PATH},
                                  {}, test::ChildProcess::Streams::Separate));
        const std::optional<int> status = program.WaitExit(30s);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << program.Errors();
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(program.Errors(), kNoDisplay);
        EXPECT_EQ(program.Output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TidewellCommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tidewell
