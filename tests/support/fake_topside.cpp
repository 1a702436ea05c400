// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_topside.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "protocol/status_report.h"
#include "support/loopback.h"
#include "support/wait_until.h"

namespace tidewell::test {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the serving thread sleeps in poll before it looks again at the stop, close and
// reading flags.
constexpr int kServeStepMs = 10;
constexpr int kSendGiveUpMs = 10000;
constexpr int kCloseWaitMs = 1000;

}  // namespace

// The fields set here all differ and one is negative, so a swapped or unsigned field shows up in a
// comparison.
FrameBytes StatusReportFrame() {
    StatusReport report;
    report.overflow = 1;
    report.error = 2;
    report.activity = 12345678;
    report.bottleC = -5;
    report.ambientC = 18;
    report.powerV = 24;
    return BuildStatusReport(report, kReportWordsEnd);
}

FakeTopside::FakeTopside() : FakeTopside(Options{}) {}

FakeTopside::FakeTopside(Options options) : options_(options) {
    listener_ = ListenOnLoopback(options_.port, port_, options_.backlog);
    // Without a listener no serving thread starts, and the destructor copes with that through its
    // joinable and descriptor checks.
    if (listener_ < 0) return;
    if (options_.receiveBuffer > 0) {
        // Accepted connections take the listener's buffer size.
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options_.receiveBuffer,
                     sizeof options_.receiveBuffer);
    }
    thread_ = std::thread(&FakeTopside::Serve, this);
}

FakeTopside::~FakeTopside() {
    // The flood thread sends on the connections, so it has to end first. Once the serving thread
    // is joined too, the descriptors can be closed without the lock.
    StopFlood();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& connection : connections_) {
        if (!connection->closed) ::close(connection->fd);
    }
    if (listener_ >= 0) ::close(listener_);
}

// The body of the serving thread. Each pass closes what was marked for closing, polls the listener
// and the open connections, then accepts and reads. The mutex guards the connections and frames
// shared with the test's threads, and is not held during poll, so they can send or ask for counts
// meanwhile.
void FakeTopside::Serve() {
    std::vector<pollfd> polled;
    std::vector<Connection*> watched;
    while (!stop_) {
        // The listener takes slot 0, so watched[i] belongs to polled[i + 1].
        polled.assign(1, pollfd{listener_, POLLIN, 0});
        watched.clear();
        {
            // This thread alone closes connections, so nothing it polls is
            // closed (and its number reused) under its feet.
            std::lock_guard lock(mutex_);
            for (auto& connection : connections_) {
                if (connection->closed) continue;
                if (connection->closeWanted || connection->ended) {
                    ::close(connection->fd);
                    connection->closed = true;
                    continue;
                }
                // With reading off, incoming bytes stay in the kernel until its buffers fill and
                // the peer's sends stall. The peer's closing goes unnoticed for that time as well.
                if (reading_) {
                    polled.push_back(pollfd{connection->fd, POLLIN, 0});
                    watched.push_back(connection.get());
                }
            }
        }
        if (::poll(polled.data(), polled.size(), kServeStepMs) <= 0) continue;
        if (polled[0].revents & POLLIN) Accept();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Any event counts, not only POLLIN: a hang-up or an error is learnt from the read
            // that follows.
            if (polled[i + 1].revents == 0) continue;
            std::lock_guard lock(mutex_);
            // Accept may just have closed this connection in favour of a new one. The pointer
            // itself still holds, since the list owns each connection through a unique_ptr and
            // never drops one.
            if (!watched[i]->closed) ReadFrom(*watched[i]);
        }
    }
}

void FakeTopside::Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (options_.stampArrivals) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    std::lock_guard lock(mutex_);
    if (options_.replaceOld) {
        for (auto& connection : connections_) {
            if (connection->closed) continue;
            ::close(connection->fd);
            connection->closed = true;
        }
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Numbers start at 1 and stay valid, as closed connections remain in the list: the third one
    // accepted is 3 for good.
    connection->index = static_cast<int>(connections_.size()) + 1;
    connection->accepted = Clock::now();
    connections_.push_back(std::move(connection));
}

// Only marks the end; Serve closes the descriptor on its next pass. The caller holds the mutex.
void FakeTopside::EndConnection(Connection& connection) {
    connection.ended = true;
    connection.endedAt = Clock::now();
}

