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

ReceiveResult LinkWorker::DropFrame(bool markBad) {
    frames_.Reset();
    readFrom_ = readTo_ = 0;
    if (markBad) link_.SetState(LinkState::Bad);
    return ReceiveResult::Over;
}

void LinkWorker::DiscardUrgentByte() {
    // The urgent byte is out of band and means nothing here; reading it clears
    // the exceptional condition so that the stream can be read on.
    char urgent;
    while (::recv(socket_, &urgent, 1, MSG_OOB) < 0 && errno == EINTR) {
    }
}

LinkWorker::Taken LinkWorker::TakeFrame() {
    std::span<const std::uint8_t> unread(readBuffer_.get() + readFrom_, readTo_ - readFrom_);
    const std::size_t headerBefore = frames_.HeaderBytesHeld();
    const std::optional<FrameEvent> event = frames_.Take(unread);
    readFrom_ = readTo_ - unread.size();
    // Header bytes count as they come in; a payload counts once its frame is accepted.
    const std::size_t headerNow = event ? kHeaderSize : frames_.HeaderBytesHeld();
    link_.bytesReceived.fetch_add(static_cast<std::uint32_t>(headerNow - headerBefore),
                                  std::memory_order_relaxed);
    if (!event) return Taken::NeedMore;
    if (event->kind != FrameEvent::Kind::Frame) return Taken::Rejected;
    const std::span<const std::uint8_t> frame = event->bytes;
    const std::uint32_t size = event->header.size;
    OfferIncoming(frame);
    if (link_.tap_) link_.tap_.onFrame(TapDirection::Received, readUs_, frame);
    link_.messagesReceived.fetch_add(1, std::memory_order_relaxed);
    link_.bytesReceived.fetch_add(size, std::memory_order_relaxed);
    return size > 0 ? Taken::Payload : Taken::Empty;
}

ReceiveResult LinkWorker::ReceiveMessage() {
    // The console asked for the connection to go (watchdog or Close): leave it
    // without calling it the peer's fault.
    if (socket_ < 0 || DropRequested()) return DropFrame(false);

    for (;;) {
        // Frames already read come first: one read may have brought many.
        if (HoldsUnreadBytes()) {
            switch (TakeFrame()) {
                case Taken::Payload:
                    return ReceiveResult::Payload;
                case Taken::Empty:
                    return ReceiveResult::NothingMore;
                case Taken::Rejected:
                    // The stream is not searched for the next marker: the link starts afresh.
                    return DropFrame(true);
                case Taken::NeedMore:
                    break;
            }
        }
        short revents = 0;
        if (PollNow(socket_, POLLIN | POLLPRI, revents) < 0) return DropFrame(false);
        if (revents & POLLNVAL) return DropFrame(false);
        if (revents & POLLPRI) DiscardUrgentByte();
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
            // Nothing more has arrived. A partial frame waits for the next pass,
            // but not for ever: a peer that stopped mid-frame is a broken link.
            if (frames_.InFrame() && link_.clock_() - frameProgressMs_ > kFrameStallLimitMs) {
                return DropFrame(true);
            }
            return ReceiveResult::NothingMore;
        }

        ssize_t delivered;
        do {
            delivered = ::recv(socket_, readBuffer_.get(), kReadChunkBytes, 0);
        } while (delivered < 0 && errno == EINTR);
        if (delivered < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReceiveResult::NothingMore;
        }
        link_.SetLastReceiveTime();
        // The frames this read completes arrived now, however late they are taken.
        if (link_.tap_ && delivered > 0) readUs_ = link_.tap_.clockUs();
        if (delivered <= 0) {
            // 0: the peer closed the connection; below 0: the connection failed.
            return DropFrame(true);
        }
        frameProgressMs_ = link_.clock_();
        readFrom_ = 0;
        readTo_ = static_cast<std::size_t>(delivered);
    }
}

SendResult LinkWorker::SendPending() {
    if (link_.state.load(std::memory_order_acquire) != LinkState::Good) return SendResult::NotGood;
    const SonarMessage& message = *link_.outbox;
    const std::uint32_t size = message.header.size;
    // Above the payload area the frame would run past the record; a size with
    // its top bit set is one of those.
    if (size > kMaxPayloadSize) return SendResult::SizeRefused;
    if (socket_ < 0 || DropRequested()) return SendResult::NotSent;

    // A socket that cannot take anything now drops the message; one that can
    // is given the whole frame, however long that takes.
    short revents = 0;
    if (PollNow(socket_, POLLOUT, revents) <= 0 || (revents & POLLNVAL)) {
        return SendResult::NotSent;
    }

    int nodelay = link_.noDelay ? 1 : 0;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);

    const std::size_t total = kHeaderSize + size;
    const std::span<const std::uint8_t> frame(reinterpret_cast<const std::uint8_t*>(&message),
                                              total);
    if (!SendAll(frame)) return SendResult::NotSent;
    // After the send, so that a record costs the frame's way to the wire nothing.
    if (link_.tap_) {
        link_.tap_.onFrame(TapDirection::Sent, link_.tap_.clockUs(), frame);
        EndTapBurst();
    }
    link_.messagesSent.fetch_add(1, std::memory_order_relaxed);
    link_.bytesSent.fetch_add(static_cast<std::uint32_t>(total), std::memory_order_relaxed);
    return SendResult::Sent;
}

bool LinkWorker::SendAll(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone must not end the process with SIGPIPE.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The peer is not reading fast enough: wait for room, or for the
            // console to end the connection, which ends the send for its sake.
            WaitOn(socket_, POLLOUT, -1);
            if (ConsoleEnds()) return false;
            continue;
        }
        link_.SetState(LinkState::Bad);
        return false;
    }
    return true;
}

void LinkWorker::EndTapBurst() {
    if (link_.tap_.onBurstEnd) link_.tap_.onBurstEnd();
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
