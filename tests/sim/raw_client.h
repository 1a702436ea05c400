// SPDX-License-Identifier: GPL-3.0-or-later
// A console stand-in made of plain POSIX socket calls, for looking at exactly
// what the simulator puts on the wire: every piece as it arrives, and when.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/frame_stream.h"
#include "protocol/sonar_message.h"

namespace tidewell::simtest {

using Millis = std::chrono::milliseconds;

struct Piece {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point at;
};

struct ReceivedFrame {
    std::optional<FrameVerdict> verdict;  // nothing: timed out or closed first
    FrameBytes frame;                     // the whole frame when Accepted
    SonarHeader header{};                 // the header when one arrived
};

class RawClient {
  public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    enum class ConnectResult { Connected, Refused, TimedOut, Failed };
    ConnectResult Connect(const char* address, std::uint16_t port, Millis timeout);
    bool Connect(std::uint16_t port, Millis timeout) {
        return Connect("127.0.0.1", port, timeout) == ConnectResult::Connected;
    }

    bool SendAll(std::span<const std::uint8_t> bytes);

    // Reads until one frame is complete or rejected by the frame checks, or
    // until the timeout or the end of the stream. Bytes after it are kept for
    // the next call.
    ReceivedFrame ReceiveFrame(Millis timeout);
    // Reads until `count` bytes have arrived, the timeout or the end.
    std::vector<std::uint8_t> ReceiveBytes(std::size_t count, Millis timeout);
    // Reads and discards until the peer closes or resets the connection.
    bool WaitClosed(Millis timeout);

    const std::vector<Piece>& Pieces() const { return pieces_; }
    bool Closed() const { return closed_; }
    int CloseError() const { return closeError_; }  // errno of a failed read, 0 for an orderly end
    int Fd() const { return fd_; }

  private:
    // One read of whatever is there, waiting at most until the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool closed_ = false;
    int closeError_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<Piece> pieces_;
};

// The status request exactly as it stands on the wire: 116 bytes.
std::vector<std::uint8_t> StatusRequestBytes();

}  // namespace tidewell::simtest
