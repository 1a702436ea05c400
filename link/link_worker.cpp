// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's life, its waits and its connection attempts.
#include "link/link_worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tidewell {

namespace {

// Without a wake-up descriptor the worker can only look for the console's
// changes this often.
constexpr int kUnwokenStepMs = 10;

// A poll timeout of at most `ms`, -1 (none) staying -1.
int PollTimeout(std::int64_t ms) {
    if (ms < 0) return -1;
    return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

LinkWorker::LinkWorker(CSonarLink& link, LinkClock paceClock)
    : link_(link),
      paceClock_(std::move(paceClock)),
      readBuffer_(std::make_unique<std::uint8_t[]>(kReadChunkBytes)),
      keptFrame_(std::make_unique<std::uint8_t[]>(sizeof(SonarMessage))) {}

LinkWorker::~LinkWorker() {
    CloseSocket();
}

bool LinkWorker::Running() const {
    return link_.running.load(std::memory_order_acquire);
}

bool LinkWorker::ReconnectRequested() const {
    return link_.reconnectRequested.load(std::memory_order_acquire);
}

bool LinkWorker::DropRequested() const {
    return link_.dropRequested_.load(std::memory_order_acquire);
}

void LinkWorker::Run() {
    // running was set by Start before this thread existed, so that a Close
    // racing with the thread's start still stops it.
    while (Running()) {
        if (Connect() == ConnectResult::Connected) {
            for (;;) {
                passes_.fetch_add(1, std::memory_order_relaxed);
                // A connection the console ends leaves the outbox alone: what
                // waits there goes out on the next connection.
                if (ConsoleEnds()) break;
                const ReceiveResult last = ReadBurst();
                if (Running()) SendQueued();
                if (last == ReceiveResult::Over) break;
                if (Running()) WaitForEvent();
            }
            // The console's moves of one tick come one after another (the
            // watchdog asks for a reconnection, drops the connection and queues
            // the status request); leaving at the first would drop the others,
            // so a connection the console ends is left one send spacing later.
            if (Running() && (DropRequested() || ReconnectRequested())) {
                PauseWhileRunning(kSendSpacingMs);
            }
        }
        CloseSocket();
        link_.SetState(LinkState::Waiting);
        link_.reconnectRequested.store(false, std::memory_order_release);
        PauseWhileRunning(link_.waits_.reconnectPauseMs);
    }
}

ReceiveResult LinkWorker::ReadBurst() {
    // An empty frame ends the burst, as nothing waiting does; a frame with
    // payload reads on, until a send is due, so that a peer that never stops
    // sending cannot keep the outbox waiting.
    ReceiveResult last;
    do {
        last = ReceiveMessage();
    } while (last == ReceiveResult::Payload && !ConsoleEnds() &&
             !(link_.outboxFull.load(std::memory_order_acquire) && NextSendInMs() == 0));
    StoreKeptFrame();
    EndTapBurst();
    return last;
}

bool LinkWorker::SendQueued() {
    if (!link_.outboxFull.load(std::memory_order_acquire) || NextSendInMs() > 0) return false;
    // Whatever the send did, the outbox goes back to the console: an unsent
    // message is dropped.
    SendPending();
    lastSendMs_ = paceClock_();
    link_.ReleaseOutbox();
    return true;
}

std::int64_t LinkWorker::NextSendInMs() const {
    if (!lastSendMs_) return 0;
    // Whole milliseconds more than the spacing, so that the real time between
    // the two sends is at least the spacing whatever fraction each reading dropped.
    return std::max<std::int64_t>(0, *lastSendMs_ + kSendSpacingMs + 1 - paceClock_());
}

void LinkWorker::WaitForEvent() {
    // Bytes already read may hold more frames: the next pass starts at once.
    if (HoldsUnreadBytes()) return;
    std::int64_t timeout = -1;
    if (frames_.InFrame()) {
        // Due once the silence is longer than the bound, on the link's clock.
        timeout =
            std::max<std::int64_t>(0, frameProgressMs_ + kFrameStallLimitMs + 1 - link_.clock_());
    }
    if (link_.outboxFull.load(std::memory_order_acquire)) {
        const std::int64_t untilSend = NextSendInMs();
        timeout = timeout < 0 ? untilSend : std::min(timeout, untilSend);
    }
    WaitOn(socket_, POLLIN | POLLPRI, PollTimeout(timeout));
}

void LinkWorker::PauseWhileRunning(int milliseconds) {
    const std::int64_t until = paceClock_() + milliseconds;
    while (Running()) {
        const std::int64_t left = until - paceClock_();
        if (left <= 0) return;
        // A console's wake-up (a queued message cannot come, but a reconnection
        // request can) does not shorten the pause; only Close does.
        WaitOn(-1, 0, PollTimeout(left));
    }
}

short LinkWorker::WaitOn(int fd, short events, int timeoutMs) {
    if (link_.wakeFd_ < 0) {
        timeoutMs = timeoutMs < 0 ? kUnwokenStepMs : std::min(timeoutMs, kUnwokenStepMs);
    }
    pollfd watched[2] = {{link_.wakeFd_, POLLIN, 0}, {fd, events, 0}};
    const int count = ::poll(watched, fd >= 0 ? 2 : 1, timeoutMs);
    if (count > 0 && (watched[0].revents & POLLIN)) {
        std::uint64_t raised;
        // Cleared before the flags are looked at again, so no change is missed.
        [[maybe_unused]] ssize_t n = ::read(link_.wakeFd_, &raised, sizeof raised);
    }
    return count > 0 && fd >= 0 ? watched[1].revents : 0;
}

void LinkWorker::CloseSocket() {
    frames_.Reset();
    readFrom_ = readTo_ = 0;
    if (socket_ >= 0) {
        link_.socketHandle.store(-1, std::memory_order_release);
        ::shutdown(socket_, SHUT_RD);
        ::close(socket_);
        socket_ = -1;
    }
    // A drop asked for now or while no connection was held has nothing left to act on.
    link_.dropRequested_.store(false, std::memory_order_release);
}

ConnectResult LinkWorker::Connect() {
    CloseSocket();
    link_.retries.fetch_add(1, std::memory_order_relaxed);

    // Non-blocking for the connection's whole life: no step of the worker
    // blocks in a call that the console's wake-up cannot end.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        link_.SetState(LinkState::Bad);
        link_.ReportError("Error Opening Socket");
        return ConnectResult::Failed;
    }
    socket_ = fd;
    link_.socketHandle.store(fd, std::memory_order_release);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    {
        std::lock_guard lock(link_.addressMutex_);
        peer.sin_addr.s_addr = ::inet_addr(link_.address);
        peer.sin_port = htons(static_cast<std::uint16_t>(link_.port));
    }

    ConnectResult result = ConnectResult::Connected;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // A non-blocking connect carries on in the background after EINTR too.
        if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) {
            result = AwaitConnect(fd);
        } else {
            result = ConnectResult::Failed;
        }
    }
    switch (result) {
        case ConnectResult::Connected:
            link_.SetLastReceiveTime();
            frameProgressMs_ = 0;
            link_.SetState(LinkState::Good);
            break;
        case ConnectResult::Failed:
            link_.SetState(LinkState::Bad);
            break;
        case ConnectResult::Interrupted:
            break;  // not a failure of the peer
    }
    return result;
}

ConnectResult LinkWorker::AwaitConnect(int fd) {
    // A blocking connect to a silent address can last minutes; this one
    // gives way to Close, a reconnection request or a drop, and gives up at
    // the connect limit.
    const std::int64_t deadline = paceClock_() + link_.waits_.connectLimitMs;
    for (;;) {
        const std::int64_t left = deadline - paceClock_();
        const short revents = left > 0 ? WaitOn(fd, POLLOUT, PollTimeout(left)) : 0;
        if (DropRequested()) return ConnectResult::Interrupted;
        if (revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                return ConnectResult::Failed;
            }
            return ConnectResult::Connected;
        }
        if (ConsoleEnds()) return ConnectResult::Interrupted;
        if (left <= 0) return ConnectResult::Failed;
    }
}

}  // namespace tidewell
