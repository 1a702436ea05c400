// The console's one TCP client to the topside program: where to connect, the
// current socket, a one-frame inbox and outbox, the state, the statistics and
// the flags by which the console thread and the worker steer each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/link_clock.h"
#include "protocol/frame_reader.h"
#include "protocol/sonar_message.h"

namespace tidewell {

enum LinkState : std::int32_t { Waiting = 0, Good = 1, Bad = 2, ShutDown = 3 };

const char* StatusWord(LinkState state);

// Shows an error to the operator on the worker's behalf. Returns when the
// operator has dismissed it, or as soon as stillWanted() turns false (the link
// is closing), so that a shutdown never waits on a box nobody will answer.
using LinkErrorReporter =
    std::function<void(const std::string& text, const std::function<bool()>& stillWanted)>;

inline constexpr std::size_t kStatusTextBytes = 200;
inline constexpr std::size_t kAddressBytes = 100;

class CSonarLink {
  public:
    explicit CSonarLink(LinkClock clock = SteadyMilliseconds);
    ~CSonarLink();
    CSonarLink(const CSonarLink&) = delete;
    CSonarLink& operator=(const CSonarLink&) = delete;

    // Console side ---------------------------------------------------------
    // Starts the worker thread (once). The reporter runs on the worker thread.
    void Start(LinkErrorReporter reporter = {});
    // Shuts the connection down, stops the worker, pauses 1000 ms and joins it.
    void Close();
    void FormatStatus(char (&text)[kStatusTextBytes]) const;
    // Address and port are replaced together; the worker uses them at its next attempt.
    void SetAddress(const std::string& address, std::int32_t port);
    void RequestReconnect();
    // Takes the socket out of the link and shuts it down in both directions;
    // the worker notices, closes it and reconnects. Used by the watchdog.
    void DropSocket();
    // Hands one message to the worker, or drops it (link not Good, or the
    // outbox stayed full for kQueueWaitLimitMs).
    void QueueOutgoing(const SonarMessage& message);
    // One whole stored frame, never a mixture of two.
    void CopyInbox(SonarMessage& out) const;

    LinkState State() const { return state.load(std::memory_order_acquire); }
    TimeReading LastReceiveTime() const;
    bool OutboxFull() const { return outboxFull.load(std::memory_order_acquire); }
    bool ReconnectRequested() const { return reconnectRequested.load(std::memory_order_acquire); }
    bool Running() const { return running.load(std::memory_order_acquire); }
    // The descriptor of the current connection, or -1; for observation only.
    int SocketHandle() const { return socketHandle.load(std::memory_order_acquire); }
    std::string Address() const;
    std::int32_t Port() const;
    TimeReading Now() const { return ToTimeReading(clock_()); }

    std::uint32_t BytesReceived() const { return bytesReceived.load(std::memory_order_relaxed); }
    std::uint32_t BytesSent() const { return bytesSent.load(std::memory_order_relaxed); }
    std::uint32_t MessagesReceived() const {
        return messagesReceived.load(std::memory_order_relaxed);
    }
    std::uint32_t MessagesSent() const { return messagesSent.load(std::memory_order_relaxed); }
    std::uint32_t Retries() const { return retries.load(std::memory_order_relaxed); }

    // Worker side (public so that the worker's steps can be exercised one by one)
    int Connect();
    int ReceiveMessage();
    void StoreIncoming(std::span<const std::uint8_t> frame);
    int SendPending();

    // Pacing of the worker and its bounds.
    static constexpr int kPassPauseMs = 10;
    static constexpr int kReconnectPauseMs = 1000;
    static constexpr int kClosePauseMs = 1000;
    // Reads per pass stop after this, so that every pass reaches its send.
    static constexpr int kReadBurstMs = 10;
    // A started frame that gets no new byte for this long counts as a broken connection.
    static constexpr int kFrameStallLimitMs = 2000;
    // QueueOutgoing gives up on an outbox that stays full this long.
    static constexpr int kQueueWaitLimitMs = 1000;

  private:
    friend void LinkWorkerMain(CSonarLink* link);
    // Worker: unpublishes and closes its own descriptor; the only close() of a socket.
    void CloseWorkerSocket();
    // Console: unpublishes the socket and shuts it down both ways, never closing it.
    void TakeOutSocket();
    void SetLastReceiveTime();
    // Worker: sleeps in short steps, returning early once running is clear.
    void PauseWhileRunning(int milliseconds) const;
    void ReportError(const char* text);
    // Worker: waits for a non-blocking connect; 0 connected, 1 refused, -1 interrupted.
    int AwaitConnect(int fd);
    // Worker: the socket was taken out by the console (watchdog or Close).
    bool TakenOut() const { return socketHandle.load(std::memory_order_acquire) < 0; }
    // Worker: gives up the frame in progress (marking the link Bad when the
    // peer or the stream is at fault); returns ReceiveMessage's -1.
    int DropFrame(bool markBad);
    // Worker: reads and forgets the pending urgent byte.
    void DiscardUrgentByte();

    LinkClock clock_;

    // Written by the console under addressMutex_ as one pair; read by the worker in Connect.
    mutable std::mutex addressMutex_;
    char address[kAddressBytes] = "127.0.0.1";
    std::int32_t port = 1700;

    // The published descriptor: set by the worker, taken out (exchanged with -1)
    // by either side under socketMutex_, which also covers the worker's close,
    // so the console never shuts down a number that was already closed.
    std::mutex socketMutex_;
    std::atomic<int> socketHandle{-1};
    int workerSocket_ = -1;  // worker only; the worker alone closes descriptors

    // Written by the worker (StoreIncoming) and copied by the console, both
    // under inboxMutex_ held only for the copy.
    mutable std::mutex inboxMutex_;
    std::unique_ptr<SonarMessage> inbox;
    std::uint32_t inboxSize_ = 0;

    // Written by the console while outboxFull is clear, read by the worker
    // after it has seen outboxFull set (acquire/release hand-over).
    std::unique_ptr<SonarMessage> outbox;
    bool noDelay = false;
    std::atomic<bool> outboxFull{false};  // console sets (release), worker clears (release)

    std::atomic<LinkState> state{Waiting};  // worker writes, console reads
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

    FrameReader reader_;  // worker only
    // Worker only: steady time at which the last byte of the current frame arrived.
    std::int64_t frameProgressMs_ = 0;

    LinkErrorReporter reporter_;
    std::thread worker_;
    bool closed_ = false;  // console only
};

// The worker's whole life: connect, read, send, pause; reconnect after any loss.
void LinkWorkerMain(CSonarLink* link);

}  // namespace tidewell
