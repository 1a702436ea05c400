// SPDX-License-Identifier: GPL-3.0-or-later
// Moving frames: reading them off the connection and sending the outbox.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/link_worker.h"

namespace tidewell {

namespace {

// A zero-timeout poll of one descriptor; -1 when the poll itself fails.
int PollNow(int fd, short events, short& revents) {
    pollfd query{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&query, 1, 0);
    } while (ready < 0 && errno == EINTR);
    revents = ready > 0 ? query.revents : 0;
    return ready;
}

}  // namespace

int LinkWorker::DropFrame(bool markBad) {
    reader_.Reset();
    readFrom_ = readTo_ = 0;
    if (markBad) link_.SetState(Bad);
    return -1;
}

void LinkWorker::DiscardUrgentByte() {
    // The urgent byte is out of band and means nothing here; reading it clears
    // the exceptional condition so that the stream can be read on.
    char urgent;
    while (::recv(socket_, &urgent, 1, MSG_OOB) < 0 && errno == EINTR) {
    }
}

int LinkWorker::TakeFrame() {
    const std::span<const std::uint8_t> unread(readBuffer_.get() + readFrom_, readTo_ - readFrom_);
    const std::size_t headerMissing = reader_.HeaderBytesMissing();
    std::size_t consumed = 0;
    const FrameVerdict verdict = reader_.Feed(unread, consumed);
    readFrom_ += consumed;
    // Header bytes count as they come in; a payload counts once its frame is accepted.
    link_.bytesReceived.fetch_add(static_cast<std::uint32_t>(std::min(consumed, headerMissing)),
                                  std::memory_order_relaxed);
    switch (verdict) {
        case FrameVerdict::NeedMore:
            return kNeedMore;
        case FrameVerdict::Accepted: {
            const std::span<const std::uint8_t> frame = reader_.Frame();
            const auto size = static_cast<std::uint32_t>(frame.size() - kHeaderSize);
            OfferIncoming(frame);
            link_.messagesReceived.fetch_add(1, std::memory_order_relaxed);
            link_.bytesReceived.fetch_add(size, std::memory_order_relaxed);
            return static_cast<int>(size);
        }
        case FrameVerdict::Oversize:
        case FrameVerdict::BadMarker:
            break;
    }
    // The stream is not searched for the next marker: the link starts afresh.
    return DropFrame(true);
}

int LinkWorker::ReceiveMessage() {
    // The console took the socket out (watchdog or Close): leave the connection
    // without calling it the peer's fault.
    if (socket_ < 0 || TakenOut()) return DropFrame(false);

    for (;;) {
        // Frames already read come first: one read may have brought many.
        if (HoldsUnreadBytes()) {
            const int taken = TakeFrame();
            if (taken != kNeedMore) return taken;
        }
        short revents = 0;
        if (PollNow(socket_, POLLIN | POLLPRI, revents) < 0) return DropFrame(false);
        if (revents & POLLNVAL) return DropFrame(false);
        if (revents & POLLPRI) DiscardUrgentByte();
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
            // Nothing more has arrived. A partial frame waits for the next pass,
            // but not for ever: a peer that stopped mid-frame is a broken link.
            if (reader_.InFrame() && link_.clock_() - frameProgressMs_ > kFrameStallLimitMs) {
                return DropFrame(true);
            }
            return 0;
        }

        ssize_t delivered;
        do {
            delivered = ::recv(socket_, readBuffer_.get(), kReadChunkBytes, 0);
        } while (delivered < 0 && errno == EINTR);
        if (delivered < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        link_.SetLastReceiveTime();
        if (delivered <= 0) {
            // 0: the peer closed the connection; below 0: the connection failed.
            return DropFrame(!TakenOut());
        }
        frameProgressMs_ = link_.clock_();
        readFrom_ = 0;
        readTo_ = static_cast<std::size_t>(delivered);
    }
}

int LinkWorker::SendPending() {
    if (link_.state.load(std::memory_order_acquire) != Good) return 3;
    const SonarMessage& message = *link_.outbox;
    const std::uint32_t size = message.header.size;
    // Above the payload area the frame would run past the record.
    if (size >= 0x80000000u || size > kMaxPayloadSize) return 1;
    if (socket_ < 0 || TakenOut()) return 4;

    short revents = 0;
    if (PollNow(socket_, POLLOUT, revents) <= 0 || (revents & POLLNVAL)) return 4;

    int nodelay = link_.noDelay ? 1 : 0;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
    const std::size_t total = kHeaderSize + size;
    std::size_t sent = 0;
    while (sent < total) {
        // MSG_NOSIGNAL: a peer that has gone must not end the process with SIGPIPE.
        ssize_t n = ::send(socket_, bytes + sent, total - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!TakenOut()) link_.SetState(Bad);
            return 4;
        }
        sent += static_cast<std::size_t>(n);
    }
    link_.messagesSent.fetch_add(1, std::memory_order_relaxed);
    link_.bytesSent.fetch_add(static_cast<std::uint32_t>(total), std::memory_order_relaxed);
    return 0;
}

void LinkWorker::OfferIncoming(std::span<const std::uint8_t> frame) {
    if (!link_.inboxWanted_.load(std::memory_order_acquire)) {
        keptLength_ = 0;
        StoreIncoming(frame);
        return;
    }
    keptLength_ = std::min(frame.size(), sizeof(SonarMessage));
    std::memcpy(keptFrame_.get(), frame.data(), keptLength_);
}

void LinkWorker::StoreKeptFrame() {
    if (keptLength_ == 0) return;
    StoreIncoming({keptFrame_.get(), keptLength_});
    keptLength_ = 0;
}

void LinkWorker::StoreIncoming(std::span<const std::uint8_t> frame) {
    if (frame.size() < kHeaderSize) return;
    const std::size_t length = std::min(frame.size(), sizeof(SonarMessage));
    const std::uint32_t size = static_cast<std::uint32_t>(length - kHeaderSize);
    std::lock_guard lock(link_.inboxMutex_);
    std::memcpy(link_.inbox.get(), frame.data(), length);
    // Only the tail the previous frame used needs clearing; the rest is still zero.
    if (link_.inboxSize_ > size) {
        std::memset(link_.inbox->payload + size, 0, link_.inboxSize_ - size);
    }
    link_.inboxSize_ = size;
}

}  // namespace tidewell
