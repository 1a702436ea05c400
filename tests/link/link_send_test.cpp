// SPDX-License-Identifier: GPL-3.0-or-later
// Sending: the outbox hand-over, its waits and bounds, the per-message
// TCP_NODELAY switch, refused sizes, and a peer that never stops sending.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

int NoDelayOf(int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return -1;
    return value;
}

bool PeerGotType(const FakeTopside& peer, std::uint16_t type) {
    for (const ReceivedFrame& frame : peer.Frames()) {
        if (frame.header.messageType == type) return true;
    }
    return false;
}

// A marker message that nothing else in these tests sends.
constexpr std::uint16_t kMarkerType = kTriggerType;

TEST(LinkSend, NoDelayIsOnForTheClockMessageOnly) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    struct Step {
        std::uint16_t type;
        int noDelay;
    };
    std::uint32_t sent = 0;
    for (const Step& step :
         {Step{kTimeType, 1}, Step{kPingType, 0}, Step{kTimeType, 1}, Step{kRangeType, 0}}) {
        link->QueueOutgoing(*MakeMessage(step.type, 4, 1));
        ++sent;
        ASSERT_TRUE(WaitUntil([&] { return link->MessagesSent() == sent; }, kEventuallyMs));
        EXPECT_EQ(NoDelayOf(link->SocketHandle()), step.noDelay) << "type " << step.type;
    }
    ASSERT_TRUE(peer.WaitFrames(sent, kEventuallyMs));
}

TEST(LinkSend, MessagesAreDroppedWhileTheLinkIsNotGood) {
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port());
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() >= 1; }, kEventuallyMs));
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        link->QueueOutgoing(*MakeMessage(kPingType, 4, 1));
        // Returned without waiting for the outbox.
        EXPECT_LT(MillisecondsSince(start), CSonarLink::kQueueWaitLimitMs);
        EXPECT_FALSE(link->OutboxFull());
    }
    EXPECT_EQ(link->MessagesSent(), 0u);
}

TEST(LinkSend, RefusedSizesAreDroppedAndTheLinkCarriesOn) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    const std::uint32_t refused[] = {0x80000000u, 0xFFFFFFFFu, kMaxPayloadSize + 1};
    std::uint8_t channel = 0;
    for (std::uint32_t size : refused) {
        link->QueueOutgoing(*MakeMessage(kMarkerType, size));
        ASSERT_TRUE(WaitUntil([&] { return !link->OutboxFull(); }, kEventuallyMs)) << size;
        link->QueueOutgoing(*MakeMessage(kPingType, 4, 1, channel++));
    }
    link->QueueOutgoing(*MakeMessage(kPingType, kMaxPayloadSize, 2, channel++));
    ASSERT_TRUE(peer.WaitFrames(channel, kEventuallyMs));
    const std::vector<ReceivedFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), channel);
    for (std::uint8_t i = 0; i < channel; ++i) {
        EXPECT_EQ(frames[i].header.messageType, kPingType);
        EXPECT_EQ(frames[i].header.channel, i);
    }
    // The peer can hold the last byte before the worker's send has returned.
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesSent() == channel; }, kEventuallyMs))
        << link->MessagesSent();
    EXPECT_EQ(link->BytesSent(), 3u * 20u + 16u + kMaxPayloadSize);
    EXPECT_EQ(link->State(), LinkState::Good);
    EXPECT_EQ(peer.RejectedFrames(), 0);
}

TEST(LinkSend, SecondMessageWaitsForTheFirst) {
    FakeTopside peer(FakeTopside::Options{.receiveBuffer = 4096});
    // The link's clock stands still, so the queue's own bound never runs out
    // however slowly the machine goes: only the worker's send ends the wait.
    FakeClock clock(1000);
    auto link = ConnectedLink(peer, clock.Clock());
    ASSERT_TRUE(link);
    ASSERT_TRUE(FillUntilSendBlocks(*link, peer));

    std::atomic<bool> returned{false};
    std::atomic<bool> peerReading{false};
    std::atomic<bool> returnedWhilePeerReading{false};
    std::thread console([&] {
        link->QueueOutgoing(*MakeMessage(kMarkerType, 4, 1));
        returnedWhilePeerReading = peerReading.load();
        returned = true;
    });
    // Held while the first message is still in the outbox...
    EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, 300));
    // ...and taken as soon as the worker has sent it, and not before.
    peerReading = true;
    peer.SetReading(true);
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, kEventuallyMs));
    console.join();
    EXPECT_TRUE(returnedWhilePeerReading.load());
    EXPECT_TRUE(WaitUntil([&] { return PeerGotType(peer, kMarkerType); }, kEventuallyMs));
}

