// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

// Runs one child program at a time and gathers what it writes through non-blocking pipes. Start
// spawns the child, and after that Collect is the one place that moves bytes from the pipes into
// the two text buffers; the output getters and both waits go through it. WaitExit reaps the child
// and keeps its status, while Kill and the destructor rely on WaitExit so that no zombie stays
// behind. A descriptor or process id of -1 means there is none.
extern char** environ;

namespace tidewell::test {

namespace {

using Clock = std::chrono::steady_clock;

// The step of the exit wait; it sets how finely a close time is measured.
constexpr ChildProcess::Millis kExitPollStep{2};
// The longest a wait on the pipes lasts before the exit is looked at again.
constexpr int kPipeWaitStepMs = 20;
// A killed process is gone at once; this only bounds a wait that cannot hang.
constexpr ChildProcess::Millis kKillReapLimit{5000};

// An entry without '=' is returned whole, because substr accepts npos as a length; "A=b=c" gives
// "A".
std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Part of a millisecond is cut off, so 0.9 ms left counts as 0, the deadline reached.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<ChildProcess::Millis>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends what `fd` holds now; closes it and sets it to -1 at its end.
void ReadAvailable(int& fd, std::string& into) {
    char buffer[4096];
    while (fd >= 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            ::close(fd);
            fd = -1;
        } else if (errno != EINTR) {
            return;  // nothing more for now
        }
    }
}

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
    ClosePipes();
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, Streams streams,
                         Input input) {
    // A reused object first drops its earlier child, pipes, status and text, so nothing from the
    // last run shows up in this one.
    Kill();
    ClosePipes();
    status_.reset();
    out_.clear();
    err_.clear();

    int out[2];
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if ((streams == Streams::Separate && ::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) ||
        (input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps only these two.
    // Its ends are blocking, as a program expects its output to be.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // With merged streams err[1] is still -1, so stderr shares the output pipe and both texts land
    // in out_ in the order written.
    posix_spawn_file_actions_adddup2(&actions, err[1] >= 0 ? err[1] : out[1], STDERR_FILENO);
    if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);

    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // These pointers lead into argvText, which must not change or go away before the spawn. The
    // path itself becomes argv[0].
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText(environment);
    // Inherited entries are added only where the caller gave none of that name: with "HOME=/tmp"
    // passed in, the parent's HOME is left out.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const bool replaced =
            std::any_of(environment.begin(), environment.end(),
                        [&](const std::string& own) { return NameOf(own) == NameOf(*entry); });
        if (!replaced) envText.emplace_back(*entry);
    }
    std::vector<char*> env;
    for (std::string& text : envText) env.push_back(text.data());
    env.push_back(nullptr);

    // The call returns an error number rather than setting errno, and does not search PATH.
    const int result =
        ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent must let go of the child's ends; while it held a write end, reading would never
    // reach the end of the output.
    if (err[1] >= 0) ::close(err[1]);
    if (in[0] >= 0) ::close(in[0]);
    // Stored before the result is looked at, so that ClosePipes can also clean up after a failed
    // spawn.
    outFd_ = out[0];
    errFd_ = err[0];
    inFd_ = in[1];
    if (result != 0) {
        pid_ = -1;
        ClosePipes();
        return false;
    }
    return true;
}

void ChildProcess::Collect(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // With both pipes gone, poll would just sleep out the timeout, as it skips negative
    // descriptors.
    if (timeoutMs > 0 && (outFd_ >= 0 || errFd_ >= 0)) {
        while (::poll(fds, 2, timeoutMs) < 0 && errno == EINTR) {
        }
    }
    ReadAvailable(outFd_, out_);
    ReadAvailable(errFd_, err_);
}

const std::string& ChildProcess::Output() {
    Collect(0);
    return out_;
}

const std::string& ChildProcess::Errors() {
    Collect(0);
    return err_;
}

bool ChildProcess::WaitForOutput(std::string_view text, Millis timeout, std::size_t from) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Reading comes before the checks, so text already in the pipe is found even with a zero
        // timeout.
        Collect(0);
        if (out_.find(text, from) != std::string::npos) return true;
        if (outFd_ < 0 || RemainingMs(deadline) == 0) return false;
        Collect(std::min(RemainingMs(deadline), kPipeWaitStepMs));
    }
}

// The caller now owns the descriptor and must read and close it. Text already collected stays in
// out_, and later output no longer arrives there.
int ChildProcess::TakeOutputFd() {
    const int fd = outFd_;
    outFd_ = -1;
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ChildProcess::Signal(int signal) const {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

std::optional<int> ChildProcess::WaitExit(Millis timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (pid_ > 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // This is the raw wait status, to be taken apart with WIFEXITED and its relatives.
                // It is kept, so later calls return it at once.
                status_ = status;
            } else if (done < 0 && errno != EINTR) {
                pid_ = -1;  // not ours to wait for any more
            }
        }
        if (status_) {
            Collect(0);
            return status_;
        }
        if (pid_ <= 0 || Clock::now() >= deadline) return std::nullopt;
        // Emptying the pipes while waiting keeps a child with much output from blocking on a full
        // pipe and never exiting.
        Collect(0);
        std::this_thread::sleep_for(kExitPollStep);
    }
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    if (!WaitExit(kKillReapLimit)) pid_ = -1;  // cannot happen to a killed child of ours
}

void ChildProcess::CloseInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
}

void ChildProcess::ClosePipes() {
    for (int* fd : {&outFd_, &errFd_, &inFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace tidewell::test
