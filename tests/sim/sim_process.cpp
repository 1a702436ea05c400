// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_process.h"

namespace tidewell::simtest {

namespace {

constexpr int kPortAttempts = 8;

}  // namespace

bool SimProcess::Start(const std::vector<std::string>& args, Input input) {
    return ChildProcess::Start(TOPSIDE_SIM_PATH, args, {}, Streams::Separate, input);
}

bool SimProcess::StartListening(const std::vector<std::string>& extraArgs, Millis timeout,
                                Input input) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = test::FreeLoopbackPort();
        std::vector<std::string> args{"--port", std::to_string(port_)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!Start(args, input)) return false;
        if (WaitForOutput("listening on", timeout)) return true;
        // Someone took the port in the meantime: the simulator gave up, try another.
        if (!WaitExit(2s)) return false;
    }
    return false;
}

}  // namespace tidewell::simtest
