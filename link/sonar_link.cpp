// SPDX-License-Identifier: GPL-3.0-or-later
// The link record and everything the console thread does with it.
#include "link/sonar_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "link/link_worker.h"

namespace tidewell {

namespace {

// By state value; the last word belongs to a value that no link enters.
constexpr const char* kStatusWords[] = {"Waiting For Connection", "Good", "Bad", "Shut Down"};

static_assert(kTopsidePort >= kLowestPort && kTopsidePort <= kHighestPort,
              "a new link starts on a port the console accepts");

}  // namespace

const char* StatusWord(LinkState state) {
    auto index = static_cast<std::int32_t>(state);
    if (index < 0 || index >= static_cast<std::int32_t>(std::size(kStatusWords))) return "Unknown";
    return kStatusWords[index];
}

CSonarLink::CSonarLink(LinkClock clock, LinkWaits waits)
    : clock_(std::move(clock)),
      waits_(waits),
      inbox(std::make_unique<SonarMessage>()),
      outbox(std::make_unique<SonarMessage>()) {
    static_assert(sizeof kDefaultAddress <= sizeof address);
    std::memcpy(address, kDefaultAddress, sizeof kDefaultAddress);
    SetLastReceiveTime();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CSonarLink::~CSonarLink() {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool CSonarLink::SetFrameTap(FrameTap tap) {
    if (closed_ || worker_) return false;
    tap_ = std::move(tap);
    return true;
}

void CSonarLink::Start(LinkErrorReporter reporter) {
    if (closed_ || worker_) return;
    reporter_ = std::move(reporter);
    // Set before the thread exists, so that a Close racing with the thread's
    // start still stops it.
    running.store(true, std::memory_order_release);
    worker_ = std::make_unique<LinkWorker>(*this);
    workerThread_ = std::thread([worker = worker_.get()] { worker->Run(); });
}

void CSonarLink::Close() {
    if (closed_) return;
    closed_ = true;
    // The worker lets go of its connection as soon as it sees running clear:
    // every wait of the worker, a send's included, ends on the wake-up.
    running.store(false, std::memory_order_release);
    Wake();
    if (waits_.closePauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waits_.closePauseMs));
    }
    // Joining keeps the record alive until the worker has ended.
    if (workerThread_.joinable()) workerThread_.join();
}

void CSonarLink::Wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    // The counter only has to be non-zero; a full counter (EAGAIN) is raised already.
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void CSonarLink::SetState(LinkState next) {
    state.store(next, std::memory_order_release);
    if (next != LinkState::Good) {
        // Taking the mutex orders the notice after a waiter's last look at the state.
        { std::lock_guard lock(outboxMutex_); }
        outboxEmptied_.notify_all();
    }
}

void CSonarLink::ReleaseOutbox() {
    outboxFull.store(false, std::memory_order_release);
    { std::lock_guard lock(outboxMutex_); }
    outboxEmptied_.notify_all();
}

void CSonarLink::ReportError(const char* text) {
    if (reporter_) {
        reporter_(text, [this] { return running.load(std::memory_order_acquire); });
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
}

void CSonarLink::DropSocket() {
    dropRequested_.store(true, std::memory_order_release);
    Wake();
}

void CSonarLink::RequestReconnect() {
    reconnectRequested.store(true, std::memory_order_release);
    Wake();
}

void CSonarLink::SetAddress(const std::string& newAddress, std::int32_t newPort) {
    std::lock_guard lock(addressMutex_);
    std::memset(address, 0, sizeof address);
    std::memcpy(address, newAddress.data(), std::min(newAddress.size(), sizeof address - 1));
    port = newPort;
}

std::string CSonarLink::Address() const {
    std::lock_guard lock(addressMutex_);
    return address;
}

std::int32_t CSonarLink::Port() const {
    std::lock_guard lock(addressMutex_);
    return port;
}

void CSonarLink::FormatStatus(char (&text)[kStatusTextBytes]) const {
    std::memset(text, 0, sizeof text);
    // Counters wrap at 32 bits and are shown signed.
    auto shown = [](const std::atomic<std::uint32_t>& counter) {
        return static_cast<std::int32_t>(counter.load(std::memory_order_relaxed));
    };
    std::snprintf(text, sizeof text,
                  "Connection:\t\t%s\r\n\rMessages Sent:\t\t%d\r\n\rMessages Received:\t%d\r\n\r"
                  "Bytes Sent:\t\t%ld\r\n\rBytes Received:\t\t%ld\r\n\rRetries:\t\t\t%ld",
                  StatusWord(State()), shown(messagesSent), shown(messagesReceived),
                  static_cast<long>(shown(bytesSent)), static_cast<long>(shown(bytesReceived)),
                  static_cast<long>(shown(retries)));
}

TimeReading CSonarLink::LastReceiveTime() const {
    std::uint64_t packed = lastReceiveTime.load(std::memory_order_acquire);
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32)),
            static_cast<std::uint16_t>(packed & 0xFFFFu)};
}

void CSonarLink::SetLastReceiveTime() {
    TimeReading now = ToTimeReading(clock_());
    std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(now.seconds)} << 32) |
                           std::uint64_t{now.milliseconds};
    lastReceiveTime.store(packed, std::memory_order_release);
}

void CSonarLink::QueueOutgoing(const SonarMessage& message) {
    if (State() != LinkState::Good) return;
    {
        std::unique_lock lock(outboxMutex_);
        const std::int64_t started = clock_();
        while (outboxFull.load(std::memory_order_acquire)) {
            const std::int64_t waited = clock_() - started;
            // Dropped, as when the link goes; a worker held elsewhere must not
            // freeze the console thread.
            if (State() != LinkState::Good || waited > kQueueWaitLimitMs) return;
            // The bound is read on the link's clock; the wait itself ends on
            // the worker's notice or when the bound is due.
            outboxEmptied_.wait_for(lock,
                                    std::chrono::milliseconds(kQueueWaitLimitMs + 1 - waited));
        }
    }
    std::memcpy(outbox.get(), &message, sizeof message);
    noDelay = message.header.messageType == kTimeType;
    outboxFull.store(true, std::memory_order_release);
    Wake();
}

void CSonarLink::CopyInbox(SonarMessage& out) const {
    inboxWanted_.store(true, std::memory_order_release);
    {
        std::lock_guard lock(inboxMutex_);
        std::memcpy(&out, inbox.get(), sizeof out);
    }
    inboxWanted_.store(false, std::memory_order_release);
}

}  // namespace tidewell
