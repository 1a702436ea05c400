// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace tidewell {
namespace {

// Checks every argument before answering any, so one unknown argument is a usage error even after
// a valid --help. When all are known, the first one picks the text, and Answer turns the outcome
// of writing it into the exit status. Without arguments the caller gets no status and goes on to
// start the console.
constexpr int kDone = 0;
constexpr int kUsageError = 2;

constexpr const char* kUsage = "Usage: tidewell [--help] [--version]\n";

constexpr const char* kHelp =
    "\n"
    "The operator console of a survey sonar's topside program. It connects to the\n"
    "topside program at 127.0.0.1, port 1700 (both can be changed in its window),\n"
    "sends the commands its controls are set to, lists every command it sends in hex\n"
    "and shows the link's and the sonar's status. It reconnects by itself.\n"
    "\n"
    "It takes no other command line. To run it without a display, set\n"
    "QT_QPA_PLATFORM=offscreen.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n";

// Standard output written in full, or the reason on standard error.
int Answer(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) std::fwrite(text.data(), 1, text.size(), stdout);
    // The fwrite results are not looked at: a failed write sets the stream's error flag, and text
    // still buffered may fail only at the flush, as on a full disk.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tidewell: standard output: %s\n", std::strerror(errno));
        return kUsageError;
    }
    return kDone;
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv) {
    // Also guarantees that argv[1] exists for the choice below.
    if (argc < 2) return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "--version") continue;
        std::fprintf(stderr, "tidewell: %s '%s'\n%sTry 'tidewell --help' for more.\n",
                     arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i],
                     kUsage);
        return kUsageError;
    }
    // Only the first argument counts: "--version --help" prints the version, "--help --version"
    // the help.
    if (std::string_view(argv[1]) == "--version") {
        return Answer({"tidewell " TIDEWELL_VERSION "\n"});
    }
    return Answer({kUsage, kHelp});
}

}  // namespace tidewell
