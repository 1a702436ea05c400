// SPDX-License-Identifier: GPL-3.0-or-later
// Frames, peers that never answer and a clock the test moves, shared by the
// link tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/sonar_link.h"
#include "protocol/sonar_message.h"
#include "support/descriptors.h"
#include "support/fake_topside.h"
#include "support/wait_until.h"

namespace tidewell::test {

// What Close may take, whatever the link is doing, its pause included.
inline constexpr int kCloseBoundMs = 1500;

// The link's waits for a test that is not about them: no pause on closing and
// a short one between connections. A test of a wait uses the product's,
// LinkWaits{}.
inline constexpr LinkWaits kShortWaits{.closePauseMs = 0, .reconnectPauseMs = 100};

using Clock = std::chrono::steady_clock;

inline long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

inline long MillisecondsSince(Clock::time_point start) {
    return MillisecondsBetween(start, Clock::now());
}

// 16 header bytes, written out little-endian field by field.
FrameBytes HeaderBytes(std::uint16_t type, std::uint32_t size, std::uint16_t marker = kSonarMarker);
// A whole frame: header (size = payload size) and payload.
FrameBytes FrameWith(std::uint16_t type, const std::vector<std::uint8_t>& payload);
// A frame whose payload is `size` bytes of `fill`.
FrameBytes FilledFrame(std::uint16_t type, std::uint32_t size, std::uint8_t fill);
// A frame whose payload is `word` repeated, size a multiple of four.
FrameBytes SequenceFrame(std::uint32_t word, std::uint32_t size);

// A zeroed record with the marker, version, type, channel and a payload of `fill`.
std::unique_ptr<SonarMessage> MakeMessage(std::uint16_t type, std::uint32_t size,
                                          std::uint8_t fill = 0, std::uint8_t channel = 0);

// A steady clock that only the test moves.
class FakeClock {
  public:
    explicit FakeClock(std::int64_t startMs) : now_(startMs) {}
    void Set(std::int64_t ms) { now_.store(ms); }
    LinkClock Clock() {
        return [this] { return now_.load(); };
    }

  private:
    std::atomic<std::int64_t> now_;
};

// A bound port with nobody listening: every connect is refused at once.
class RefusedPort {
  public:
    RefusedPort();
    ~RefusedPort();
    std::uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A listener that never accepts and whose backlog is already full, so that a
// new connect to it neither completes nor fails.
class HangingListener {
  public:
    HangingListener();
    ~HangingListener();
    std::uint16_t Port() const { return port_; }
    // True when a probe connect really did hang.
    bool Hangs() const { return hangs_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
    bool hangs_ = false;
};

// Waits until the link is Good and the peer holds its connection number `connection`.
bool WaitConnected(const CSonarLink& link, const FakeTopside& peer, int connection = 1);

// Stops the peer reading and queues large messages until one stays in the
// outbox with the socket full: the worker is then blocked in its send. False if
// that never happens.
bool FillUntilSendBlocks(CSonarLink& link, FakeTopside& peer);

// A link pointed at 127.0.0.1:port.
std::unique_ptr<CSonarLink> LinkTo(std::uint16_t port, LinkClock clock = SteadyMilliseconds,
                                   LinkWaits waits = kShortWaits);
std::unique_ptr<CSonarLink> LinkTo(std::uint16_t port, LinkWaits waits);

// The prelude most link tests share: a link pointed at the peer, started, and
// Good on the peer's first connection; nothing when it does not get there.
std::unique_ptr<CSonarLink> ConnectedLink(const FakeTopside& peer,
                                          LinkClock clock = SteadyMilliseconds,
                                          LinkWaits waits = kShortWaits);
std::unique_ptr<CSonarLink> ConnectedLink(const FakeTopside& peer, LinkWaits waits);

}  // namespace tidewell::test
