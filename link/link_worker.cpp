// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's life, its waits and its connection attempts.
#include "link/link_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

bool SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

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

bool LinkWorker::TakenOut() const {
    return link_.socketHandle.load(std::memory_order_acquire) < 0;
}

void LinkWorker::Run() {
    // running was set by Start before this thread existed, so that a Close
    // racing with the thread's start still stops it.
    while (Running()) {
        if (Connect() >= 0) {
            for (;;) {
                passes_.fetch_add(1, std::memory_order_relaxed);
                if (ReconnectRequested() || !Running()) break;
                const int last = ReadBurst();
                if (Running()) SendQueued();
                if (last == -1) break;
                if (Running()) WaitForEvent();
            }
            // The console's moves of one tick come one after another (the
            // watchdog takes the socket out, asks for a reconnection and queues
            // the status request); leaving at the first would drop the others,
            // so a connection the console ends is left one send spacing later.
            if (Running() && (TakenOut() || ReconnectRequested())) {
                PauseWhileRunning(kSendSpacingMs);
            }
        }
        CloseSocket();
        link_.SetState(Waiting);
        link_.reconnectRequested.store(false, std::memory_order_release);
        PauseWhileRunning(kReconnectPauseMs);
    }
}

int LinkWorker::ReadBurst() {
    // An empty frame ends the burst, as nothing waiting does; a frame with
    // payload reads on, until a send is due, so that a peer that never stops
    // sending cannot keep the outbox waiting.
    int last;
    do {
        last = ReceiveMessage();
    } while (last > 0 && Running() && !ReconnectRequested() &&
             !(link_.outboxFull.load(std::memory_order_acquire) && NextSendInMs() == 0));
    StoreKeptFrame();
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
    if (reader_.InFrame()) {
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
    reader_.Reset();
    readFrom_ = readTo_ = 0;
    if (socket_ >= 0) link_.ReleaseSocket(socket_);
    socket_ = -1;
}

int LinkWorker::Connect() {
    CloseSocket();
    link_.retries.fetch_add(1, std::memory_order_relaxed);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        link_.SetState(Bad);
        link_.ReportError("Error Opening Socket");
        return -1;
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

    int result = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // A non-blocking connect carries on in the background after EINTR too.
        if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) {
            result = AwaitConnect(fd);
        } else {
            result = 1;
        }
    }
    if (result < 0) return -1;  // interrupted: not a failure of the peer
    if (result > 0 || !SetBlocking(fd, true)) {
        link_.SetState(Bad);
        return -1;
    }
    link_.SetLastReceiveTime();
    frameProgressMs_ = 0;
    link_.SetState(Good);
    return 0;
}

int LinkWorker::AwaitConnect(int fd) {
    // The socket is opened non-blocking so that the attempt can give way:
    // a blocking connect to a silent address can last minutes, while this one
    // yields to Close, a reconnection request or the console taking the socket.
    for (;;) {
        const short revents = WaitOn(fd, POLLOUT, -1);
        if (TakenOut()) return -1;
        if (revents != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                return 1;
            }
            return 0;
        }
        if (!Running() || ReconnectRequested()) return -1;
    }
}

}  // namespace tidewell
