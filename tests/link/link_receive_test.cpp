// SPDX-License-Identifier: GPL-3.0-or-later
// Reading frames: counters, frames in pieces, stalls, urgent data, rejected
// headers, the end of a burst and whole-frame copies of the inbox.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"
#include "support/hex_bytes.h"

namespace tidewell::test {
namespace {

// The reset of the topside program, as it stands on the wire.
const FrameBytes kResetFrame = Bytes("01 16 0B 00 15 00 00 FF 00 00 00 00 00 00 00 00");

// The status request: its header, then 100 zero bytes.
FrameBytes StatusRequestFrame() {
    FrameBytes bytes = Bytes("01 16 0B 00 28 00 01 00 00 00 00 00 64 00 00 00");
    bytes.resize(116, 0);
    return bytes;
}

bool InboxHolds(const CSonarLink& link, const FrameBytes& frame) {
    auto copy = std::make_unique<SonarMessage>();
    link.CopyInbox(*copy);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(copy.get());
    if (std::memcmp(bytes, frame.data(), frame.size()) != 0) return false;
    for (std::size_t i = frame.size(); i < sizeof *copy; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

std::string StatusOf(const CSonarLink& link) {
    char text[kStatusTextBytes];
    link.FormatStatus(text);
    return text;
}

TEST(LinkReceive, CountsAcceptedAndSentFramesUnderTheirLabels) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);

    ASSERT_TRUE(peer.Send(StatusRequestFrame()));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, StatusRequestFrame()));
    ASSERT_TRUE(peer.Send(kResetFrame));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 2; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, kResetFrame));
    EXPECT_EQ(link->BytesReceived(), 116u + 16u);

    // "Sonar On" for the high-frequency sidescan.
    auto ping = MakeMessage(kPingType, 4, 0, 0);
    ping->header.subsystem = kHighFrequencySidescan;
    ping->payload[0] = 1;
    link->QueueOutgoing(*ping);
    ASSERT_TRUE(peer.WaitFrames(1, kEventuallyMs));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesSent() == 1; }, kEventuallyMs));
    const ReceivedFrame sent = peer.Frames().at(0);
    EXPECT_EQ(sent.bytes, Bytes("01 16 0B 00 78 00 00 15 00 00 00 00 04 00 00 00 01 00 00 00"));
    EXPECT_EQ(link->BytesSent(), 20u);

    EXPECT_EQ(StatusOf(*link),
              "Connection:\t\tGood\r\n\rMessages Sent:\t\t1\r\n\rMessages Received:\t2\r\n\r"
              "Bytes Sent:\t\t20\r\n\rBytes Received:\t\t132\r\n\rRetries:\t\t\t1");

    // The largest frame fills the whole payload area.
    const FrameBytes largest = FilledFrame(41, kMaxPayloadSize, 0x5A);
    ASSERT_TRUE(peer.Send(largest));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 3; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, largest));
    EXPECT_EQ(link->BytesReceived(), 132u + 16u + kMaxPayloadSize);
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST(LinkReceive, ReceiveTimeFollowsTheBytesAsTheyArrive) {
    FakeTopside peer;
    FakeClock clock(1000);
    auto link = ConnectedLink(peer, clock.Clock());
    ASSERT_TRUE(link);

    const FrameBytes frame = FilledFrame(41, 20, 9);
    clock.Set(9500);
    ASSERT_TRUE(peer.Send(std::span(frame).first(3)));
    ASSERT_TRUE(WaitUntil([&] { return link->BytesReceived() == 3; }, kEventuallyMs));
    EXPECT_EQ(link->LastReceiveTime().seconds, 9);
    EXPECT_EQ(link->LastReceiveTime().milliseconds, 500);
    EXPECT_EQ(link->MessagesReceived(), 0u);

    clock.Set(11042);
    ASSERT_TRUE(peer.Send(std::span(frame).subspan(3)));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));
    EXPECT_EQ(link->LastReceiveTime().seconds, 11);
    EXPECT_EQ(link->LastReceiveTime().milliseconds, 42);
    EXPECT_EQ(link->BytesReceived(), 36u);
}

