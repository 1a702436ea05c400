// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace tidewell::test {

namespace {

constexpr int kPortAttempts = 400;
constexpr int kLowestPort = 20000;
constexpr int kPortSpan = 28000;  // up to 47999
constexpr int kPortStride = 7919;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// The next port to try; consecutive calls in one process move on, so that a
// port just handed out is not the first one tried again.
std::uint16_t NextCandidate() {
    static std::atomic<int> next{static_cast<int>(::getpid()) % kPortSpan};
    const int at = next.fetch_add(kPortStride) % kPortSpan;
    return static_cast<std::uint16_t>(kLowestPort + (at < 0 ? at + kPortSpan : at));
}

int BindTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = Loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int BindLoopback(std::uint16_t port, std::uint16_t& bound) {
    if (port != 0) {
        const int fd = BindTo(port);
        if (fd >= 0) bound = port;
        return fd;
    }
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const std::uint16_t candidate = NextCandidate();
        const int fd = BindTo(candidate);
        if (fd >= 0) {
            bound = candidate;
            return fd;
        }
    }
    return -1;
}

int ListenOnLoopback(std::uint16_t port, std::uint16_t& bound, int backlog) {
    std::uint16_t candidate = 0;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int fd = BindLoopback(port, candidate);
        if (fd < 0) return -1;
        if (::listen(fd, backlog) == 0) {
            bound = candidate;
            return fd;
        }
        ::close(fd);
        // Bound but not listening: another socket listens there with the same
        // address reuse; a fixed port has no other to try.
        if (port != 0) return -1;
    }
    return -1;
}

std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    const int fd = BindLoopback(0, port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

int ConnectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    const sockaddr_in peer = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tidewell::test
