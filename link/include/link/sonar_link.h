// SPDX-License-Identifier: GPL-3.0-or-later
// The console's one TCP client to the topside program: where to connect, the
// current socket, a one-frame inbox and outbox, the state, the statistics and
// the flags by which the console thread and the worker steer each other.
// The worker's own steps and state are LinkWorker's (link_worker.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/default_endpoint.h"
#include "link/frame_tap.h"
#include "link/link_clock.h"
#include "protocol/sonar_message.h"

namespace tidewell {

enum class LinkState : std::int32_t { Waiting = 0, Good = 1, Bad = 2 };

// The status word of a state value; value 3 keeps its word "Shut Down",
// though no link enters it.
const char* StatusWord(LinkState state);

// The link's fixed waits. The product runs on the defaults; a test that is
// not about a wait shortens it, so that only the tests of a wait pay for it.
struct LinkWaits {
    // Close pauses this long before it joins the worker.
    int closePauseMs = 1000;
    // Between leaving a connection (or a failed attempt) and the next attempt.
    int reconnectPauseMs = 1000;
    // A connect that has neither completed nor failed after this is given up
    // and counts as a failed one. Long enough for a slow remote link's
    // handshake; without it a connect left hanging (the listener's backlog
    // full, its SYNs dropped) would follow the kernel's back-off of 1, 3, 7,
    // 15, 31 s, and a listener that came back would be found that late.
    int connectLimitMs = 5000;
};

// Shows an error to the operator on the worker's behalf. Returns when the
// operator has dismissed it, or as soon as stillWanted() turns false (the link
// is closing), so that a shutdown never waits on a box nobody will answer.
using LinkErrorReporter =
    std::function<void(const std::string& text, const std::function<bool()>& stillWanted)>;

inline constexpr std::size_t kStatusTextBytes = 200;
inline constexpr std::size_t kAddressBytes = 100;

class LinkWorker;

class CSonarLink {
  public:
    // The clock gives the link's receive times and every deadline it keeps.
    explicit CSonarLink(LinkClock clock = SteadyMilliseconds, LinkWaits waits = {});
    ~CSonarLink();
    CSonarLink(const CSonarLink&) = delete;
    CSonarLink& operator=(const CSonarLink&) = delete;

    // Every frame sent and every whole frame received goes to `tap` on the
    // worker thread. Fixed before Start, so that the worker reads it without a
    // lock: false, and the tap is not taken, once Start has run.
    bool SetFrameTap(FrameTap tap);
    // Starts the worker thread (once). The reporter runs on the worker thread.
    void Start(LinkErrorReporter reporter = {});
    // Tells the worker to let go of its connection and stop, pauses
    // waits.closePauseMs and joins it.
    void Close();
    // The worker that Start made, for observation; null before Start.
    const LinkWorker* Worker() const { return worker_.get(); }
    void FormatStatus(char (&text)[kStatusTextBytes]) const;
    // Address and port are replaced together; the worker uses them at its next attempt.
    void SetAddress(const std::string& address, std::int32_t port);
    void RequestReconnect();
    // Asks the worker to close the connection it holds, if any, and to
    // reconnect; the worker does so at once, even in the middle of a send.
    // Used by the watchdog.
    void DropSocket();
    // Hands one message to the worker, or drops it (link not Good, or the
    // outbox stayed full for kQueueWaitLimitMs).
    void QueueOutgoing(const SonarMessage& message);
    // One whole stored frame, never a mixture of two.
    void CopyInbox(SonarMessage& out) const;

    LinkState State() const { return state.load(std::memory_order_acquire); }
    TimeReading LastReceiveTime() const;
    TimeReading Now() const { return ToTimeReading(clock_()); }
    bool OutboxFull() const { return outboxFull.load(std::memory_order_acquire); }
    bool ReconnectRequested() const { return reconnectRequested.load(std::memory_order_acquire); }
    bool Running() const { return running.load(std::memory_order_acquire); }
    // The descriptor of the current connection, or -1; for observation only:
    // the worker is the only one that uses it.
    int SocketHandle() const { return socketHandle.load(std::memory_order_acquire); }
    const LinkWaits& Waits() const { return waits_; }
    std::string Address() const;
    std::int32_t Port() const;