TEST(LinkReceive, FramesInPiecesAreAccepted) {
    // Each row cuts one frame at the given offsets; every piece is read on
    // its own before the next is sent, which the receive time shows: the
    // clock moves on by a second before each piece.
    struct Case {
        std::uint32_t size;
        std::vector<std::size_t> cuts;
    };
    const std::vector<Case> cases = {
        {100, {1}},
        {100, {8}},
        {100, {15}},
        {100, {16}},
        {100, {17}},
        {100, {66}},
        {100, {115}},
        {100, {2, 16, 40, 90}},
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {kMaxPayloadSize, {10, 20000, 40016}},
    };
    FakeTopside peer;
    FakeClock clock(0);
    auto link = ConnectedLink(peer, clock.Clock());
    ASSERT_TRUE(link);

    std::uint32_t accepted = 0;
    std::uint32_t bytes = 0;
    std::int32_t second = 0;
    std::uint8_t fill = 1;
    for (const Case& c : cases) {
        const FrameBytes frame = FilledFrame(41, c.size, fill++);
        std::size_t from = 0;
        std::vector<std::size_t> ends = c.cuts;
        ends.push_back(frame.size());
        for (std::size_t end : ends) {
            clock.Set(++second * 1000);
            ASSERT_TRUE(peer.Send(std::span(frame).subspan(from, end - from)));
            ASSERT_TRUE(
                WaitUntil([&] { return link->LastReceiveTime().seconds == second; }, kEventuallyMs))
                << "size " << c.size << " piece ending at " << end;
            from = end;
        }
        ++accepted;
        bytes += static_cast<std::uint32_t>(frame.size());
        ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == accepted; }, kEventuallyMs))
            << "size " << c.size;
        EXPECT_TRUE(InboxHolds(*link, frame)) << "size " << c.size;
        EXPECT_EQ(link->BytesReceived(), bytes) << "size " << c.size;
    }
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(link->State(), LinkState::Good);
}

TEST(LinkReceive, SlowButSteadyFrameIsAccepted) {
    // The bound is on silence within a frame, not on the frame's whole time:
    // each piece comes exactly the bound after the one before it on the link's
    // clock, and the whole frame takes three times the bound.
    FakeTopside peer;
    constexpr std::int64_t kStart = 10000;
    FakeClock clock(kStart);
    auto link = ConnectedLink(peer, clock.Clock());
    ASSERT_TRUE(link);
    const FrameBytes frame = FilledFrame(41, 48, 7);
    std::int64_t now = kStart;
    for (std::size_t from = 0; from < frame.size(); from += 16) {
        if (from > 0) {
            now += LinkWorker::kFrameStallLimitMs;
            clock.Set(now);
        }
        ASSERT_TRUE(peer.Send(std::span(frame).subspan(from, 16)));
        // The piece has been read: its receive time is the clock's, and the
        // header has been counted.
        const TimeReading read = ToTimeReading(now);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const TimeReading last = link->LastReceiveTime();
                return link->BytesReceived() >= 16 && last.seconds == read.seconds &&
                       last.milliseconds == read.milliseconds;
            },
            kEventuallyMs))
            << "piece at " << from;
    }
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));
    EXPECT_EQ(now - kStart, 3 * LinkWorker::kFrameStallLimitMs);
    EXPECT_TRUE(InboxHolds(*link, frame));
    EXPECT_EQ(link->State(), LinkState::Good);
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST(LinkReceive, StalledFrameIsDroppedAfterTheBound) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    const FrameBytes frame = FilledFrame(41, 100, 4);
    // The header and 10 bytes of payload, in one piece.
    ASSERT_TRUE(peer.Send(std::span(frame).first(26)));
    ASSERT_TRUE(WaitUntil([&] { return link->BytesReceived() == 16; }, kEventuallyMs));
    const auto lastByte = Clock::now();

    ASSERT_TRUE(peer.WaitEnded(1, LinkWorker::kFrameStallLimitMs + kEventuallyMs));
    // The worker wakes by itself once the bound is over; when, exactly, is
    // measured on the link's clock below.
    EXPECT_GE(MillisecondsBetween(lastByte, peer.EndTime(1)), LinkWorker::kFrameStallLimitMs - 100);
    EXPECT_EQ(link->MessagesReceived(), 0u);
    // The header counted as it came; the payload of a frame never accepted does not.
    EXPECT_EQ(link->BytesReceived(), 16u);
    // Treated as a broken connection: the link starts afresh.
    ASSERT_TRUE(WaitConnected(*link, peer, 2));
    ASSERT_TRUE(peer.Send(frame));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, frame));
}

