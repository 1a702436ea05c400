// SPDX-License-Identifier: GPL-3.0-or-later
// Runs build/bin/topside-sim as a child process for a test: picks it a free
// loopback port; its output and errors are kept apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/loopback.h"

namespace tidewell::simtest {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

class SimProcess : public test::ChildProcess {
  public:
    // Starts the simulator with exactly these arguments.
    bool Start(const std::vector<std::string>& args, Input input = Input::Inherited);
    // Starts it on a free port (plus the extra arguments) and waits until it
    // reports that it listens, trying another port should that one be taken.
    bool StartListening(const std::vector<std::string>& extraArgs = {}, Millis timeout = 10s,
                        Input input = Input::Inherited);
    std::uint16_t Port() const { return port_; }

  private:
    std::uint16_t port_ = 0;
};

}  // namespace tidewell::simtest
