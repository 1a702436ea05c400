// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/proc_probe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace tidewell::test {

namespace {

// The inodes of the sockets among a process's descriptors ("socket:[12345]").
std::set<unsigned long> SocketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    // A process that has gone, or whose descriptors may not be read, gives the empty set, and
    // ConnectPending then answers false.
    if (dir == nullptr) return inodes;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64] = {};
        const std::string link = path + "/" + entry->d_name;
        // readlink writes no terminator: the zeroed buffer and the byte held back make `target` a
        // proper string for sscanf. A descriptor closed since readdir listed it fails here and is
        // skipped.
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
    return inodes;
}

}  // namespace

std::vector<TcpSocket> TcpSocketsOnPort(std::uint16_t port) {
    std::vector<TcpSocket> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column headings
    while (std::getline(table, line)) {
        // "  0: 0100007F:06A4 0100007F:9C40 01 00000000:00000010 ..."
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        unsigned transmitQueue = 0, receiveQueue = 0;
        unsigned long inode = 0;
        // ... tr tm->when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %8X:%8X %*X:%*X %*X %*u %*u %lu",
                        &localAddress, &localPort, &remoteAddress, &remotePort, &state,
                        &transmitQueue, &receiveQueue, &inode) != 8) {
            continue;
        }
        // The scan reads ports and state as hex, so 06A4 is port 1700 and state 0A is 10,
        // TcpState::Listen. A loopback connection has a row for each end with the ports swapped,
        // and both are kept.
        if (localPort != port && remotePort != port) continue;
        sockets.push_back({static_cast<std::uint16_t>(localPort),
                           static_cast<std::uint16_t>(remotePort), static_cast<int>(state),
                           receiveQueue, inode});
    }
    return sockets;
}

std::optional<std::uint32_t> UnreadOnServerSide(std::uint16_t port) {
    for (const TcpSocket& socket : TcpSocketsOnPort(port)) {
        // The client's row of the same connection has `port` as its remote end; testing the local
        // one picks the listener's side. With several connections, the first row in the table
        // answers.
        if (socket.localPort == port && socket.state == static_cast<int>(TcpState::Established)) {
            return socket.receiveQueue;
        }
    }
    return std::nullopt;
}

bool ConnectPending(pid_t pid, std::uint16_t port) {
    // The table names no process, only each socket's inode, so the inodes among the descriptors of
    // `pid` tell its connection attempts from those of other processes to the same port.
    const std::set<unsigned long> own = SocketInodes(pid);
    for (const TcpSocket& socket : TcpSocketsOnPort(port)) {
        if (socket.remotePort == port && socket.state == static_cast<int>(TcpState::SynSent) &&
            own.count(socket.inode) > 0) {
            return true;
        }
    }
    return false;
}

bool Listening(std::uint16_t port) {
    for (const TcpSocket& socket : TcpSocketsOnPort(port)) {
        if (socket.localPort == port && socket.state == static_cast<int>(TcpState::Listen)) {
            return true;
        }
    }
    return false;
}

}  // namespace tidewell::test
