// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds the fault matrix holds the console to, each with the behaviour it
// comes from and the slack it allows for a loaded two-core machine. They hold
// in the builds with a sanitizer too, all but one: where the sanitizer's own
// work adds to what is measured, the bound is widened for those builds only
// (TIDEWELL_FAULTS_SANITIZED, set by CMake when TIDEWELL_SANITIZE is not empty).
#pragma once

#include <cstdint>

#include "protocol/sonar_message.h"

namespace tidewell::test {

#ifdef TIDEWELL_FAULTS_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The console asks for the sonar's status on every eleventh 200 ms tick, from
// its GUI thread. Seen from the simulator, a request that comes more than
// the tolerance late means the GUI thread was held up; a tick is never
// queued up, so a stall of more than the tolerance shows as a longer gap.
inline constexpr std::int64_t kStatusPeriodMs = 2200;
inline constexpr std::int64_t kCadenceToleranceMs = 300;
// A request that reaches the simulator this soon after a connection opened
// waited in the outbox through the reconnection; it starts no gap.
inline constexpr std::int64_t kLeftoverRequestWindowMs = 150;
// Requests seen on a link that stays up, enough for three gaps.
inline constexpr int kCadenceRequests = 4;

// The worker pauses 1000 ms between losing a connection and the next attempt.
// Measured from the simulator's disconnect line to its next connect line.
inline constexpr std::int64_t kReconnectMinMs = 900;
inline constexpr std::int64_t kReconnectMaxMs = 2500;
// A rejected frame is detected as soon as it is read: from the simulator's
// fault line to its disconnect line.
inline constexpr std::int64_t kDetectMaxMs = 500;
// A started frame that gets no byte for 2000 ms breaks the link; the check
// runs once per 10 ms pass.
inline constexpr std::int64_t kStallDropMinMs = 1900;
inline constexpr std::int64_t kStallDropMaxMs = 3000;
// The watchdog drops a silent link when more than 4000 ms have passed since
// the connection, checked every 2200 ms: between 4 and about 6.2 s, plus a
// resync that may push the ticks back a little.
inline constexpr std::int64_t kSilenceDropMinMs = 4000;
inline constexpr std::int64_t kSilenceDropMaxMs = 6700;
// With no listener the worker tries about once a second; once the listener is
// back the next attempt connects.
inline constexpr std::int64_t kRefusedConnectMaxMs = 2500;

// Each connect attempt is given up after 5000 ms and followed by the 1000 ms
// pause; a listener that is back is found by the next attempt at the latest.
inline constexpr std::int64_t kHangRecoverMaxMs = 7000;

// Closing: the worker closes its socket at once, the link pauses 1000 ms and
// joins the worker; the process then ends. About 1.5 s, up to 2.0 s under load.
// A sanitizer's runtime has work of its own at exit (the leak checker walks
// the whole heap), which comes on top: seen adding up to 0.2 s on an idle
// machine, so those builds get one more second.
inline constexpr std::int64_t kCloseMaxMs = kSanitized ? 3000 : 2000;
// The socket is shut down before the 1000 ms pause: the simulator sees the
// connection end well before the process does.
inline constexpr std::int64_t kSocketShutMaxMs = 600;
// A close that does not end the process within this is a hang; it is killed.
inline constexpr std::int64_t kCloseGiveUpMs = 10000;
// Into a stalled frame before closing, well inside its 2000 ms bound.
inline constexpr std::int64_t kIntoStallMs = 500;
// How long a connect to the hanging listener is watched before closing.
inline constexpr std::int64_t kHangWatchMs = 2000;

// Descriptors may differ by this much between the early and the late cycles
// of the reconnect row (a socket open or not at the moment of sampling is
// already covered by taking the most seen in each window).
inline constexpr int kFdGrowthAllowance = 2;
inline constexpr int kReconnectCycles = 100;
// Cycles at the start and at the end whose descriptor counts are compared;
// the first two are left out while the program settles.
inline constexpr int kFdEarlyFirstCycle = 3;
inline constexpr int kFdWindowCycles = 5;

// "Eventually" waits: generous, and never the measure of anything.
inline constexpr std::int64_t kStartWaitMs = 15000;
inline constexpr std::int64_t kEventWaitMs = 20000;

}  // namespace tidewell::test
