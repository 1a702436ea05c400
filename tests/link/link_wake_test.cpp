// SPDX-License-Identifier: GPL-3.0-or-later
// The worker waits on events: an idle connection costs no passes, each of the
// console's moves wakes it, and what the peer has sent is drained, empty
// frames included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

// Waits until the worker has gone to sleep on a connection nothing happens on.
std::uint64_t SettledPasses(const CSonarLink& link) {
    const LinkWorker* worker = link.Worker();
    std::uint64_t passes = 0;
    WaitUntil(
        [&] {
            passes = worker->Passes();
            return passes > 0;
        },
        kEventuallyMs);
    return passes;
}

TEST(LinkWake, IdleConnectionMakesNoPasses) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    const std::uint64_t settled = SettledPasses(*link);
    ASSERT_GT(settled, 0u);
    // A worker on a fixed pace would have made dozens of passes by now.
    EXPECT_FALSE(WaitUntil([&] { return link->Worker()->Passes() != settled; }, 500));
    EXPECT_EQ(link->State(), LinkState::Good);
}

TEST(LinkWake, EachMoveOfTheConsoleWakesTheSleepingWorker) {
    struct Case {
        const char* name;
        std::function<void(CSonarLink&)> move;
        // What shows that the worker acted on it.
        std::function<bool(const CSonarLink&, const FakeTopside&)> acted;
    };
    const std::vector<Case> cases = {
        {"a queued message",
         [](CSonarLink& link) { link.QueueOutgoing(*MakeMessage(kPingType, 4, 1)); },
         [](const CSonarLink& link, const FakeTopside& peer) {
             return peer.Frames().size() == 1 && !link.OutboxFull();
         }},
        {"a reconnection request", [](CSonarLink& link) { link.RequestReconnect(); },
         [](const CSonarLink& link, const FakeTopside& peer) {
             return peer.Ended() == 1 && link.State() == LinkState::Waiting;
         }},
        {"a drop of the connection", [](CSonarLink& link) { link.DropSocket(); },
         [](const CSonarLink& link, const FakeTopside&) {
             return link.State() == LinkState::Waiting;
         }},
        {"Close", [](CSonarLink& link) { link.Close(); },
         [](const CSonarLink& link, const FakeTopside&) { return !link.Running(); }},
    };
    for (const Case& c : cases) {
        FakeTopside peer;
        auto link = ConnectedLink(peer);
        ASSERT_TRUE(link) << c.name;
        const std::uint64_t settled = SettledPasses(*link);
        c.move(*link);
        EXPECT_TRUE(WaitUntil([&] { return c.acted(*link, peer); }, kEventuallyMs)) << c.name;
        EXPECT_GT(link->Worker()->Passes(), settled) << c.name;
    }
}

TEST(LinkWake, WithoutAWakeDescriptorTheWorkerLooksOftenEnough) {
    std::unique_ptr<CSonarLink> link;
    {
        // No descriptor left for the link's eventfd: it must do without one. No
        // other thread runs meanwhile: sanitizer runtimes need descriptors too.
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        link = LinkTo(0);
    }
    FakeTopside peer;
    link->SetAddress("127.0.0.1", peer.Port());
    link->Start();
    ASSERT_TRUE(WaitConnected(*link, peer));

    // Nothing wakes it, so it keeps looking by itself...
    const std::uint64_t before = link->Worker()->Passes();
    EXPECT_TRUE(WaitUntil([&] { return link->Worker()->Passes() > before + 2; }, kEventuallyMs));
    // ...and finds each of the console's moves.
    link->QueueOutgoing(*MakeMessage(kPingType, 4, 1));
    EXPECT_TRUE(peer.WaitFrames(1, kEventuallyMs));
    link->RequestReconnect();
    EXPECT_TRUE(peer.WaitEnded(1, kEventuallyMs));
    EXPECT_TRUE(WaitUntil([&] { return peer.Accepted() == 2 && link->State() == LinkState::Good; },
                          3 * kEventuallyMs));
    const auto start = Clock::now();
    link->Close();
    EXPECT_LT(MillisecondsSince(start), kCloseBoundMs);
    EXPECT_FALSE(link->Running());
}

TEST(LinkWake, BacklogOfEmptyFramesDrains) {
    // Empty frames end a burst of reads each; the next pass must still start
    // at once while more wait, or such a backlog never ends.
    constexpr int kEmptyFrames = 100000;
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);

    FrameBytes backlog;
    backlog.reserve(kEmptyFrames * kHeaderSize + 64);
    for (int i = 0; i < kEmptyFrames; ++i) {
        const FrameBytes empty = HeaderBytes(41, 0);
        backlog.insert(backlog.end(), empty.begin(), empty.end());
    }
    const FrameBytes marker = FilledFrame(42, 8, 0x7E);
    backlog.insert(backlog.end(), marker.begin(), marker.end());
    ASSERT_TRUE(peer.Send(backlog));

    ASSERT_TRUE(
        WaitUntil([&] { return link->MessagesReceived() == kEmptyFrames + 1u; }, 3 * kEventuallyMs))
        << link->MessagesReceived() << " frames";
    auto inbox = MakeMessage(0, 0);
    link->CopyInbox(*inbox);
    EXPECT_EQ(inbox->header.messageType, 42);
    EXPECT_EQ(inbox->header.size, 8u);
    EXPECT_EQ(link->BytesReceived(), kEmptyFrames * 16u + 24u);
    EXPECT_EQ(link->State(), LinkState::Good);
}

}  // namespace
}  // namespace tidewell::test
