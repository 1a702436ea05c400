// SPDX-License-Identifier: GPL-3.0-or-later
// One console connection as the simulator serves it: frames read in whatever
// pieces they come, a line per frame, a status report for each request, and
// the faults in force for this connection applied on the way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"
#include "sim/faults.h"
#include "sim/out_queue.h"
#include "sim/replay.h"
#include "sim/sim_log.h"
#include "sim/sonar_model.h"
#include "sim/unique_fd.h"

namespace tidewell::sim {

class ConsoleConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Why a connection is over, and whether it goes with a reset.
    struct Ending {
        std::string reason;
        bool abortive = false;
    };

    // `start` is the simulator's start, the zero of the model's time; the
    // model is the sonar's, shared by every connection. A non-zero
    // unpromptedPeriod sends a report that often without being asked.
    ConsoleConnection(UniqueFd fd, unsigned number, FaultSet faults,
                      std::chrono::milliseconds unpromptedPeriod, SimLog& log, SonarModel& model,
                      Clock::time_point start, Clock::time_point now);

    std::string Name() const { return "connection " + std::to_string(number_) + " from " + peer_; }
    unsigned Number() const { return number_; }
    const std::string& Peer() const { return peer_; }
    // When the console last sent a byte, or connected.
    Clock::time_point LastHeard() const { return lastHeard_; }
    const FaultSet& Faults() const { return faults_; }
    // Puts other faults in force from now on (a scenario's). `unpromptedPeriod`
    // is the period of unasked reports under them.
    void SetFaults(const FaultSet& faults, std::chrono::milliseconds unpromptedPeriod,
                   Clock::time_point now);
    // Status reports come from the record first, while it has any; the replay
    // outlives the connection.
    void SetReplay(Replay* replay) { replay_ = replay; }
    // Told of every frame from the console once the model has taken it, before
    // a status request is answered.
    using FrameHook = std::function<void(std::span<const std::uint8_t>, Clock::time_point)>;
    void SetFrameHook(FrameHook hook) { hook_ = std::move(hook); }
    // Ends the connection at the next chance, for a hook that may not end it
    // while it is being served.
    void EndSoon(Ending ending) { endSoon_ = std::move(ending); }
    // Sends a frame as it stands (one the topside program sent in a record),
    // unless the faults in force withhold everything.
    void SendFrame(FrameBytes frame, Clock::time_point now);
    int Fd() const { return fd_.Get(); }
    short PollEvents() const;

    // The socket polled readable (or hung up, or failed).
    std::optional<Ending> OnReadable(Clock::time_point now);
    // The socket polled writable.
    void OnWritable() { writeBlocked_ = false; }
    // Sends what is due, and runs this connection's own timer.
    std::optional<Ending> Service(Clock::time_point now);
    // The next moment Service has something to do; now when a flood is running.
    std::optional<Clock::time_point> NextDeadline(Clock::time_point now) const;

    // Closes the socket as the ending says and logs the connection's totals.
    void Close(const Ending& ending);

  private:
    void OnFrame(std::span<const std::uint8_t> frame, Clock::time_point now);
    void SendReport(Clock::time_point now);
    void QueueFloodBatch(Clock::time_point now);
    std::optional<Ending> PumpOut(Clock::time_point now);
    std::chrono::milliseconds SinceStart(Clock::time_point now) const;

    UniqueFd fd_;
    unsigned number_;
    std::string peer_;
    FaultSet faults_;
    std::chrono::milliseconds unpromptedPeriod_;
    SimLog& log_;
    SonarModel& model_;
    Clock::time_point start_;
    Replay* replay_ = nullptr;
    FrameHook hook_;
    std::optional<Ending> endSoon_;

    FrameStream frames_;
    OutQueue out_;
    bool stalled_ = false;
    bool writeBlocked_ = false;
    bool floodPending_ = false;  // the flood stopped for a turn to let reads in
    std::optional<Clock::time_point> nextUnprompted_;
    Clock::time_point lastHeard_;

    std::uint64_t framesReceived_ = 0;
    std::uint64_t reportsSent_ = 0;
    std::uint64_t floodReports_ = 0;

    std::unique_ptr<SonarMessage> scratch_;
    std::vector<std::uint8_t> readBuffer_;
};

}  // namespace tidewell::sim