TEST(LinkSend, QueueGivesUpOnAnOutboxThatStaysFull) {
    FakeTopside peer(FakeTopside::Options{.receiveBuffer = 4096});
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    ASSERT_TRUE(FillUntilSendBlocks(*link, peer));

    const auto start = Clock::now();
    link->QueueOutgoing(*MakeMessage(kMarkerType, 4, 1));
    // How exactly the bound is kept is measured on the link's clock below.
    EXPECT_GE(MillisecondsSince(start), CSonarLink::kQueueWaitLimitMs);
    EXPECT_TRUE(link->OutboxFull());

    // Once the peer reads again, everything sent arrives, but not the dropped message.
    peer.SetReading(true);
    ASSERT_TRUE(WaitUntil(
        [&] { return !link->OutboxFull() && peer.Frames().size() == link->MessagesSent(); },
        kEventuallyMs));
    EXPECT_FALSE(PeerGotType(peer, kMarkerType));
    EXPECT_EQ(link->State(), LinkState::Good);
}

TEST(LinkSend, QueueBoundIsMeasuredOnTheLinkClock) {
    // No worker runs, so the first message stays in the outbox; the second
    // waits for exactly the bound on the link's clock, however long that takes.
    FakeTopside peer;
    std::atomic<std::int64_t> now{7000};
    std::atomic<int> reads{0};
    CSonarLink link(
        [&] {
            ++reads;
            return now.load();
        },
        kShortWaits);
    link.SetAddress("127.0.0.1", peer.Port());
    LinkWorker worker(link);
    ASSERT_EQ(worker.Connect(), ConnectResult::Connected);
    link.QueueOutgoing(*MakeMessage(kPingType, 4, 1));
    ASSERT_TRUE(link.OutboxFull());

    std::atomic<bool> returned{false};
    const int readsBefore = reads.load();
    std::thread console([&] {
        link.QueueOutgoing(*MakeMessage(kMarkerType, 4, 2));
        returned = true;
    });
    // The wait has begun once it has read the clock.
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > readsBefore; }, kEventuallyMs));
    now = 7000 + CSonarLink::kQueueWaitLimitMs;
    EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, CSonarLink::kQueueWaitLimitMs + 300));
    now = 7000 + CSonarLink::kQueueWaitLimitMs + 1;
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, kEventuallyMs));
    console.join();

    // Dropped: the outbox still holds the first message.
    EXPECT_TRUE(worker.SendQueued());
    ASSERT_TRUE(peer.WaitFrames(1, kEventuallyMs));
    EXPECT_EQ(peer.Frames().at(0).header.messageType, kPingType);
    EXPECT_FALSE(link.OutboxFull());
}

