// The worker's life and its connection attempts.
#include "link/link_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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
    LinkWorker(*link).Run();
}

LinkWorker::LinkWorker(CSonarLink& link) : link_(link) {}

LinkWorker::~LinkWorker() {
    CloseSocket();
}

bool LinkWorker::Running() const {
    return link_.running.load(std::memory_order_acquire);
}

bool LinkWorker::TakenOut() const {
    return link_.socketHandle.load(std::memory_order_acquire) < 0;
}

void LinkWorker::Run() {
    // running was set by Start before this thread existed, so that a Close
    // racing with the thread's start still stops it.
    using std::memory_order_acquire;
    using std::memory_order_release;
    const auto burstLimit = std::chrono::milliseconds(kReadBurstMs);

    while (Running()) {
        if (Connect() >= 0) {
            for (;;) {
                if (link_.reconnectRequested.load(memory_order_acquire) || !Running()) break;
                // A peer that never stops sending must not keep the pass from its send.
                const auto burstStart = Clock::now();
                int last;
                do {
                    last = ReceiveMessage();
                } while (last > 0 && Running() && Clock::now() - burstStart < burstLimit);
                if (link_.outboxFull.load(memory_order_acquire) && Running()) {
                    // Whatever the send did, the outbox goes back to the console:
                    // an unsent message is dropped.
                    SendPending();
                    link_.outboxFull.store(false, memory_order_release);
                }
                if (Running()) std::this_thread::sleep_for(std::chrono::milliseconds(kPassPauseMs));
                if (last == -1) break;
            }
        }
        CloseSocket();
        link_.state.store(Waiting, memory_order_release);
        link_.reconnectRequested.store(false, memory_order_release);
        PauseWhileRunning(kReconnectPauseMs);
    }
}

void LinkWorker::PauseWhileRunning(int milliseconds) const {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Running()) {
        const auto now = Clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(kPauseStepMs)));
    }
}

void LinkWorker::CloseSocket() {
    reader_.Reset();
    if (socket_ >= 0) link_.ReleaseSocket(socket_);
    socket_ = -1;
}

int LinkWorker::Connect() {
    CloseSocket();
    link_.retries.fetch_add(1, std::memory_order_relaxed);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        link_.state.store(Bad, std::memory_order_release);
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
        link_.state.store(Bad, std::memory_order_release);
        return -1;
    }
    link_.SetLastReceiveTime();
    frameProgressMs_ = 0;
    link_.state.store(Good, std::memory_order_release);
    return 0;
}

int LinkWorker::AwaitConnect(int fd) {
    // The socket is opened non-blocking so that the attempt can give way:
    // a blocking connect to a silent address can last minutes, while this one
    // yields to Close, a reconnection request or the console taking the socket.
    for (;;) {
        pollfd waiting{fd, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, kConnectStepMs);
        if (ready < 0 && errno != EINTR) return 1;
        if (TakenOut()) return -1;
        if (ready <= 0) {
            if (!Running() || link_.reconnectRequested.load(std::memory_order_acquire)) return -1;
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return 1;
        return 0;
    }
}

}  // namespace tidewell
