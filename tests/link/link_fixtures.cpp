// SPDX-License-Identifier: GPL-3.0-or-later
#include "link_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/loopback.h"

namespace tidewell::test {

namespace {

// How long a connect to the hanging listener is watched before it counts as hung.
constexpr int kProbeMs = 200;
constexpr int kMostFillers = 32;

int BoundLoopbackSocket(std::uint16_t& port) {
    const int fd = BindLoopback(0, port);
    if (fd < 0) throw std::runtime_error("cannot bind a loopback socket");
    return fd;
}

// A non-blocking connect; true if it completes (either way) within kProbeMs.
bool ConnectCompletes(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return true;
    pollfd waiting{fd, POLLOUT, 0};
    return ::poll(&waiting, 1, kProbeMs) > 0;
}

}  // namespace

FrameBytes HeaderBytes(std::uint16_t type, std::uint32_t size, std::uint16_t marker) {
    SonarHeader header = HeaderFor(type, size);
    header.marker = marker;
    FrameBytes bytes(kHeaderSize, 0);
    PutHeader(bytes, header);
    return bytes;
}

FrameBytes FrameWith(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
    FrameBytes bytes = HeaderBytes(type, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

FrameBytes FilledFrame(std::uint16_t type, std::uint32_t size, std::uint8_t fill) {
    return FrameWith(type, std::vector<std::uint8_t>(size, fill));
}

FrameBytes SequenceFrame(std::uint32_t word, std::uint32_t size) {
    FrameBytes bytes = HeaderBytes(static_cast<std::uint16_t>(word), size);
    bytes.resize(kHeaderSize + size);
    for (std::size_t at = kHeaderSize; at + 4 <= bytes.size(); at += 4) PutWord(bytes, at, word);
    return bytes;
}

std::unique_ptr<SonarMessage> MakeMessage(std::uint16_t type, std::uint32_t size, std::uint8_t fill,
                                          std::uint8_t channel) {
    auto message = std::make_unique<SonarMessage>();
    message->header.marker = kSonarMarker;
    message->header.version = kSonarVersion;
    message->header.messageType = type;
    message->header.channel = channel;
    message->header.size = size;
    if (size <= kMaxPayloadSize) std::memset(message->payload, fill, size);
    return message;
}

RefusedPort::RefusedPort() {
    fd_ = BoundLoopbackSocket(port_);
}

RefusedPort::~RefusedPort() {
    ::close(fd_);
}

HangingListener::HangingListener() {
    listener_ = BoundLoopbackSocket(port_);
    // Backlog 0: the accept queue takes one connection and then drops every SYN.
    if (::listen(listener_, 0) != 0) throw std::runtime_error("cannot listen");
    while (static_cast<int>(fillers_.size()) < kMostFillers) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        fillers_.push_back(fd);
        if (!ConnectCompletes(fd, port_)) {
            hangs_ = true;
            break;
        }
    }
}

HangingListener::~HangingListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

bool WaitConnected(const CSonarLink& link, const FakeTopside& peer, int connection) {
    return peer.WaitAccepted(connection, kEventuallyMs) &&
           WaitUntil([&] { return link.State() == LinkState::Good; }, kEventuallyMs);
}

bool FillUntilSendBlocks(CSonarLink& link, FakeTopside& peer) {
    peer.SetReading(false);
    // A small send buffer of fixed size: with the kernel's automatic sizing
    // the socket reads as unwritable (message dropped) long before a whole
    // frame no longer fits, and the send never blocks.
    int sendBuffer = 16384;
    ::setsockopt(link.SocketHandle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    auto message = MakeMessage(kPowerType, kMaxPayloadSize, 0x33);
    const auto sent = [&] { return !link.OutboxFull(); };
    for (int i = 0; i < 400; ++i) {
        link.QueueOutgoing(*message);
        if (WaitUntil(sent, 300)) continue;
        // A message still waiting is a blocked send only when the socket has
        // no room; with room, the worker is just slow (a loaded machine).
        pollfd writable{link.SocketHandle(), POLLOUT, 0};
        if (::poll(&writable, 1, 0) == 0) return true;
        if (!WaitUntil(sent, kEventuallyMs)) return false;
    }
    return false;
}

std::unique_ptr<CSonarLink> LinkTo(std::uint16_t port, LinkClock clock, LinkWaits waits) {
    auto link = std::make_unique<CSonarLink>(std::move(clock), waits);
    link->SetAddress("127.0.0.1", port);
    return link;
}

std::unique_ptr<CSonarLink> LinkTo(std::uint16_t port, LinkWaits waits) {
    return LinkTo(port, SteadyMilliseconds, waits);
}

std::unique_ptr<CSonarLink> ConnectedLink(const FakeTopside& peer, LinkClock clock,
                                          LinkWaits waits) {
    auto link = LinkTo(peer.Port(), std::move(clock), waits);
    link->Start();
    if (!WaitConnected(*link, peer)) return nullptr;
    return link;
}

std::unique_ptr<CSonarLink> ConnectedLink(const FakeTopside& peer, LinkWaits waits) {
    return ConnectedLink(peer, SteadyMilliseconds, waits);
}

}  // namespace tidewell::test