TEST(LinkSend, PeerThatNeverStopsSendingStillReceivesQueuedMessages) {
    // Frames with payload keep a burst of reads going, empty ones end it; in
    // both kinds of flood the queued messages go out.
    for (const std::uint32_t size : {1000u, 0u, kMaxPayloadSize}) {
        FakeTopside peer;
        auto link = ConnectedLink(peer);
        ASSERT_TRUE(link) << size;
        peer.StartFlood([size](std::uint32_t sequence) {
            return FilledFrame(41, size, static_cast<std::uint8_t>(sequence));
        });
        ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() > 100; }, kEventuallyMs))
            << size;

        constexpr std::uint8_t kMessages = 5;
        const std::uint32_t receivedBefore = link->MessagesReceived();
        // QueueOutgoing drops a message it could not hand over; every one of
        // them must reach the peer, in order.
        for (std::uint8_t i = 0; i < kMessages; ++i) {
            link->QueueOutgoing(*MakeMessage(kPingType, 4, 1, i));
        }
        ASSERT_TRUE(peer.WaitFrames(kMessages, kEventuallyMs)) << size;
        const std::uint32_t receivedMeanwhile = link->MessagesReceived() - receivedBefore;
        peer.StopFlood();
        const std::vector<ReceivedFrame> frames = peer.Frames();
        ASSERT_EQ(frames.size(), kMessages) << size;
        for (std::uint8_t i = 0; i < kMessages; ++i) EXPECT_EQ(frames[i].header.channel, i);
        // The flood was read on while the outbox was served.
        EXPECT_GT(receivedMeanwhile, 0u) << size;
        EXPECT_EQ(peer.Accepted(), 1) << size;
    }
}

TEST(LinkSend, SendsAreSpacedOnThePaceClock) {
    // The worker's send step, run by hand on a pace clock the test moves.
    FakeTopside peer;
    CSonarLink link(SteadyMilliseconds, kShortWaits);
    link.SetAddress("127.0.0.1", peer.Port());
    FakeClock pace(1000);
    LinkWorker worker(link, pace.Clock());
    ASSERT_EQ(worker.Connect(), ConnectResult::Connected);

    link.QueueOutgoing(*MakeMessage(kPingType, 4, 1, 0));
    EXPECT_EQ(worker.NextSendInMs(), 0);
    EXPECT_TRUE(worker.SendQueued());
    EXPECT_FALSE(link.OutboxFull());

    // The next one waits until more than the spacing has passed since the last send.
    link.QueueOutgoing(*MakeMessage(kPingType, 4, 1, 1));
    pace.Set(1000 + LinkWorker::kSendSpacingMs);
    EXPECT_EQ(worker.NextSendInMs(), 1);
    EXPECT_FALSE(worker.SendQueued());
    EXPECT_TRUE(link.OutboxFull());
    pace.Set(1000 + LinkWorker::kSendSpacingMs + 1);
    EXPECT_EQ(worker.NextSendInMs(), 0);
    EXPECT_TRUE(worker.SendQueued());

    // A message queued long after the last send goes out at once.
    pace.Set(9000);
    link.QueueOutgoing(*MakeMessage(kPingType, 4, 1, 2));
    EXPECT_TRUE(worker.SendQueued());

    ASSERT_TRUE(peer.WaitFrames(3, kEventuallyMs));
    const std::vector<ReceivedFrame> frames = peer.Frames();
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(frames.at(i).header.channel, i);
    EXPECT_EQ(link.MessagesSent(), 3u);
}

TEST(LinkSend, MessageLeftInTheOutboxGoesOutOnTheNextConnection) {
    FakeTopside peer;
    auto link = LinkTo(peer.Port());
    // The console's moves, made before the worker runs so that none of its
    // passes can send in between: connected, a message queued, a reconnect asked for.
    {
        LinkWorker connectedByHand(*link);
        ASSERT_EQ(connectedByHand.Connect(), ConnectResult::Connected);
        link->QueueOutgoing(*MakeMessage(kMarkerType, 4, 1));
        ASSERT_TRUE(link->OutboxFull());
        link->RequestReconnect();
    }

    // The worker's first connection is left at the start of its first pass,
    // and the message goes out on the connection after it.
    link->Start();
    ASSERT_TRUE(peer.WaitFrames(1, 3 * kEventuallyMs));
    const std::vector<ReceivedFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.messageType, kMarkerType);
    EXPECT_EQ(frames[0].connection, 3);
    EXPECT_TRUE(peer.WaitEnded(2, kEventuallyMs));
    EXPECT_FALSE(link->ReconnectRequested());
    // The worker counts the send and empties the outbox once send() has returned.
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesSent() == 1u; }, kEventuallyMs));
    EXPECT_FALSE(link->OutboxFull());
}

}  // namespace
}  // namespace tidewell::test
