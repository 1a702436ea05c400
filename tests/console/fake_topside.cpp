// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_topside.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/frame_reader.h"

namespace tidewell::test {
namespace {

// Plays the far end of the console's TCP link for tests. The constructor binds a loopback port and
// starts a thread that polls the listener and the current client, feeds received bytes to a
// FrameReader and records each accepted frame with its connection's number. Test threads read
// those records, send frames or end the connection through the public methods. The client
// descriptor, the connection count and the frames are shared under one mutex, while listener and
// port stay fixed once the thread runs.
constexpr int kPollStepMs = 10;
constexpr int kPortAttempts = 400;
constexpr int kLowestTestPort = 20000;
constexpr int kPortSpan = 28000;  // up to 47999, inside the console's 1600..49000

}  // namespace

FrameBytes StatusReportFrame() {
    constexpr std::uint32_t kSize = 56;
    FrameBytes frame(kHeaderSize + kSize, 0);
    PutHeader(frame, HeaderFor(kStatusReportType, kSize));
    const std::span<std::uint8_t> payload = std::span(frame).subspan(kHeaderSize);
    PutWord(payload, kReportOverflowAt, 1);
    PutWord(payload, kReportErrorAt, 2);
    PutWord(payload, kReportActivityAt, 12345678);
    // Minus 5 as a 32-bit two's complement word: 0x100000000 - 5.
    PutWord(payload, kReportBottleAt, 0xFFFFFFFB);
    PutWord(payload, kReportAmbientAt, 18);
    PutWord(payload, kReportPowerAt, 24);
    return frame;
}

FakeTopside::FakeTopside(Mode mode) : mode_(mode) {
    // Start somewhere that depends on the process, so parallel test runs rarely collide.
    const int start = static_cast<int>(::getpid()) % kPortSpan;
    for (int attempt = 0; attempt < kPortAttempts && listener_ < 0; ++attempt) {
        // 7919 shares no factor with 28000, so the 400 attempts try 400 different ports. With
        // process id 30000, start is 2000 and the ports run 22000, 29919, 37838, 45757, 25676.
        const int port = kLowestTestPort + (start + attempt * 7919) % kPortSpan;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 4) == 0) {
            listener_ = fd;
            port_ = static_cast<std::uint16_t>(port);
        } else {
            ::close(fd);
        }
    }
    // Started last, because Serve reads listener_ without the lock. With no port found there is no
    // thread, and Listening() is false.
    if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
}

FakeTopside::~FakeTopside() {
    stop_.store(true);
    // The thread must be gone before the descriptors close, or it could poll a number already
    // reused. It sees stop_ within about one poll step when idle.
    if (thread_.joinable()) thread_.join();
    CloseClient();
    if (listener_ >= 0) ::close(listener_);
}

int FakeTopside::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool FakeTopside::Connected() const {
    std::lock_guard lock(mutex_);
    return client_ >= 0;
}

std::vector<TopsideFrame> FakeTopside::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t FakeTopside::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

void FakeTopside::ClearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

bool FakeTopside::Send(const FrameBytes& frame) {
    // Held for the whole frame, so the serving thread cannot close the descriptor halfway and two
    // senders cannot mix their bytes.
    std::lock_guard lock(mutex_);
    if (client_ < 0) return false;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(client_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void FakeTopside::CloseConnection() {
    std::lock_guard lock(mutex_);
    // The serving thread sees the end on its next read and closes the descriptor.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
}

void FakeTopside::Serve() {
    FrameReader reader;
    while (!stop_.load()) {
        // poll skips an entry whose descriptor is -1, so without a client only the listener is
        // watched.
        pollfd watched[2] = {{listener_, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            watched[1].fd = client_;
        }
        if (::poll(watched, 2, kPollStepMs) <= 0) continue;
        if (watched[0].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // The console has given up the old connection when it makes a new one.
                CloseClient();
                // Locked only after CloseClient returns, as it takes the same non-recursive mutex.
                std::lock_guard lock(mutex_);
                client_ = fd;
                ++connections_;
                reader.Reset();
            }
            // watched[1] may still name the client just closed, so poll again with fresh
            // descriptors.
            continue;
        }
        if (!(watched[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::span<std::uint8_t> area = reader.WriteArea();
        // Reading without the lock works because only this thread closes the client while it runs.
        // MSG_DONTWAIT keeps a false wake-up from blocking the loop and with it the destructor's
        // join.
        const ssize_t n = ::recv(watched[1].fd, area.data(), area.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            CloseClient();
            continue;
        }
        const FrameVerdict verdict = reader.Commit(static_cast<std::size_t>(n));
        if (verdict == FrameVerdict::NeedMore) continue;
        if (verdict != FrameVerdict::Accepted) {
            CloseClient();
            reader.Reset();
            continue;
        }
        const FrameBytes frame(reader.Frame().begin(), reader.Frame().end());
        {
            // This scope ends before Send, which locks the same mutex.
            std::lock_guard lock(mutex_);
            frames_.push_back({connections_, frame});
        }
        if (mode_ == Mode::AnswerStatus && ReadHeader(frame).messageType == kStatusRequestType) {
            Send(StatusReportFrame());
        }
    }
}

void FakeTopside::CloseClient() {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) ::close(client_);
    client_ = -1;
}

}  // namespace tidewell::test