void FakeTopside::ReadStamped(Connection& connection) {
    std::uint8_t buffer[kHeaderSize + kMaxPayloadSize];
    // Reading stops where the frame in progress stops, so bytes of the next frame wait for a read,
    // and a stamp, of their own.
    iovec vector{buffer, std::min(sizeof buffer, connection.frames.Wanted())};
    // The CMSG macros look at this buffer as cmsghdr structures, hence the alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(connection.fd, &message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero is the peer's orderly close; an error such as a reset counts as an end too.
    if (n <= 0) {
        EndConnection(connection);
        return;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // 3 s and 250 ns become 3000000250. A read that brings no stamp leaves the previous
            // one in place.
            connection.lastStampNs = std::int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
        }
    }
    // No more than the frame in progress wanted: the stamp is this frame's.
    TakeFrames(connection, {buffer, static_cast<std::size_t>(n)}, connection.lastStampNs);
}

void FakeTopside::ReadFrom(Connection& connection) {
    if (options_.stampArrivals) {
        ReadStamped(connection);
        return;
    }
    std::uint8_t buffer[65536];
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        EndConnection(connection);
        return;
    }
    TakeFrames(connection, {buffer, static_cast<std::size_t>(n)}, 0);
}

// One read may complete several frames or none, so this loops until the reader has no further
// event. The reader belongs to the connection, which lets a frame span several reads. Runs under
// the mutex taken in Serve.
void FakeTopside::TakeFrames(Connection& connection, std::span<const std::uint8_t> bytes,
                             std::int64_t arrivalNs) {
    while (const std::optional<FrameEvent> event = connection.frames.Take(bytes)) {
        if (event->kind == FrameEvent::Kind::BadHeader) ++rejected_;
        if (event->kind != FrameEvent::Kind::Frame) continue;
        ReceivedFrame received;
        received.connection = connection.index;
        received.header = event->header;
        // Copied, because the read buffer is gone once the caller returns.
        received.bytes.assign(event->bytes.begin(), event->bytes.end());
        received.seen = Clock::now();
        received.arrivalNs = arrivalNs;
        // Decided before the frame is moved into the list, after which `received` should not be
        // read.
        const bool answer =
            options_.answerStatus && received.header.messageType == kStatusRequestType;
        frames_.push_back(std::move(received));
        if (answer) {
            // A report is far smaller than any socket's send buffer, so this never waits.
            static const FrameBytes report = StatusReportFrame();
            ::send(connection.fd, report.data(), report.size(), MSG_NOSIGNAL);
        }
    }
}

// Null before the first connection; the result may already be ended or closed. Callers hold the
// mutex for as long as they use the pointer.
FakeTopside::Connection* FakeTopside::Newest() {
    return connections_.empty() ? nullptr : connections_.back().get();
}

const FakeTopside::Connection* FakeTopside::Newest() const {
    return connections_.empty() ? nullptr : connections_.back().get();
}

// Counts every connection ever accepted, closed ones included.
int FakeTopside::Accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

int FakeTopside::Ended() const {
    std::lock_guard lock(mutex_);
    int ended = 0;
    for (const auto& connection : connections_) ended += connection->ended ? 1 : 0;
    return ended;
}

bool FakeTopside::Connected() const {
    std::lock_guard lock(mutex_);
    const Connection* newest = Newest();
    return newest && !newest->ended && !newest->closed && !newest->closeWanted;
}

// The lock is taken anew for each look, never across the wait, or the serving thread could not add
// the connection.
bool FakeTopside::WaitAccepted(int count, int timeoutMs) const {
    return WaitUntil([&] { return Accepted() >= count; }, timeoutMs);
}

bool FakeTopside::WaitEnded(int count, int timeoutMs) const {
    return WaitUntil([&] { return Ended() >= count; }, timeoutMs);
}

// Takes the number counted from 1; at() throws for 0 or for one not yet accepted.
Clock::time_point FakeTopside::AcceptTime(int connection) const {
    std::lock_guard lock(mutex_);
    return connections_.at(static_cast<std::size_t>(connection - 1))->accepted;
}

std::vector<Clock::time_point> FakeTopside::AcceptTimes() const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> times;
    for (const auto& connection : connections_) times.push_back(connection->accepted);
    return times;
}

