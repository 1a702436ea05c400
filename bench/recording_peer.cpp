// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "loopback.h"
#include "protocol/frame_reader.h"

namespace tidewell::bench {

namespace {

// How often the serving thread looks at its stop flag while nothing happens.
constexpr int kPollStepMs = 20;

// A status report with every value zero.
std::vector<std::uint8_t> StatusReport() {
    constexpr std::uint32_t kReportSize = 56;
    SonarHeader header{};
    header.marker = kSonarMarker;
    header.version = kSonarVersion;
    header.messageType = kStatusReportType;
    header.size = kReportSize;
    // The vector starts zeroed, so only the header needs to be written.
    std::vector<std::uint8_t> frame(kHeaderSize + kReportSize, 0);
    std::memcpy(frame.data(), &header, kHeaderSize);
    return frame;
}

}  // namespace

RecordingPeer::RecordingPeer(std::uint16_t port) {
    listener_ = ListenOnLoopback(port, port_);
    // Without a listener no thread starts; Listening() is then false and the destructor has
    // nothing to join.
    if (listener_ >= 0) thread_ = std::thread(&RecordingPeer::Serve, this);
}

RecordingPeer::~RecordingPeer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The listener is closed only after the join, since the thread may still be polling it. With
    // nothing arriving, the thread sees the flag within one poll step of 20 ms.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::vector<Clock::time_point> RecordingPeer::Accepts() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller can read it while the serving thread
    // goes on appending.
    return accepts_;
}

std::vector<Arrival> RecordingPeer::Arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::size_t RecordingPeer::Count(std::uint16_t messageType) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Arrival& arrival : arrivals_) count += arrival.messageType == messageType;
    return count;
}

Clock::time_point RecordingPeer::LastOf(std::uint16_t messageType) const {
    std::lock_guard lock(mutex_);
    // Arrivals are stored in order, so the first match from the back is the latest.
    for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
        if (it->messageType == messageType) return it->at;
    }
    // The clock's epoch stands for "none has arrived".
    return {};
}

bool RecordingPeer::WaitAccepts(std::size_t accepts, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // An accept made before the call counts at once. Frames also signal changed_, and the
    // predicate keeps those from ending the wait early.
    return changed_.wait_for(lock, timeout, [&] { return accepts_.size() >= accepts; });
}

void RecordingPeer::CloseConnection() {
    // The lock keeps the serving thread from closing the descriptor between the test and the
    // shutdown.
    std::lock_guard lock(mutex_);
    // The serving thread sees the end on its next read and closes the descriptor.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
}

void RecordingPeer::Serve() {
    const std::vector<std::uint8_t> report = StatusReport();
    FrameReader reader;
    std::uint8_t buffer[65536];
    for (;;) {
        int client;
        {
            // Only this thread changes client_, so the copy stays valid after the lock is
            // released. Polling without the lock leaves the other methods free to run meanwhile.
            std::lock_guard lock(mutex_);
            if (stop_) break;
            client = client_;
        }
        // The listener is watched only while no client is connected; a second caller waits in the
        // backlog until the first has gone.
        pollfd watched{client >= 0 ? client : listener_, POLLIN, 0};
        if (::poll(&watched, 1, kPollStepMs) <= 0) continue;
        if (client < 0) {
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) continue;
            // Taken before the lock, so that waiting for it does not delay the recorded moment.
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex_);
            client_ = accepted;
            accepts_.push_back(now);
            // Half a frame left from the last connection must not be joined to the first bytes of
            // this one.
            reader.Reset();
            changed_.notify_all();
            continue;
        }
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        // All frames completed by one read share this moment.
        const Clock::time_point now = Clock::now();
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        // Zero means the stream has ended, from the far side or through CloseConnection; other
        // errors are treated alike.
        if (got <= 0) {
            ::close(client_);
            client_ = -1;
            continue;
        }
        std::span<const std::uint8_t> rest(buffer, static_cast<std::size_t>(got));
        // One read can hold several frames or part of one. Each Feed reports how much it took, and
        // a partial frame stays in the reader until the next read.
        while (!rest.empty()) {
            std::size_t consumed = 0;
            const FrameVerdict verdict = reader.Feed(rest, consumed);
            rest = rest.subspan(consumed);
            if (verdict == FrameVerdict::Accepted) {
                // The accept was noted before any read, so the count of accepts is this
                // connection's number, starting at 1.
                arrivals_.push_back(
                    {static_cast<int>(accepts_.size()), reader.Header().messageType, now});
                if (reader.Header().messageType == kStatusRequestType) {
                    ::send(client_, report.data(), report.size(), MSG_NOSIGNAL);
                }
            } else if (verdict != FrameVerdict::NeedMore) {
                reader.Reset();  // never sent by a console; start afresh
                break;
            }
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // Stopping leaves the loop with the client possibly still connected, so it is closed here.
    if (client_ >= 0) ::close(client_);
    client_ = -1;
}

}  // namespace tidewell::bench