TEST(LinkReceive, StallBoundIsMeasuredOnTheLinkClock) {
    // The worker's read step, run by hand on a clock the test moves: a frame
    // silent for exactly the bound is still waited for, one millisecond more is not.
    FakeTopside peer;
    FakeClock clock(50000);
    CSonarLink link(clock.Clock(), kShortWaits);
    link.SetAddress("127.0.0.1", peer.Port());
    LinkWorker worker(link);
    ASSERT_EQ(worker.Connect(), ConnectResult::Connected);
    ASSERT_TRUE(peer.WaitAccepted(1, kEventuallyMs));
    const FrameBytes frame = FilledFrame(41, 100, 4);
    ASSERT_TRUE(peer.Send(std::span(frame).first(26)));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return worker.ReceiveMessage() == ReceiveResult::NothingMore &&
                   link.BytesReceived() >= 16;
        },
        kEventuallyMs));

    clock.Set(50000 + LinkWorker::kFrameStallLimitMs);
    EXPECT_EQ(worker.ReceiveMessage(), ReceiveResult::NothingMore);
    EXPECT_EQ(link.State(), LinkState::Good);
    clock.Set(50000 + LinkWorker::kFrameStallLimitMs + 1);
    EXPECT_EQ(worker.ReceiveMessage(), ReceiveResult::Over);
    EXPECT_EQ(link.State(), LinkState::Bad);
    EXPECT_EQ(link.MessagesReceived(), 0u);
}

TEST(LinkReceive, UrgentByteIsDiscardedAndTheLinkReadsOn) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);

    // An urgent byte on its own, then a frame.
    ASSERT_TRUE(peer.SendUrgent(0xEE));
    const FrameBytes first = FilledFrame(41, 30, 1);
    ASSERT_TRUE(peer.Send(first));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, first));

    // An urgent byte in the middle of a frame is not part of the frame.
    const FrameBytes second = FilledFrame(41, 40, 2);
    ASSERT_TRUE(peer.Send(std::span(second).first(20)));
    ASSERT_TRUE(WaitUntil([&] { return link->BytesReceived() == 46u + 16u; }, kEventuallyMs));
    ASSERT_TRUE(peer.SendUrgent(0xEF));
    ASSERT_TRUE(peer.Send(std::span(second).subspan(20)));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 2; }, kEventuallyMs));
    EXPECT_TRUE(InboxHolds(*link, second));

    // The worker still sends.
    link->QueueOutgoing(*MakeMessage(kPingType, 4, 1));
    ASSERT_TRUE(peer.WaitFrames(1, kEventuallyMs));
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(link->State(), LinkState::Good);
    EXPECT_EQ(link->BytesReceived(), 46u + 56u);
}

TEST(LinkReceive, RejectedHeadersEndTheConnection) {
    struct Case {
        const char* name;
        FrameBytes header;
    };
    const std::vector<Case> cases = {
        {"marker in the wrong byte order", HeaderBytes(41, 4, 0x0116)},
        {"size 50001", HeaderBytes(41, kMaxPayloadSize + 1)},
        {"size 0xFFFFFFFF", HeaderBytes(41, 0xFFFFFFFFu)},
    };
    FakeTopside peer;
    auto link = LinkTo(peer.Port());
    link->Start();
    int connection = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(WaitConnected(*link, peer, connection)) << c.name;
        const std::uint32_t before = link->BytesReceived();
        ASSERT_TRUE(peer.Send(c.header)) << c.name;
        ASSERT_TRUE(peer.WaitEnded(connection, kEventuallyMs)) << c.name;
        // The header bytes were read and counted; nothing was stored.
        EXPECT_EQ(link->BytesReceived(), before + 16u) << c.name;
        EXPECT_EQ(link->MessagesReceived(), 0u) << c.name;
        ++connection;
    }
    ASSERT_TRUE(WaitConnected(*link, peer, connection));
    EXPECT_TRUE(InboxHolds(*link, FrameBytes(kHeaderSize, 0)));
    EXPECT_EQ(link->Retries(), static_cast<std::uint32_t>(connection));
}

