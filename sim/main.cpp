// SPDX-License-Identifier: GPL-3.0-or-later
// topside-sim: a stand-in for the sonar's topside program, for demonstration
// and for trying the console against a peer that misbehaves on purpose.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim/replay.h"
#include "sim/scenario.h"
#include "sim/sim_log.h"
#include "sim/sim_options.h"
#include "sim/sim_server.h"

namespace {

// The write end of the pipe that wakes the loop; the handler may only write to it.
int g_wakeWrite = -1;

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = write(g_wakeWrite, &byte, 1);
    errno = saved;
}

// Writes `text` to standard output; a text that cannot be written entirely
// (a full disc, a closed pipe) is an error the caller reports.
int PrintAll(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        const int error = errno;
        std::fprintf(stderr, "topside-sim: cannot write to standard output: %s\n",
                     std::strerror(error));
        return 1;
    }
    return 0;
}

bool MakeWakePipe(int (&fds)[2]) {
    if (pipe(fds) != 0) return false;
    for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tidewell::sim;

    SimOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseOutcome::Help:
            return PrintAll(UsageText());
        case ParseOutcome::Version:
            return PrintAll(std::string("topside-sim ") + TIDEWELL_VERSION + "\n");
        case ParseOutcome::Error:
            std::fprintf(stderr, "topside-sim: %s\n%s\nTry 'topside-sim --help' for more.\n",
                         error.c_str(), UsageLine().c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }

    if (!options.scenarioPath.empty()) {
        // A bad scenario is found now, not half-way through a demonstration.
        if (const auto problem = LoadScenario(options.scenarioPath, options.scenario)) {
            std::fprintf(stderr, "topside-sim: %s\n", problem->c_str());
            return 2;
        }
    }

    SimLog log;
    std::unique_ptr<Replay> replay;
    if (!options.replayPath.empty()) {
        // A record that cannot be played is found now, not when a console is waiting.
        std::string problem;
        replay = Replay::Open(options.replayPath, options.replaySpeed, log, problem);
        if (!replay) {
            std::fprintf(stderr, "topside-sim: %s\n", problem.c_str());
            return 2;
        }
    }

    int wake[2];
    if (!MakeWakePipe(wake)) {
        std::fprintf(stderr, "topside-sim: pipe: %s\n", std::strerror(errno));
        return 1;
    }
    g_wakeWrite = wake[1];
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A write to a log reader that has gone fails with EPIPE instead, and the
    // simulator ends by itself (its sockets send with MSG_NOSIGNAL anyway).
    signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, it may not read the terminal: a
    // read then fails instead of stopping the process, and is tried later.
    signal(SIGTTIN, SIG_IGN);

    SimServer server(options, log, wake[0], std::move(replay));
    return server.Run(STDIN_FILENO);
}
