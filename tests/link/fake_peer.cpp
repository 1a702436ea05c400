// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tidewell::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServeStepMs = 10;
constexpr int kSendGiveUpMs = 10000;

}  // namespace

FakePeer::FakePeer() : FakePeer(Options{}) {}

FakePeer::FakePeer(Options options)
    : receiveBuffer_(options.receiveBuffer), stampArrivals_(options.stampArrivals) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("fake peer: socket");
    // Accepted sockets inherit the buffer size from the listener, and it has to be set before
    // listen to shape the window offered in the handshake.
    if (receiveBuffer_ > 0) {
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, options.backlog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("fake peer: bind/listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&FakePeer::Serve, this);
}

FakePeer::~FakePeer() {
    // The flood thread sends on the connections and Serve closes them, so both are joined before
    // the descriptors still open are closed here.
    StopFlood();
    stop_ = true;
    thread_.join();
    for (auto& connection : connections_) {
        if (!connection->closed) ::close(connection->fd);
    }
    ::close(listener_);
}

void FakePeer::Serve() {
    std::vector<pollfd> polled;
    std::vector<Connection*> watched;
    while (!stop_) {
        // Slot 0 is the listener, so watched[i] belongs to polled[i + 1]. Both lists are rebuilt
        // each round because connections come and go.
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
                // While reading is off a connection is not polled at all, so its bytes pile up in
                // the socket buffer and its end goes unnoticed too.
                if (reading_) {
                    polled.push_back(pollfd{connection->fd, POLLIN, 0});
                    watched.push_back(connection.get());
                }
            }
        }
        if (::poll(polled.data(), polled.size(), kServeStepMs) <= 0) continue;
        if (polled[0].revents & POLLIN) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && stampArrivals_) {
                int on = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            }
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                auto connection = std::make_unique<Connection>();
                connection->fd = fd;
                connection->index = static_cast<int>(connections_.size()) + 1;
                connection->accepted = Clock::now();
                connections_.push_back(std::move(connection));
            }
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Any event counts, not just POLLIN: a hang-up or error must reach the read, which
            // records the end.
            if (polled[i + 1].revents == 0) continue;
            std::lock_guard lock(mutex_);
            ReadFrom(*watched[i]);
        }
    }
}

// Each call makes one read into the frame reader's own area and takes at most one frame, so the
// frame carries the stamp of the read that completed it. Serve holds mutex_ around the call.
void FakePeer::ReadStamped(Connection& connection) {
    std::span<std::uint8_t> area = connection.reader.WriteArea();
    iovec vector{area.data(), area.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(connection.fd, &message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        connection.ended = true;
        connection.endedAt = Clock::now();
        return;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // A stamp of 2 s and 5 ns becomes 2'000'000'005. A read that brings no stamp leaves
            // the previous one in place.
            connection.lastStampNs = std::int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
        }
    }
    FrameVerdict verdict = connection.reader.Commit(static_cast<std::size_t>(n));
    if (verdict == FrameVerdict::Accepted) {
        TakeFrame(connection, connection.lastStampNs);
    } else if (verdict != FrameVerdict::NeedMore) {
        ++rejected_;
        connection.reader.Reset();
    }
}

// Called only on an Accepted verdict, since the slice after kHeaderSize needs a whole header. The
// payload is copied out, so it no longer depends on the reader's buffer; arrivalNs is 0 when
// stamps are off.
void FakePeer::TakeFrame(Connection& connection, std::int64_t arrivalNs) {
    std::span<const std::uint8_t> frame = connection.reader.Frame();
    ReceivedFrame received;
    received.connection = connection.index;
    received.header = ReadHeader(frame);
    received.payload.assign(frame.begin() + kHeaderSize, frame.end());
    received.arrivalNs = arrivalNs;
    frames_.push_back(std::move(received));
}

void FakePeer::ReadFrom(Connection& connection) {
    if (stampArrivals_) {
        ReadStamped(connection);
        return;
    }
    std::uint8_t buffer[65536];
    // MSG_DONTWAIT matters because mutex_ is held here: a blocking recv would stall senders and
    // queries.
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        connection.ended = true;
        connection.endedAt = Clock::now();
        return;
    }
    std::span<const std::uint8_t> rest(buffer, static_cast<std::size_t>(n));
    // One recv can bring several frames or part of one. consumed tells how far Feed got, so the
    // rest goes round again, and an unfinished frame stays in the reader for the next call.
    while (!rest.empty()) {
        std::size_t consumed = 0;
        FrameVerdict verdict = connection.reader.Feed(rest, consumed);
        rest = rest.subspan(consumed);
        if (verdict == FrameVerdict::Accepted) {
            TakeFrame(connection, 0);
        } else if (verdict != FrameVerdict::NeedMore) {
            ++rejected_;
            connection.reader.Reset();
        }
    }
}

