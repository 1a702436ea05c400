// SPDX-License-Identifier: GPL-3.0-or-later
// A network namespace of the benchmark's own, so that its 127.0.0.1:1700 is
// nobody else's: the console takes no command line and always tries that port.
#pragma once

#include <string>

namespace tidewell::bench {

enum class Network {
    Private,  // a namespace of our own, its loopback up
    Shared,   // none could be made: still the machine's own loopback
    Broken,   // a namespace was made but its loopback cannot be brought up
};

// Moves this process (and every program it starts later) into a new network
// namespace with its loopback up. Must run before any thread is started.
// Gives the reason when the namespace is not Private.
Network EnterPrivateNetwork(std::string& reason);

}  // namespace tidewell::bench
