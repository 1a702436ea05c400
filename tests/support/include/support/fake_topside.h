// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the topside program on 127.0.0.1, with a thread of its own:
// it accepts connections, keeps every whole frame with the moments it arrived,
// answers status requests or stays silent, and misbehaves on purpose when
// asked: sends in pieces, sends urgent data, floods, stops reading, closes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"

namespace tidewell::test {

struct ReceivedFrame {
    int connection = 0;  // 1 for the first connection accepted
    SonarHeader header{};
    FrameBytes bytes;  // the whole frame, header first
    // When the peer had read the frame's last byte.
    std::chrono::steady_clock::time_point seen{};
    // With Options::stampArrivals: the kernel's receive time of the frame's
    // last byte, in nanoseconds of the system clock.
    std::int64_t arrivalNs = 0;

    FrameBytes Payload() const { return FrameBytes(bytes.begin() + kHeaderSize, bytes.end()); }
};

class FakeTopside {
  public:
    struct Options {
        std::uint16_t port = 0;  // 0: a free port the console accepts
        int backlog = 8;
        int receiveBuffer = 0;  // SO_RCVBUF of accepted connections; 0 leaves the default
        // Reads each frame on its own and keeps the kernel's time stamp of its
        // arrival, so that the spacing of frames is measured as the wire saw it.
        bool stampArrivals = false;
        // Answers each status request with StatusReportFrame(), as the topside
        // program does, so that a console's watchdog keeps the connection.
        bool answerStatus = false;
        // A new connection closes the ones before it: the console has given
        // them up when it makes a new one.
        bool replaceOld = false;
    };

    FakeTopside();
    explicit FakeTopside(Options options);
    ~FakeTopside();
    FakeTopside(const FakeTopside&) = delete;
    FakeTopside& operator=(const FakeTopside&) = delete;

    bool Listening() const { return listener_ >= 0; }
    std::uint16_t Port() const { return port_; }

    int Accepted() const;
    // Connections whose client end has closed (EOF or error seen by the peer).
    int Ended() const;
    // True while the newest connection is open on both ends.
    bool Connected() const;
    bool WaitAccepted(int count, int timeoutMs) const;
    bool WaitEnded(int count, int timeoutMs) const;
    std::chrono::steady_clock::time_point AcceptTime(int connection) const;
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const;
    std::chrono::steady_clock::time_point EndTime(int connection) const;

    // Writes on the newest connection; false when there is none or it failed.
    bool Send(std::span<const std::uint8_t> bytes);
    bool SendUrgent(std::uint8_t byte);
    // Closes the newest connection from the peer's side.
    void CloseNewest();
    // While off, nothing is read, so the client's sends back up.
    void SetReading(bool reading);

    std::vector<ReceivedFrame> Frames() const;
    std::size_t FrameCount() const;
    void ClearFrames();
    bool WaitFrames(std::size_t count, int timeoutMs) const;
    int RejectedFrames() const;
    // Frames of one type so far, and when the last of them was read.
    std::size_t Count(std::uint16_t messageType) const;
    std::chrono::steady_clock::time_point LastOf(std::uint16_t messageType) const;

    // Sends make(0), make(1), ... back to back on the newest connection until
    // StopFlood. Send and CloseNewest must not be used meanwhile.
    void StartFlood(std::function<FrameBytes(std::uint32_t)> make);
    void StopFlood();
    std::uint32_t FramesFlooded() const { return flooded_.load(); }

  private:
    struct Connection {
        int fd = -1;
        int index = 0;
        bool ended = false;
        bool closeWanted = false;
        bool closed = false;
        std::chrono::steady_clock::time_point accepted{};
        std::chrono::steady_clock::time_point endedAt{};
        FrameStream frames;
        std::int64_t lastStampNs = 0;
    };

    void Serve();
    void Accept();
    void ReadFrom(Connection& connection);
    // One read of exactly what the frame in progress still needs, time-stamped.
    void ReadStamped(Connection& connection);
    // Every frame the bytes complete, each with the arrival time given.
    void TakeFrames(Connection& connection, std::span<const std::uint8_t> bytes,
                    std::int64_t arrivalNs);
    void EndConnection(Connection& connection);
    Connection* Newest();
    const Connection* Newest() const;
    // One non-blocking send of bytes[sent...] under the lock; false when the
    // connection is gone.
    bool SendSome(std::span<const std::uint8_t> bytes, std::size_t& sent, int flags);
    bool SendAll(std::span<const std::uint8_t> bytes, int flags, const std::atomic<bool>* stop);

    const Options options_;
    int listener_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<ReceivedFrame> frames_;
    int rejected_ = 0;
    bool reading_ = true;

    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::atomic<bool> stopFlood_{false};
    std::atomic<std::uint32_t> flooded_{0};
    std::thread flood_;
};

// The report the fake answers with: power 24 V, ambient 18 C, bottle -5 C,
// overflow 1, error 2, activity 12345678.
FrameBytes StatusReportFrame();

}  // namespace tidewell::test
