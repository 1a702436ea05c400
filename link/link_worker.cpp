// The worker's life and its connection attempts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "link/sonar_link.h"

namespace tidewell {

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection attempt looks at running and reconnectRequested.
constexpr int kConnectStepMs = 10;
// Longest single sleep of an interruptible pause.
constexpr int kPauseStepMs = 10;

bool SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

void LinkWorkerMain(CSonarLink* link) {
    // running was set by Start before this thread existed; nothing to start on
    // this platform's socket layer.
    using std::memory_order_acquire;
    using std::memory_order_release;
    auto running = [link] { return link->running.load(memory_order_acquire); };
    const auto burstLimit = std::chrono::milliseconds(CSonarLink::kReadBurstMs);

    while (running()) {
        if (link->Connect() >= 0) {
            for (;;) {
                if (link->reconnectRequested.load(memory_order_acquire) || !running()) break;
                // A peer that never stops sending must not keep the pass from its send.
                const auto burstStart = Clock::now();
                int last;
                do {
                    last = link->ReceiveMessage();
                } while (last > 0 && running() && Clock::now() - burstStart < burstLimit);
                if (link->outboxFull.load(memory_order_acquire) && running()) {
                    // Whatever the send did, the outbox goes back to the console:
                    // an unsent message is dropped.
                    link->SendPending();
                    link->outboxFull.store(false, memory_order_release);
                }
                if (running()) {
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(CSonarLink::kPassPauseMs));
                }
                if (last == -1) break;
            }
        }
        link->CloseWorkerSocket();
        link->state.store(Waiting, memory_order_release);
        link->reconnectRequested.store(false, memory_order_release);
        link->PauseWhileRunning(CSonarLink::kReconnectPauseMs);
    }
}

void CSonarLink::PauseWhileRunning(int milliseconds) const {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (running.load(std::memory_order_acquire)) {
        const auto now = Clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(kPauseStepMs)));
    }
}

void CSonarLink::CloseWorkerSocket() {
    reader_.Reset();
    std::lock_guard lock(socketMutex_);
    // Under the same lock as the console's take-out: once the console holds the
    // lock it either finds the socket published or knows the worker let go of it.
    if (socketHandle.exchange(-1, std::memory_order_acq_rel) >= 0) {
        ::shutdown(workerSocket_, SHUT_RD);
    }
    if (workerSocket_ >= 0) ::close(workerSocket_);
    workerSocket_ = -1;
}

void CSonarLink::ReportError(const char* text) {
    if (reporter_) {
        reporter_(text, [this] { return running.load(std::memory_order_acquire); });
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
}

int CSonarLink::Connect() {
    CloseWorkerSocket();
    retries.fetch_add(1, std::memory_order_relaxed);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        state.store(Bad, std::memory_order_release);
        ReportError("Error Opening Socket");
        return -1;
    }
    workerSocket_ = fd;
    socketHandle.store(fd, std::memory_order_release);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    {
        std::lock_guard lock(addressMutex_);
        peer.sin_addr.s_addr = ::inet_addr(address);
        peer.sin_port = htons(static_cast<std::uint16_t>(port));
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
        state.store(Bad, std::memory_order_release);
        return -1;
    }
    SetLastReceiveTime();
    frameProgressMs_ = 0;
    state.store(Good, std::memory_order_release);
    return 0;
}

int CSonarLink::AwaitConnect(int fd) {
    // A blocking connect to a silent address can last minutes; this one gives
    // way to Close, a reconnection request or the console taking the socket.
    for (;;) {
        pollfd waiting{fd, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, kConnectStepMs);
        if (ready < 0 && errno != EINTR) return 1;
        if (TakenOut()) return -1;
        if (ready <= 0) {
            if (!running.load(std::memory_order_acquire) ||
                reconnectRequested.load(std::memory_order_acquire)) {
                return -1;
            }
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return 1;
        return 0;
    }
}

}  // namespace tidewell
