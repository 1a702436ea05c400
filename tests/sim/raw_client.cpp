// SPDX-License-Identifier: GPL-3.0-or-later
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tidewell::simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Less than a whole
// millisecond left counts as 0, which the callers treat as time up.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Sixteen bytes are written out and resize adds 100 zeros to make 116. Nothing here goes through
// the program's own command builder.
std::vector<std::uint8_t> StatusRequestBytes() {
    std::vector<std::uint8_t> bytes{0x01, 0x16, 0x0B, 0x00, 0x28, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    bytes.resize(116, 0);
    return bytes;
}

RawClient::~RawClient() {
    if (fd_ >= 0) close(fd_);
}

RawClient::ConnectResult RawClient::Connect(const char* address, std::uint16_t port,
                                            Millis timeout) {
    // Non-blocking, so that connect, send and recv return at once and poll with a deadline does
    // all the waiting.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return ConnectResult::Failed;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return ConnectResult::Failed;
    if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        return ConnectResult::Connected;
    }
    // A refusal can come straight from connect or later through SO_ERROR, so it is looked for in
    // both places. EINPROGRESS is the normal answer of a non-blocking connect.
    if (errno == ECONNREFUSED) return ConnectResult::Refused;
    if (errno != EINPROGRESS) return ConnectResult::Failed;
    pollfd entry{fd_, POLLOUT, 0};
    const auto deadline = Clock::now() + timeout;
    int ready;
    // A signal may interrupt poll. The time left is worked out anew on each round, so
    // interruptions do not stretch the timeout.
    do {
        ready = poll(&entry, 1, RemainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ConnectResult::TimedOut;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means the attempt is over; SO_ERROR tells whether it succeeded.
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == ECONNREFUSED) return ConnectResult::Refused;
    return error == 0 ? ConnectResult::Connected : ConnectResult::Failed;
}

// The 5 s cover the whole span, not each send. An empty span succeeds at once. MSG_NOSIGNAL turns
// a write to a closed peer into an error instead of a SIGPIPE that would end the test program.
bool RawClient::SendAll(std::span<const std::uint8_t> bytes) {
    const auto deadline = Clock::now() + Millis(5000);
    while (!bytes.empty()) {
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && RemainingMs(deadline) > 0) {
            pollfd entry{fd_, POLLOUT, 0};
            // The result is not needed: the next send finds out whether there is room, and the
            // deadline check above ends the loop.
            poll(&entry, 1, RemainingMs(deadline));
            continue;
        }
        return false;
    }
    return true;
}

// True means "look again", even if an interrupted read brought nothing. False means closed, timed
// out or a failed poll, so callers check closed_ and the clock to tell which.
bool RawClient::ReadSome(Clock::time_point deadline) {
    if (closed_) return false;
    pollfd entry{fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, RemainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    std::uint8_t buffer[64 * 1024];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
        pending_.insert(pending_.end(), buffer, buffer + got);
        // One entry per recv, so pieces that arrive before the read are merged into one, up to the
        // 64 KiB of the buffer.
        pieces_.push_back({static_cast<std::size_t>(got), Clock::now()});
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // Zero bytes is the peer's orderly end and leaves the error at 0; a reset or other failure
    // keeps its errno.
    closed_ = true;
    closeError_ = got < 0 ? errno : 0;
    return false;
}

ReceivedFrame RawClient::ReceiveFrame(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    ReceivedFrame result;
    for (;;) {
        // Every round parses pending_ from its front with a new stream, so a frame already held is
        // returned before any read. pending_ is trimmed only once an event has come out.
        FrameStream frames;
        std::span<const std::uint8_t> unread(pending_);
        if (const std::optional<FrameEvent> event = frames.Take(unread)) {
            result.verdict = event->verdict;
            result.header = event->header;
            if (event->kind == FrameEvent::Kind::Frame) {
                result.frame.assign(event->bytes.begin(), event->bytes.end());
            }
            // A rejected header is taken whole, as a console's link would.
            const std::size_t used =
                event->kind == FrameEvent::Kind::Frame ? event->bytes.size() : kHeaderSize;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
            return result;
        }
        if (!ReadSome(deadline) && (closed_ || RemainingMs(deadline) == 0)) {
            // No verdict is set here, but a header that did arrive is still shown. Its bytes stay
            // in pending_ for the next call.
            if (pending_.size() >= kHeaderSize) result.header = ReadHeader(pending_);
            return result;
        }
    }
}

// Starts with bytes left over from earlier calls and may return fewer than `count` after a timeout
// or close.
std::vector<std::uint8_t> RawClient::ReceiveBytes(std::size_t count, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pending_.size() < count) {
        if (!ReadSome(deadline) && (closed_ || RemainingMs(deadline) == 0)) break;
    }
    const std::size_t take = std::min(count, pending_.size());
    std::vector<std::uint8_t> bytes(pending_.begin(), pending_.begin() + static_cast<long>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    return bytes;
}

// A reset counts as closed too; CloseError() tells it from an orderly end. Discarded bytes still
// leave their entries in pieces_.
bool RawClient::WaitClosed(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_) {
        if (!ReadSome(deadline) && !closed_ && RemainingMs(deadline) == 0) break;
        pending_.clear();
    }
    return closed_;
}

}  // namespace tidewell::simtest
