// SPDX-License-Identifier: GPL-3.0-or-later
// Sockets on 127.0.0.1 for the benchmark's peers and reference programs.
#pragma once

#include <cstdint>

namespace tidewell::bench {

// A listening socket on 127.0.0.1:port (0 for any free port), its port in
// `bound`; -1 when it cannot be had.
int ListenOnLoopback(std::uint16_t port, std::uint16_t& bound);
// A blocking connection to 127.0.0.1:port, or -1.
int ConnectToLoopback(std::uint16_t port);

}  // namespace tidewell::bench
