// SPDX-License-Identifier: GPL-3.0-or-later
// The listening side of the simulator: an ordinary listener, and one that
// never accepts and whose backlog is kept full, so that a client's connect hangs.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/unique_fd.h"

namespace tidewell::sim {

// "127.0.0.1:1700"
std::string EndpointText(const sockaddr_in& address);
std::string PeerText(int connectedFd);

// A non-blocking listening socket with SO_REUSEADDR, so the simulator can
// listen again at once on a port whose old connections linger in TIME_WAIT.
// On failure the result is not Valid() and `error` says why.
UniqueFd OpenListener(const sockaddr_in& address, int backlog, std::string& error);
std::uint16_t BoundPort(int fd);

struct FilledBacklog {
    std::vector<UniqueFd> connections;  // keep them open for as long as the hang lasts
    int completed = 0;                  // connections the listener's queue took
    bool hanging = false;               // a further connect did not complete
    std::string problem;                // why the backlog could not be filled
};

// Connects to a listener made with backlog 0 that nobody accepts from, until a
// further non-blocking connect no longer completes: from then on the kernel
// drops every new connection request, so a client's connect waits.
FilledBacklog FillBacklog(const sockaddr_in& address);

}  // namespace tidewell::sim
