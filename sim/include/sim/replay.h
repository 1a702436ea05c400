// SPDX-License-Identifier: GPL-3.0-or-later
// The topside program's side of a recorded session, played back: each status
// request is answered with the record's next status report, and the other
// frames the topside program sent go out at their offsets from the session's
// start (divided by the speed), counted from the console's first status request.
// The record is read once, front to back, so that a pipe or a FIFO plays as a
// file does; the reports and the other frames each wait in a queue of their
// own until taken, so that neither waits on the other, and a queue that would
// pass its bound gives up its oldest.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "protocol/sonar_message.h"
#include "sim/sim_log.h"
#include "sim/topside_frames.h"

namespace tidewell::sim {

class Replay {
  public:
    // The record at `path`, or nothing with the reason in `error` when it
    // cannot be read or holds no frame from the topside program.
    static std::unique_ptr<Replay> Open(const std::string& path, double speed, SimLog& log,
                                        std::string& error);

    // The record's next status report; nothing once they have run out, which
    // is said on the log the first time. With Loop, the record starts again
    // instead (a file only: a pipe cannot be read twice).
    std::optional<FrameBytes> NextReport();
    std::uint64_t ReportsReplayed() const { return reportsReplayed_; }
    void Loop() { loop_ = true; }
    // How many times the record has started again; the other frames' offsets
    // count from each start.
    unsigned Restarts() const { return restarts_; }
    // Once the reports have run out: the last one, for the model to carry on
    // from; nothing after the first call.
    std::optional<FrameBytes> TakeLastReport();

    // When the next other frame is due, from the start of the replay at its
    // speed; nothing once every one has gone. A frame due further off than
    // kFarthestDue (a damaged or hand-made time) waits that long.
    std::optional<std::chrono::microseconds> NextFrameDue();
    // Takes that frame.
    FrameBytes TakeFrame();
    // Says on the log, once, that the last of them has gone.
    void SayIfFramesOver();

    // A century: beyond it a frame is as good as never due, and every sum of
    // clock times stays far inside the clock's range.
    static constexpr std::chrono::microseconds kFarthestDue{100LL * 366 * 24 * 3600 * 1'000'000};

  private:
    using Queue = std::deque<RecordedFrame>;

    Replay(std::string name, double speed, SimLog& log, std::unique_ptr<TopsideFrames> frames);
    // Reads on until `wanted` holds a frame or the record is over.
    void Fill(Queue& wanted);
    bool Restart();
    std::string Ending() const;
    std::string Offset(const RecordedFrame& frame) const;

    std::string name_;
    double speed_;
    SimLog& log_;
    std::unique_ptr<TopsideFrames> frames_;
    Queue reports_;
    Queue others_;
    std::uint64_t framesRead_ = 0;
    std::uint64_t passedOver_ = 0;  // frames given up by a queue at its bound
    std::uint64_t reportsReplayed_ = 0;
    std::uint64_t othersSent_ = 0;
    bool reportsOverSaid_ = false;
    bool othersOverSaid_ = false;
    std::optional<FrameBytes> lastReport_;
    bool loop_ = false;
    unsigned restarts_ = 0;
};

}  // namespace tidewell::sim
