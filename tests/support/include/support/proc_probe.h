// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel shows of a process and of the loopback connections, read
// from /proc: how many descriptors a process holds, and the TCP sockets on a
// port with their state and unread bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/descriptors.h"

namespace tidewell::test {

// The kernel's TCP states as /proc/net/tcp numbers them.
enum class TcpState : int { Established = 1, SynSent = 2, Listen = 10 };

struct TcpSocket {
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    int state = 0;
    std::uint32_t receiveQueue = 0;  // bytes arrived and not yet read
    unsigned long inode = 0;
};

// Every IPv4 TCP socket of this network namespace with `port` at either end.
std::vector<TcpSocket> TcpSocketsOnPort(std::uint16_t port);

// The established connection whose local end is `port` (the listener's side):
// the bytes waiting unread in it, or nothing when there is no such connection.
std::optional<std::uint32_t> UnreadOnServerSide(std::uint16_t port);
// Whether a socket of process `pid` is trying to connect to `port` (its SYN
// not answered).
bool ConnectPending(pid_t pid, std::uint16_t port);
// Whether anything listens on `port`.
bool Listening(std::uint16_t port);

}  // namespace tidewell::test