    std::uint32_t BytesReceived() const { return bytesReceived.load(std::memory_order_relaxed); }
    std::uint32_t BytesSent() const { return bytesSent.load(std::memory_order_relaxed); }
    std::uint32_t MessagesReceived() const {
        return messagesReceived.load(std::memory_order_relaxed);
    }
    std::uint32_t MessagesSent() const { return messagesSent.load(std::memory_order_relaxed); }
    std::uint32_t Retries() const { return retries.load(std::memory_order_relaxed); }

    static constexpr int kClosePauseMs = LinkWaits{}.closePauseMs;
    // QueueOutgoing gives up on an outbox that stays full this long.
    static constexpr int kQueueWaitLimitMs = 1000;

  private:
    // The other writer of the record, under the rules stated at each field.
    friend class LinkWorker;

    // Console: ends the worker's wait, whatever it waits for.
    void Wake();
    // Worker: the state changes; leaving Good also ends QueueOutgoing's wait.
    void SetState(LinkState next);
    // Worker: gives the outbox back to the console and ends QueueOutgoing's wait.
    void ReleaseOutbox();
    // Worker: stores the clock's current reading as the last receive time.
    void SetLastReceiveTime();
    // Worker: shows an error and returns once it is answered or no longer wanted.
    void ReportError(const char* text);

    const LinkClock clock_;
    const LinkWaits waits_;

    // Written by the console under addressMutex_ as one pair; read by the worker in Connect.
    mutable std::mutex addressMutex_;
    char address[kAddressBytes] = {};
    std::int32_t port = kTopsidePort;

    // The worker's descriptor, published for observation only: the worker
    // writes it (release), nobody else uses the descriptor.
    std::atomic<int> socketHandle{-1};
    // The console asks (release) for the connection to be dropped; the worker
    // reads it (acquire) and clears it once no connection it asked about is left.
    std::atomic<bool> dropRequested_{false};

    // Written by the worker (StoreIncoming) and copied by the console, both
    // under inboxMutex_ held only for the copy.
    mutable std::mutex inboxMutex_;
    std::unique_ptr<SonarMessage> inbox;
    std::uint32_t inboxSize_ = 0;
    // Set by the console while it waits for or holds inboxMutex_. A worker
    // draining a flood would otherwise take the lock again frame after frame
    // before the console's thread wakes, and hold up the window; seeing it
    // set, the worker keeps the frame aside and stores it at the burst's end.
    mutable std::atomic<bool> inboxWanted_{false};

    // Written by the console while outboxFull is clear, read by the worker
    // after it has seen outboxFull set (acquire/release hand-over).
    std::unique_ptr<SonarMessage> outbox;
    bool noDelay = false;
    std::atomic<bool> outboxFull{false};  // console sets (release), worker clears (release)
    // QueueOutgoing sleeps on outboxEmptied until the worker gives the outbox
    // back or leaves Good; the mutex only orders that wait with the worker's notice.
    std::mutex outboxMutex_;
    std::condition_variable outboxEmptied_;

    // The console raises it (eventfd) after every change the worker must act
    // on; the worker waits on it beside its socket. -1 if none could be made.
    int wakeFd_ = -1;

    std::atomic<LinkState> state{LinkState::Waiting};  // worker writes, console reads
    // Worker writes, console reads; each a whole 32-bit value, wrapping.
    std::atomic<std::uint32_t> bytesReceived{0};
    std::atomic<std::uint32_t> bytesSent{0};
    std::atomic<std::uint32_t> messagesReceived{0};
    std::atomic<std::uint32_t> messagesSent{0};
    std::atomic<std::uint32_t> retries{0};

    std::atomic<bool> reconnectRequested{false};  // console sets, worker clears
    // Seconds and milliseconds packed in one word so the console reads both
    // from the same write. Worker writes, console reads.
    std::atomic<std::uint64_t> lastReceiveTime{0};
    std::atomic<bool> running{false};  // set by Start before the thread exists, cleared by Close

    LinkErrorReporter reporter_;          // set by Start before the thread exists
    FrameTap tap_;                        // set before Start, then only read by the worker
    std::unique_ptr<LinkWorker> worker_;  // made by Start, runs on workerThread_
    std::thread workerThread_;
    bool closed_ = false;  // console only
};

}  // namespace tidewell
