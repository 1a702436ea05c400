// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace tidewell::simtest {

namespace {

constexpr int kPortAttempts = 8;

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

bool SimProcess::Start(const std::vector<std::string>& args) {
    return ChildProcess::Start(TOPSIDE_SIM_PATH, args, {}, Streams::Separate);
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

}  // namespace tidewell::simtest
