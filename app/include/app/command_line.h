// SPDX-License-Identifier: GPL-3.0-or-later
// The console's command line: --help and --version and nothing else. Both are
// answered before the window system is touched, so they work without a display.
#pragma once

#include <optional>

namespace tidewell {

// The exit status to end with at once, or nothing when the console is to run.
// Writes the answer on standard output and a usage error on standard error.
std::optional<int> HandleCommandLine(int argc, char** argv);

}  // namespace tidewell
