// SPDX-License-Identifier: GPL-3.0-or-later
// Ports and sockets on 127.0.0.1 for the tests' and benchmarks' peers. A free
// port is taken from 20000..47999, inside the range the console accepts
// (1600..49000), starting at a place that depends on the process so that test
// programs running side by side rarely try the same ones.
#pragma once

#include <cstdint>

namespace tidewell::test {

// A socket bound to 127.0.0.1:port, or to a free port when `port` is 0; its
// port in `bound`. -1 when none can be had.
int BindLoopback(std::uint16_t port, std::uint16_t& bound);
// The same, listening with `backlog`.
int ListenOnLoopback(std::uint16_t port, std::uint16_t& bound, int backlog = 8);
// A port nothing is bound to just now, for a program started with it; 0 when
// none was found. Another may take it first: then start again with a new one.
std::uint16_t FreeLoopbackPort();
// A blocking connection to 127.0.0.1:port, or -1.
int ConnectToLoopback(std::uint16_t port);

}  // namespace tidewell::test
