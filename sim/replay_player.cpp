// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/replay_player.h"

#include <cstdio>

#include "sim/console_connection.h"

namespace tidewell::sim {

// Plays the frames of a record to the console at their own times: Start fixes the instant from
// which their offsets count, and Run sends the frames whose time has come. NextDue tells the
// caller when Run has work again. Renew opens the record anew and clears the start, so nothing is
// played until Start is called once more.
ReplayPlayer::ReplayPlayer(std::unique_ptr<Replay> replay, const SimOptions& options, SimLog& log)
    : options_(options), log_(log), replay_(std::move(replay)) {
    if (replay_ && options_.replayLoop) replay_->Loop();
}

void ReplayPlayer::Start(Clock::time_point now) {
    if (!replay_ || start_) return;
    start_ = now;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%g", options_.replaySpeed);
    log_.Line("replay " + options_.replayPath + ": from now on, at speed " + speed);
}

void ReplayPlayer::Run(Clock::time_point now, ConsoleConnection* connection) {
    if (!start_) return;
    if (replay_->Restarts() != restarts_) {
        // Started again: the other frames' offsets count from now.
        restarts_ = replay_->Restarts();
        start_ = now;
    }
    for (auto due = replay_->NextFrameDue(); due && now >= *start_ + *due;
         due = replay_->NextFrameDue()) {
        // Taken even with no console connected, so that the record keeps its pace and a late
        // console joins it midway.
        FrameBytes frame = replay_->TakeFrame();
        if (connection != nullptr) {
            connection->SendFrame(std::move(frame), now);
        } else {
            log_.Line("replay: no console connected, the frame left out");
        }
        replay_->SayIfFramesOver();
    }
}

std::optional<ReplayPlayer::Clock::time_point> ReplayPlayer::NextDue() {
    if (!start_) return std::nullopt;
    const auto due = replay_->NextFrameDue();
    if (!due) return std::nullopt;
    // Rounded up, since an instant rounded down would lie before the frame is due and Run would
    // find nothing to send.
    return *start_ + std::chrono::ceil<Clock::duration>(*due);
}

std::string ReplayPlayer::Renew() {
    if (!replay_) return "";
    std::string error;
    replay_ = Replay::Open(options_.replayPath, options_.replaySpeed, log_, error);
    start_.reset();
    restarts_ = 0;
    if (!replay_) {
        log_.Line("replay: " + error + "; the model answers");
        return "";
    }
    if (options_.replayLoop) replay_->Loop();
    return ", the record from its start";
}

}  // namespace tidewell::sim
