// SPDX-License-Identifier: GPL-3.0-or-later
// A listener on 127.0.0.1 with a thread of its own that takes one connection
// at a time and notes, with the moment each happened, every accept and every
// whole frame that arrives: the clock at the far end of the wire. It answers
// each status request with a status report, as the topside program does, so
// that a console's watchdog keeps the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::bench {

using Clock = std::chrono::steady_clock;

struct Arrival {
    int connection = 0;  // 1 for the first connection accepted
    std::uint16_t messageType = 0;
    Clock::time_point at;
};

class RecordingPeer {
  public:
    // Port 0 takes any free one.
    explicit RecordingPeer(std::uint16_t port);
    ~RecordingPeer();
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }

    std::vector<Clock::time_point> Accepts() const;
    std::vector<Arrival> Arrivals() const;
    // Frames of one type so far, and when the last of them arrived.
    std::size_t Count(std::uint16_t messageType) const;
    Clock::time_point LastOf(std::uint16_t messageType) const;
    // Waits until `accepts` connections have been accepted; false after the timeout.
    bool WaitAccepts(std::size_t accepts, std::chrono::milliseconds timeout) const;
    // Ends the current connection from this side.
    void CloseConnection();

  private:
    void Serve();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int client_ = -1;  // opened and closed by the serving thread, under mutex_
    std::vector<Clock::time_point> accepts_;
    std::vector<Arrival> arrivals_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tidewell::bench