// Means something only once that connection has ended.
Clock::time_point FakeTopside::EndTime(int connection) const {
    std::lock_guard lock(mutex_);
    return connections_.at(static_cast<std::size_t>(connection - 1))->endedAt;
}

// Makes one attempt that never blocks, as the mutex is held. True with `sent` unchanged means a
// full buffer, so try again; false means the connection cannot be used. With 100 bytes and 60
// taken, `sent` becomes 60 and the next call offers the last 40.
bool FakeTopside::SendSome(std::span<const std::uint8_t> bytes, std::size_t& sent, int flags) {
    std::lock_guard lock(mutex_);
    Connection* connection = Newest();
    if (!connection || connection->closed || connection->closeWanted) return false;
    ssize_t n = ::send(connection->fd, bytes.data() + sent, bytes.size() - sent,
                       flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool FakeTopside::SendAll(std::span<const std::uint8_t> bytes, int flags,
                          const std::atomic<bool>* stop) {
    const auto until = Clock::now() + std::chrono::milliseconds(kSendGiveUpMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!SendSome(bytes, sent, flags)) return false;
        // Checked before the stop flag and the deadline, so bytes that all went out count as a
        // success.
        if (sent == bytes.size()) break;
        // Giving up here can leave the peer with only part of a frame.
        if ((stop && *stop) || Clock::now() >= until) return false;
        // The pause is taken without the mutex, which lets the serving thread work between
        // attempts.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool FakeTopside::Send(std::span<const std::uint8_t> bytes) {
    return SendAll(bytes, 0, nullptr);
}

// MSG_OOB marks the byte as TCP urgent data, which a receiver gets out of band unless it asked for
// it inline.
bool FakeTopside::SendUrgent(std::uint8_t byte) {
    return SendAll(std::span<const std::uint8_t>(&byte, 1), MSG_OOB, nullptr);
}

void FakeTopside::CloseNewest() {
    {
        // This scope must end before the wait below, since the serving thread needs the mutex to
        // close the descriptor.
        std::lock_guard lock(mutex_);
        Connection* connection = Newest();
        if (connection && !connection->closed) {
            // The end goes out at once; the serving thread closes the descriptor.
            ::shutdown(connection->fd, SHUT_RDWR);
            // From here on SendSome refuses and Connected is false, even before the descriptor is
            // closed.
            connection->closeWanted = true;
        }
    }
    WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return Newest() == nullptr || Newest()->closed;
        },
        kCloseWaitMs);
}

void FakeTopside::SetReading(bool reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

// Hands out a copy, so the caller can go through it while more frames arrive.
std::vector<ReceivedFrame> FakeTopside::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t FakeTopside::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

// WaitFrames and Count start from zero after this; the count of rejected headers stays.
void FakeTopside::ClearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

bool FakeTopside::WaitFrames(std::size_t count, int timeoutMs) const {
    return WaitUntil([&] { return FrameCount() >= count; }, timeoutMs);
}

int FakeTopside::RejectedFrames() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

std::size_t FakeTopside::Count(std::uint16_t messageType) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const ReceivedFrame& frame : frames_) count += frame.header.messageType == messageType;
    return count;
}

// Searches from the newest frame back; with no frame of that type the result is the clock's zero
// time point.
Clock::time_point FakeTopside::LastOf(std::uint16_t messageType) const {
    std::lock_guard lock(mutex_);
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->header.messageType == messageType) return it->seen;
    }
    return {};
}

// `make` runs on the flood thread without the mutex, so whatever it shares with the test needs its
// own protection.
void FakeTopside::StartFlood(std::function<FrameBytes(std::uint32_t)> make) {
    StopFlood();
    // Cleared only after the old flood is joined; otherwise that thread could miss its stop and
    // carry on.
    stopFlood_ = false;
    flood_ = std::thread([this, make = std::move(make)] {
        for (std::uint32_t sequence = 0; !stopFlood_; ++sequence) {
            FrameBytes frame = make(sequence);
            // A lost connection or a stop ends the thread, which still has to be joined by
            // StopFlood.
            if (!SendAll(frame, 0, &stopFlood_)) return;
            flooded_.store(sequence + 1);
        }
    });
}

void FakeTopside::StopFlood() {
    // Harmless with no flood running. A flood held up by a full socket sees the flag between
    // attempts, as SendAll is given it too.
    stopFlood_ = true;
    if (flood_.joinable()) flood_.join();
}

}  // namespace tidewell::test
