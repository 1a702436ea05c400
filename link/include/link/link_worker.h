// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's side of a link: connecting, reading frames into the inbox,
// sending the outbox, and the loop that runs those steps on the worker thread.
// Everything here belongs to the worker thread; what it shares with the
// console lives in CSonarLink under that record's rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "link/link_clock.h"
#include "link/sonar_link.h"
#include "protocol/frame_stream.h"

namespace tidewell {

// What Connect came to.
enum class ConnectResult {
    Connected,
    // Refused, unreachable, no socket, or no answer within the connect limit:
    // the link is Bad until the worker moves on.
    Failed,
    // Close, a reconnection request or a drop came first: nobody's fault.
    Interrupted,
};

// What one ReceiveMessage found.
enum class ReceiveResult {
    // A frame with payload was accepted: more may be waiting.
    Payload,
    // No whole frame waiting, or an empty frame accepted: the burst of reads ends.
    NothingMore,
    // The connection is over: the peer or the stream failed (the link is Bad),
    // or the console asked for it to end.
    Over,
};

// What SendPending did with the outbox.
enum class SendResult {
    Sent,
    SizeRefused,  // the size runs past the payload area
    NotGood,      // the link is not Good
    NotSent,      // not writable, the send failed, or the console ended the connection
};

class LinkWorker {
  public:
    // paceClock spaces the sends and times the pause between connections and
    // the connect limit. It is not the link's clock, which a console may hold
    // still to judge the watchdog while the wire must keep moving.
    explicit LinkWorker(CSonarLink& link, LinkClock paceClock = SteadyMilliseconds);
    // Lets go of the worker's socket, if it still holds one.
    ~LinkWorker();
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // The worker's whole life: connect; then passes of reading what is waiting,
    // sending the outbox and waiting for the next event; reconnect after any
    // loss; ends once the link's running flag is clear.
    void Run();

    ConnectResult Connect();
    ReceiveResult ReceiveMessage();
    // Copies an accepted frame, header and payload, into the link's inbox.
    void StoreIncoming(std::span<const std::uint8_t> frame);
    SendResult SendPending();
    // If a message waits in the outbox and the spacing allows: sends it with
    // SendPending, whatever that returns, and gives the outbox back. True if so.
    bool SendQueued();
    // Milliseconds on the pace clock until the next send is allowed; 0 if now.
    std::int64_t NextSendInMs() const;

    // Passes of the connection loop so far; an idle connection adds none.
    std::uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }

    // Consecutive sends are further apart than this on the pace clock, so that
    // the topside program sees the pacing it always has.
    static constexpr int kSendSpacingMs = 10;
    static constexpr int kReconnectPauseMs = LinkWaits{}.reconnectPauseMs;
    static constexpr int kConnectLimitMs = LinkWaits{}.connectLimitMs;
    // A started frame that gets no new byte for longer than this counts as a
    // broken connection.
    static constexpr int kFrameStallLimitMs = 2000;
    // What one read takes from the socket at most.
    static constexpr std::size_t kReadChunkBytes = 64 * 1024;

  private:
    // Where a frame in the read buffer stands.
    enum class Taken { Payload, Empty, NeedMore, Rejected };

    bool Running() const;
    bool ReconnectRequested() const;
    bool DropRequested() const;
    // The console wants the current connection (or attempt) to end.
    bool ConsoleEnds() const { return !Running() || ReconnectRequested() || DropRequested(); }
    // Reads while frames with payload keep coming, until a pending send is due.
    ReceiveResult ReadBurst();
    // Sleeps until the socket or the console has something, or a deadline is due.
    void WaitForEvent();
    // Waits up to the pace clock's `milliseconds`, ending early once running is clear.
    void PauseWhileRunning(int milliseconds);
    // One wait on the descriptor (if any) and the link's wake-up; clears the
    // wake-up and returns what the descriptor reported.
    short WaitOn(int fd, short events, int timeoutMs);
    // Closes the socket of the current connection, if any; the only close of a
    // link socket. Answers any drop request: no connection is left to drop.
    void CloseSocket();
    // Waits for the non-blocking connect to complete, fail, run past the
    // connect limit or give way to the console.
    ConnectResult AwaitConnect(int fd);
    // Sends all of `bytes`, waiting for room or for the console; false if not all went.
    bool SendAll(std::span<const std::uint8_t> bytes);
    // Takes the next frame out of what was read.
    Taken TakeFrame();
    // Gives up the frame in progress, marking the link Bad when the peer or
    // the stream is at fault.
    ReceiveResult DropFrame(bool markBad);
    // Stores an accepted frame into the inbox, or, while the console is
    // copying the inbox, keeps it aside for StoreKeptFrame.
    void OfferIncoming(std::span<const std::uint8_t> frame);
    // Stores the frame kept aside, if any.
    void StoreKeptFrame();
    // Tells the tap that the frames it was given so far are all there are for now.
    void EndTapBurst();
    // Reads and forgets the pending urgent byte.
    void DiscardUrgentByte();
    bool HoldsUnreadBytes() const { return readFrom_ < readTo_; }

    CSonarLink& link_;
    const LinkClock paceClock_;
    int socket_ = -1;
    // A bad header ends the connection, so the stream never searches for a marker here.
    FrameStream frames_;
    // Bytes read from the socket and not yet given to the stream: [readFrom_, readTo_).
    std::unique_ptr<std::uint8_t[]> readBuffer_;
    std::size_t readFrom_ = 0;
    std::size_t readTo_ = 0;
    // The last accepted frame, kept aside while the console held the inbox.
    std::unique_ptr<std::uint8_t[]> keptFrame_;
    std::size_t keptLength_ = 0;
    // The tap's wall-clock time of the last read, while the link has a tap.
    std::int64_t readUs_ = 0;
    // The link clock's reading when the last byte of the current frame arrived.
    std::int64_t frameProgressMs_ = 0;
    // The pace clock's reading when the last send ended.
    std::optional<std::int64_t> lastSendMs_;
    std::atomic<std::uint64_t> passes_{0};
};

}  // namespace tidewell
