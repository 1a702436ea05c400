#include "tests/sim/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

extern char** environ;

namespace tidewell::simtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortAttempts = 8;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool PortIsFree(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

void ReadAvailable(int& fd, std::string& into) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR)) continue;
        if (got == 0) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

}  // namespace

std::uint16_t PickFreePort() {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> range(20000, 40000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(range(random));
        if (PortIsFree(port)) return port;
    }
    return 0;
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0) return false;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);

    std::vector<std::string> argvText{TOPSIDE_SIM_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    const int result =
        posix_spawn(&pid_, TOPSIDE_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (result != 0) {
        pid_ = -1;
        close(out[0]);
        close(err[0]);
        return false;
    }
    outFd_ = out[0];
    errFd_ = err[0];
    for (int fd : {outFd_, errFd_}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    status_.reset();
    out_.clear();
    err_.clear();
    return true;
}

bool SimProcess::StartListening(const std::vector<std::string>& extraArgs, Millis timeout) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = PickFreePort();
        std::vector<std::string> args{"--port", std::to_string(port_)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!Start(args)) return false;
        if (WaitForOutput("listening on", timeout)) return true;
        // Someone took the port in the meantime: the simulator gave up, try another.
        if (!WaitExit(2s)) return false;
    }
    return false;
}

void SimProcess::Drain(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ >= 0 || errFd_ >= 0) poll(fds, 2, timeoutMs);
    ReadAvailable(outFd_, out_);
    ReadAvailable(errFd_, err_);
}

bool SimProcess::WaitForOutput(std::string_view text, Millis timeout, std::size_t from) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (out_.find(text, from) != std::string::npos) return true;
        if (outFd_ < 0 || RemainingMs(deadline) == 0) return false;
        Drain(std::min(RemainingMs(deadline), 100));
    }
}

const std::string& SimProcess::Output() {
    Drain(0);
    return out_;
}

const std::string& SimProcess::Errors() {
    Drain(0);
    return err_;
}

bool SimProcess::Signal(int signal) {
    return pid_ > 0 && kill(pid_, signal) == 0;
}

void SimProcess::Reap(bool block) {
    if (pid_ <= 0) return;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        status_ = status;
        pid_ = -1;
    }
}

std::optional<int> SimProcess::WaitExit(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Reap(false);
        if (status_) {
            Drain(0);
            return status_;
        }
        if (RemainingMs(deadline) == 0) return std::nullopt;
        // Keep its pipes drained, so that it never blocks on a full one while we wait.
        Drain(std::min(RemainingMs(deadline), 20));
        if (outFd_ < 0 && errFd_ < 0) std::this_thread::sleep_for(5ms);
    }
}

}  // namespace tidewell::simtest
