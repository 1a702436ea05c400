// SPDX-License-Identifier: GPL-3.0-or-later
// The topside program's side of a recorded session, played back: each status
// request is answered with the record's next status report, and the other
// frames the topside program sent go out at their offsets from the session's
// start (divided by the speed), counted from the first console connection.
// The record is read twice side by side, once for its reports and once for
// the rest, so that neither waits on the other and nothing is held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/sonar_message.h"
#include "sim/sim_log.h"
#include "sim/topside_frames.h"

namespace tidewell::sim {

// Captures carry the console's conversations on the topside program's port.
inline constexpr std::uint16_t kRecordPort = 1700;

class Replay {
  public:
    // The record at `path`, or nothing with the reason in `error` when it
    // cannot be read or holds no frame from the topside program.
    static std::unique_ptr<Replay> Open(const std::string& path, double speed, SimLog& log,
                                        std::string& error);

    // The record's next status report; nothing once they have run out, which
    // is said on the log the first time.
    std::optional<FrameBytes> NextReport();
    std::uint64_t ReportsReplayed() const { return reportsReplayed_; }

    // When the next other frame is due, from the start of the replay at its
    // speed; nothing once every one has gone.
    std::optional<std::chrono::microseconds> NextFrameDue() const;
    // Takes that frame.
    FrameBytes TakeFrame();
    // Says on the log, once, that the last of them has gone.
    void SayIfFramesOver();

  private:
    Replay(std::string name, double speed, SimLog& log, std::unique_ptr<TopsideFrames> reports,
           std::unique_ptr<TopsideFrames> others);
    void FetchReport();
    void FetchOther();
    std::string Ending(const TopsideFrames& frames) const;

    std::string name_;
    double speed_;
    SimLog& log_;
    std::unique_ptr<TopsideFrames> reports_;
    std::unique_ptr<TopsideFrames> others_;
    std::optional<RecordedFrame> nextReport_;
    std::optional<RecordedFrame> nextOther_;
    std::uint64_t reportsReplayed_ = 0;
    std::uint64_t othersSent_ = 0;
    bool reportsOverSaid_ = false;
    bool othersOverSaid_ = false;
};

}  // namespace tidewell::sim
