// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the topside program on 127.0.0.1 with its own thread: it takes
// one connection at a time, records every frame the console sends, and either
// stays silent or answers each status request with a status report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/sonar_message.h"

namespace tidewell::test {

struct TopsideFrame {
    int connection = 0;  // 1 for the first connection accepted
    FrameBytes bytes;
};

class FakeTopside {
  public:
    enum class Mode { Silent, AnswerStatus };

    // Listens on a free port within 1600..49000, the ports the console accepts.
    explicit FakeTopside(Mode mode = Mode::Silent);
    ~FakeTopside();
    FakeTopside(const FakeTopside&) = delete;
    FakeTopside& operator=(const FakeTopside&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }

    int Connections() const;
    // True while a connection is open on this side.
    bool Connected() const;
    std::vector<TopsideFrame> Frames() const;
    std::size_t FrameCount() const;
    void ClearFrames();

    // Writes a frame on the current connection; false when there is none.
    bool Send(const FrameBytes& frame);
    // Ends the current connection from this side.
    void CloseConnection();

  private:
    void Serve();
    void CloseClient();

    const Mode mode_;
    int listener_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    int client_ = -1;  // opened and closed by the serving thread only, under mutex_
    int connections_ = 0;
    std::vector<TopsideFrame> frames_;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The report the fake answers with: power 24 V, ambient 18 C, bottle -5 C,
// overflow 1, error 2, activity 12345678.
FrameBytes StatusReportFrame();

}  // namespace tidewell::test