TEST(LinkReceive, FrameOfSizeZeroEndsTheBurst) {
    // The worker's read step, run by hand: an accepted empty frame reads as
    // "nothing waiting", so the pass goes on to send and pause.
    FakeTopside peer;
    CSonarLink link(SteadyMilliseconds, kShortWaits);
    link.SetAddress("127.0.0.1", peer.Port());
    LinkWorker worker(link);
    ASSERT_EQ(worker.Connect(), ConnectResult::Connected);
    ASSERT_TRUE(peer.WaitAccepted(1, kEventuallyMs));
    FrameBytes both = kResetFrame;
    const FrameBytes next = FilledFrame(41, 10, 6);
    both.insert(both.end(), next.begin(), next.end());
    ASSERT_TRUE(peer.Send(both));

    ReceiveResult result = ReceiveResult::Over;
    ASSERT_TRUE(WaitUntil(
        [&] {
            result = worker.ReceiveMessage();
            return link.MessagesReceived() > 0 || result != ReceiveResult::NothingMore;
        },
        kEventuallyMs));
    EXPECT_EQ(result, ReceiveResult::NothingMore);
    EXPECT_EQ(link.MessagesReceived(), 1u);
    EXPECT_TRUE(InboxHolds(link, kResetFrame));
    EXPECT_EQ(worker.ReceiveMessage(), ReceiveResult::Payload);
    EXPECT_EQ(link.MessagesReceived(), 2u);
    EXPECT_TRUE(InboxHolds(link, next));
    EXPECT_EQ(worker.ReceiveMessage(), ReceiveResult::NothingMore);
}

TEST(LinkReceive, InboxCopyIsNeverAMixtureOfTwoFrames) {
    // Every frame's payload is its sequence number repeated, and sizes vary,
    // so a torn copy shows as two numbers or as stale bytes past the size.
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    peer.StartFlood([](std::uint32_t sequence) {
        return SequenceFrame(sequence + 1, 4 * (1 + (sequence * 7919u) % 12500u));
    });

    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() > 0; }, kEventuallyMs));

    auto copy = std::make_unique<SonarMessage>();
    std::set<std::uint32_t> seen;
    const auto until = Clock::now() + std::chrono::seconds(3);
    int copies = 0;
    for (; copies < 4000 && Clock::now() < until; ++copies) {
        link->CopyInbox(*copy);
        const std::uint32_t size = copy->header.size;
        ASSERT_GT(size, 0u);
        ASSERT_LE(size, kMaxPayloadSize);
        std::uint32_t first;
        std::memcpy(&first, copy->payload, 4);
        ASSERT_EQ(copy->header.messageType, static_cast<std::uint16_t>(first));
        for (std::uint32_t at = 4; at < size; at += 4) {
            std::uint32_t word;
            std::memcpy(&word, copy->payload + at, 4);
            ASSERT_EQ(word, first) << "copy " << copies << " offset " << at;
        }
        for (std::uint32_t at = size; at < kMaxPayloadSize; ++at) {
            ASSERT_EQ(copy->payload[at], 0) << "copy " << copies << " offset " << at;
        }
        seen.insert(first);
    }
    peer.StopFlood();
    // The copies really did race the worker.
    EXPECT_GT(seen.size(), 20u) << copies << " copies";
    EXPECT_GT(link->MessagesReceived(), 100u);
}

}  // namespace
}  // namespace tidewell::test
