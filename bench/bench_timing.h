// SPDX-License-Identifier: GPL-3.0-or-later
// How long and how often `make bench` measures; --quick shortens everything
// to check that the programs run, not to measure.
#pragma once

#include <chrono>

namespace tidewell::bench {

struct Timing {
    bool quick = false;
    int repetitions = 3;
    // Floods are short and swing with whatever else the machine runs.
    int floodRepetitions = 5;
    std::chrono::milliseconds floodWarmUp{200};
    std::chrono::milliseconds floodWindow{1000};
    // Idle: after the connect, the resync and the first ticks settle; the window
    // spans two status polls of 2.2 s.
    std::chrono::milliseconds idleSettle{1000};
    std::chrono::milliseconds idleWindow{4400};
    int startUps = 5;
    int clickRounds = 3;
    int clicksPerRound = 200;
    int resyncs = 5;
    // Redraws of each Status History window per repetition.
    int historyRedraws = 20;

    static Timing Quick() {
        Timing t;
        t.quick = true;
        t.repetitions = 1;
        t.floodRepetitions = 1;
        t.floodWarmUp = std::chrono::milliseconds(50);
        t.floodWindow = std::chrono::milliseconds(200);
        t.idleSettle = std::chrono::milliseconds(200);
        t.idleWindow = std::chrono::milliseconds(500);
        t.startUps = 1;
        t.clickRounds = 1;
        t.clicksPerRound = 10;
        t.resyncs = 1;
        t.historyRedraws = 2;
        return t;
    }
};

}  // namespace tidewell::bench
