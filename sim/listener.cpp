// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace tidewell::sim {

namespace {

// A loopback handshake that the listener accepts completes within the
// connect call itself; one that is still open after this long was dropped.
constexpr int kHandshakeWaitMs = 300;
// Bounds the attempts in FillBacklog, in case the kernel goes on completing connections.
constexpr int kMaxBacklogFillers = 16;

// Adds O_NONBLOCK to the flags already set; on failure errno is left for the caller to report.
bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Takes the error number as an argument because a failed handshake reports its own through
// SO_ERROR, not errno.
std::string SystemError(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Pending means that the handshake was still open when the wait ran out, which is how a full
// backlog shows itself.
enum class ConnectResult { Completed, Pending, Failed };

// Expects a non-blocking fd; on a blocking one, connect itself would wait and waitMs would have no
// effect. `error` is set only when the result is Failed.
ConnectResult ConnectWithin(int fd, const sockaddr_in& address, int waitMs, std::string& error) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectResult::Completed;
    }
    if (errno != EINPROGRESS) {
        error = SystemError("connect", errno);
        return ConnectResult::Failed;
    }
    pollfd entry{fd, POLLOUT, 0};
    // The deadline is fixed once, so a signal cannot lengthen the wait: interrupted after 100 of
    // 300 ms, the next poll waits about 200.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ConnectResult::Pending;
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready == 0) return ConnectResult::Pending;
        if (ready > 0) break;
        if (errno != EINTR) {
            error = SystemError("poll", errno);
            return ConnectResult::Failed;
        }
    }
    // poll wakes for a failed handshake as well as a completed one; SO_ERROR tells them apart.
    int soError = 0;
    socklen_t length = sizeof soError;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
        error = SystemError("connect", soError);
        return ConnectResult::Failed;
    }
    return ConnectResult::Completed;
}

}  // namespace

// The address and port are in network byte order; if the address cannot be converted, the text
// keeps its "?".
std::string EndpointText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string PeerText(int connectedFd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(connectedFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
    return EndpointText(peer);
}

// Returns a bound, listening, non-blocking socket, or an empty UniqueFd with `error` naming the
// call that failed.
UniqueFd OpenListener(const sockaddr_in& address, int backlog, std::string& error) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (!fd.Valid()) {
        error = SystemError("socket", errno);
        return {};
    }
    fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
    const int on = 1;
    // Must come before bind. Without it, reopening the same port can fail while old connections on
    // it are still in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = SystemError("bind", errno);
        return {};
    }
    if (listen(fd.Get(), backlog) != 0) {
        error = SystemError("listen", errno);
        return {};
    }
    // A connection can vanish between poll and accept; accept then returns EAGAIN instead of
    // blocking the loop.
    if (!SetNonBlocking(fd.Get())) {
        error = SystemError("fcntl", errno);
        return {};
    }
    return fd;
}

// Asks the kernel, since binding to port 0 lets it choose the port. Returns 0 if it cannot tell.
std::uint16_t BoundPort(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

// Connects to the listener, accepting nothing, until one connect stays pending. If two complete
// and the third hangs, the result has completed = 2, three connections and hanging = true. It
// blocks the caller meanwhile, for up to 300 ms on each attempt.
FilledBacklog FillBacklog(const sockaddr_in& address) {
    FilledBacklog filled;
    for (int i = 0; i < kMaxBacklogFillers; ++i) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
        if (!fd.Valid() || !SetNonBlocking(fd.Get())) {
            filled.problem = SystemError("socket", errno);
            return filled;
        }
        fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
        const ConnectResult result =
            ConnectWithin(fd.Get(), address, kHandshakeWaitMs, filled.problem);
        // ConnectWithin has filled in the problem; the connections made so far are still returned.
        if (result == ConnectResult::Failed) return filled;
        // The pending socket is kept too: closing it would abandon the handshake.
        filled.connections.push_back(std::move(fd));
        if (result == ConnectResult::Pending) {
            filled.hanging = true;
            return filled;
        }
        ++filled.completed;
    }
    filled.problem = "every one of " + std::to_string(kMaxBacklogFillers) +
                     " connections completed; the backlog does not fill";
    return filled;
}

}  // namespace tidewell::sim
