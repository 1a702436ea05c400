// Runs build/bin/topside-sim as a child process for a test: picks it a free
// loopback port, collects what it prints, signals it, and never leaves it
// behind (the destructor kills and reaps it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::simtest {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// A port in 20000-40000 that nothing on 127.0.0.1 holds at this moment.
std::uint16_t PickFreePort();

class SimProcess {
  public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    // Starts the simulator with exactly these arguments.
    bool Start(const std::vector<std::string>& args);
    // Starts it on a free port (plus the extra arguments) and waits until it
    // reports that it listens, trying another port should that one be taken.
    bool StartListening(const std::vector<std::string>& extraArgs = {}, Millis timeout = 10s);
    std::uint16_t Port() const { return port_; }

    // Waits until `text` has appeared on its standard output at or after `from`.
    bool WaitForOutput(std::string_view text, Millis timeout, std::size_t from = 0);
    const std::string& Output();
    const std::string& Errors();

    bool Signal(int signal);
    // The wait status once it has ended within the timeout, nothing otherwise.
    std::optional<int> WaitExit(Millis timeout);
    bool Running() const { return pid_ > 0; }

  private:
    void Drain(int timeoutMs);
    void Reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::uint16_t port_ = 0;
};

}  // namespace tidewell::simtest