FakePeer::Connection* FakePeer::Newest() {
    return connections_.empty() ? nullptr : connections_.back().get();
}

int FakePeer::Accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

// Counts ends met while reading. A connection closed through CloseNewest sets closed, not ended,
// and so is not counted unless its end was read first.
int FakePeer::Ended() const {
    std::lock_guard lock(mutex_);
    int ended = 0;
    for (const auto& connection : connections_) ended += connection->ended ? 1 : 0;
    return ended;
}

bool FakePeer::WaitAccepted(int count, int timeoutMs) const {
    return WaitUntil([&] { return Accepted() >= count; }, timeoutMs);
}

bool FakePeer::WaitEnded(int count, int timeoutMs) const {
    return WaitUntil([&] { return Ended() >= count; }, timeoutMs);
}

Clock::time_point FakePeer::AcceptTime(int connection) const {
    std::lock_guard lock(mutex_);
    // Numbers start at 1, so connection 2 is element 1; 0 or a number not yet accepted makes at
    // throw std::out_of_range.
    return connections_.at(static_cast<std::size_t>(connection - 1))->accepted;
}

Clock::time_point FakePeer::EndTime(int connection) const {
    std::lock_guard lock(mutex_);
    return connections_.at(static_cast<std::size_t>(connection - 1))->endedAt;
}

// Makes one non-blocking try and moves sent forward by what the socket took. A full buffer returns
// true with sent unchanged; false means no usable connection or a hard error. The lock keeps Serve
// from closing the descriptor during the send.
bool FakePeer::SendSome(std::span<const std::uint8_t> bytes, std::size_t& sent, int flags) {
    std::lock_guard lock(mutex_);
    Connection* connection = Newest();
    if (!connection || connection->closed || connection->closeWanted) return false;
    ssize_t n = ::send(connection->fd, bytes.data() + sent, bytes.size() - sent,
                       flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Repeats SendSome every 200 microseconds until all is out, with mutex_ free between tries so that
// Serve keeps running. It gives up on an error, on stop or after 10 seconds, and part of the bytes
// may have gone by then. Empty input succeeds even without a connection.
bool FakePeer::SendAll(std::span<const std::uint8_t> bytes, int flags,
                       const std::atomic<bool>* stop) {
    const auto until = Clock::now() + std::chrono::milliseconds(kSendGiveUpMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!SendSome(bytes, sent, flags)) return false;
        if (sent == bytes.size()) break;
        if ((stop && *stop) || Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool FakePeer::Send(std::span<const std::uint8_t> bytes) {
    return SendAll(bytes, 0, nullptr);
}

bool FakePeer::SendUrgent(std::uint8_t byte) {
    return SendAll(std::span<const std::uint8_t>(&byte, 1), MSG_OOB, nullptr);
}

void FakePeer::CloseNewest() {
    {
        std::lock_guard lock(mutex_);
        if (Connection* connection = Newest()) connection->closeWanted = true;
    }
    // Only Serve closes accepted sockets while it runs, so this waits for it, at most a second.
    // The lock above is released first, because both Serve and the predicate need it.
    WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return Newest() == nullptr || Newest()->closed;
        },
        1000);
}

void FakePeer::SetReading(bool reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

std::vector<ReceivedFrame> FakePeer::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool FakePeer::WaitFrames(std::size_t count, int timeoutMs) const {
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return frames_.size() >= count;
        },
        timeoutMs);
}

int FakePeer::RejectedFrames() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

void FakePeer::StartFlood(std::function<FrameBytes(std::uint32_t)> make) {
    // Joins a running flood before stopFlood_ is cleared, or the old thread could miss the stop;
    // assigning over a joinable thread would also terminate the program.
    StopFlood();
    stopFlood_ = false;
    flood_ = std::thread([this, make = std::move(make)] {
        for (std::uint32_t sequence = 0; !stopFlood_; ++sequence) {
            FrameBytes frame = make(sequence);
            // Passing the flag lets StopFlood break off a send to a stalled peer instead of
            // sitting out the 10 second limit.
            if (!SendAll(frame, 0, &stopFlood_)) return;
            flooded_.store(sequence + 1);
        }
    });
}

void FakePeer::StopFlood() {
    stopFlood_ = true;
    if (flood_.joinable()) flood_.join();
}

}  // namespace tidewell::test
