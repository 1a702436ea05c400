// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/out_queue.h"

#include <errno.h>
#include <sys/socket.h>

#include <utility>

namespace tidewell::sim {

// A step's pause runs from now if the queue is empty, otherwise from the moment the step before it
// is finished (see PopHead).
void OutQueue::Push(OutStep step, Clock::time_point now) {
    if (steps_.empty()) {
        headDue_ = now + step.pauseBefore;
        offset_ = 0;
    }
    steps_.push_back(std::move(step));
}

// The unsent rest of a half-sent step is dropped as well; bytesSent_ keeps its count.
void OutQueue::Clear() {
    steps_.clear();
    offset_ = 0;
}

std::optional<OutQueue::Clock::time_point> OutQueue::HeadDue() const {
    if (steps_.empty()) return std::nullopt;
    return headDue_;
}

void OutQueue::PopHead(Clock::time_point now) {
    steps_.pop_front();
    offset_ = 0;
    if (!steps_.empty()) headDue_ = now + steps_.front().pauseBefore;
}

// Works through the steps that are due and stops at the first that must wait, blocks, fails or
// needs the caller to act.
OutQueue::Outcome OutQueue::Pump(int fd, Clock::time_point now, int& error) {
    while (!steps_.empty()) {
        if (now < headDue_) return Outcome::Waiting;
        OutStep& head = steps_.front();
        switch (head.kind) {
            case StepKind::Stall:
                // Removed before returning, so the next Pump goes on with the step after it.
                PopHead(now);
                return Outcome::Stall;
            case StepKind::Close:
                PopHead(now);
                return Outcome::Close;
            case StepKind::Reset:
                PopHead(now);
                return Outcome::Reset;
            case StepKind::Bytes:
            case StepKind::Urgent:
                break;
        }
        // Never blocks, and a vanished peer gives EPIPE, not SIGPIPE. With MSG_OOB, TCP marks the
        // last byte sent as urgent.
        const int flags =
            MSG_NOSIGNAL | MSG_DONTWAIT | (head.kind == StepKind::Urgent ? MSG_OOB : 0);
        // offset_ outlives the call: if 60 of 100 bytes go before the socket is full, the next
        // Pump sends the other 40. A step without bytes is just a pause.
        while (offset_ < head.bytes.size()) {
            const ssize_t sent =
                send(fd, head.bytes.data() + offset_, head.bytes.size() - offset_, flags);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::WouldBlock;
                error = errno;
                return Outcome::Failed;
            }
            offset_ += static_cast<std::size_t>(sent);
            bytesSent_ += static_cast<std::uint64_t>(sent);
        }
        PopHead(now);
    }
    return Outcome::Drained;
}

}  // namespace tidewell::sim
