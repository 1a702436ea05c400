// SPDX-License-Identifier: GPL-3.0-or-later
// Connecting, reconnecting and giving the socket up: the worker's life
// against a real peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

std::string StatusOf(const CSonarLink& link) {
    char text[kStatusTextBytes];
    link.FormatStatus(text);
    return text;
}

TEST(LinkConnect, ConnectsAndShowsGood) {
    FakeTopside peer;
    FakeClock clock(3000);
    auto link = LinkTo(peer.Port(), clock.Clock());
    clock.Set(7123);
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Good; }, kEventuallyMs));
    ASSERT_TRUE(peer.WaitAccepted(1, kEventuallyMs));
    EXPECT_TRUE(link->Running());
    EXPECT_GE(link->SocketHandle(), 0);
    EXPECT_EQ(link->Retries(), 1u);
    // The connect counts as receive activity.
    EXPECT_EQ(link->LastReceiveTime().seconds, 7);
    EXPECT_EQ(link->LastReceiveTime().milliseconds, 123);
    EXPECT_EQ(StatusOf(*link),
              "Connection:\t\tGood\r\n\rMessages Sent:\t\t0\r\n\rMessages Received:\t0\r\n\r"
              "Bytes Sent:\t\t0\r\n\rBytes Received:\t\t0\r\n\rRetries:\t\t\t1");
}

TEST(LinkConnect, ReconnectsAboutOneSecondAfterThePeerCloses) {
    FakeTopside peer;
    auto link = ConnectedLink(peer, LinkWaits{});
    ASSERT_TRUE(link);
    ASSERT_TRUE(peer.Send(FilledFrame(41, 8, 3)));
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == 1; }, kEventuallyMs));

    const auto closed = Clock::now();
    peer.CloseNewest();
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Waiting; }, kEventuallyMs));
    ASSERT_TRUE(peer.WaitAccepted(2, kEventuallyMs));
    EXPECT_GE(MillisecondsBetween(closed, peer.AcceptTime(2)), LinkWorker::kReconnectPauseMs - 50);
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Good; }, kEventuallyMs));
    // Reconnecting leaves every counter as it was; retries counts the new attempt.
    EXPECT_EQ(link->Retries(), 2u);
    EXPECT_EQ(link->MessagesReceived(), 1u);
    EXPECT_EQ(link->BytesReceived(), 24u);
    EXPECT_EQ(link->MessagesSent(), 0u);
    EXPECT_EQ(link->BytesSent(), 0u);
}

TEST(LinkConnect, EveryRefusedAttemptCountsAndWaitsBetween) {
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port(), LinkWaits{});
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() >= 1; }, kEventuallyMs));
    const auto first = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Waiting; }, kEventuallyMs));
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() >= 3; }, 3 * kEventuallyMs));
    // Two pauses of 1000 ms lie between the first and the third attempt.
    EXPECT_GE(MillisecondsSince(first), 2 * LinkWorker::kReconnectPauseMs - 100);
    EXPECT_NE(link->State(), LinkState::Good);
    // Each refused socket is closed before the pause (the third attempt may
    // still hold its own).
    EXPECT_TRUE(WaitUntil([&] { return link->SocketHandle() == -1; }, kEventuallyMs));
}

TEST(LinkConnect, ReconnectRequestClosesWaitsAndConnectsAgain) {
    FakeTopside peer;
    auto link = ConnectedLink(peer, LinkWaits{});
    ASSERT_TRUE(link);
    const auto requested = Clock::now();
    link->RequestReconnect();
    ASSERT_TRUE(peer.WaitEnded(1, kEventuallyMs));
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Waiting; }, kEventuallyMs));
    EXPECT_FALSE(link->ReconnectRequested());
    ASSERT_TRUE(peer.WaitAccepted(2, kEventuallyMs));
    EXPECT_GE(MillisecondsBetween(requested, peer.AcceptTime(2)),
              LinkWorker::kReconnectPauseMs - 50);
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Good; }, kEventuallyMs));
    EXPECT_EQ(link->Retries(), 2u);
}

TEST(LinkConnect, ReconnectRequestDuringAHangingAttemptLeadsToOneMore) {
    HangingListener silent;
    if (!silent.Hangs()) GTEST_SKIP() << "this host completes every loopback connect";
    auto link = LinkTo(silent.Port(), LinkWaits{});
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() == 1; }, kEventuallyMs));
    // The attempt hangs: nothing changes for a while.
    EXPECT_FALSE(WaitUntil(
        [&] { return link->Retries() != 1 || link->State() != LinkState::Waiting; }, 300));

    const auto requested = Clock::now();
    link->RequestReconnect();
    bool sawBad = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            sawBad = sawBad || link->State() == LinkState::Bad;
            return link->Retries() == 2;
        },
        kEventuallyMs));
    EXPECT_GE(MillisecondsSince(requested), LinkWorker::kReconnectPauseMs - 50);
    // An interrupted attempt is not a failure of the peer.
    EXPECT_FALSE(sawBad);
    EXPECT_FALSE(link->ReconnectRequested());
}

TEST(LinkConnect, DroppedSocketWakesTheWorkerWhichReconnects) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    link->DropSocket();
    // The worker closes the connection at once, before its pause.
    ASSERT_TRUE(peer.WaitEnded(1, kEventuallyMs));
    bool sawBad = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            sawBad = sawBad || link->State() == LinkState::Bad;
            return peer.Accepted() == 2 && link->State() == LinkState::Good;
        },
        kEventuallyMs));
    // The drop is the console's doing, not a failed read.
    EXPECT_FALSE(sawBad);
    EXPECT_EQ(link->Retries(), 2u);
}

TEST(LinkConnect, DescriptorsDoNotLeakOverManyConnections) {
    const int before = OpenDescriptors();
    {
        FakeTopside peer;
        RefusedPort nobody;
        CSonarLink link(SteadyMilliseconds, kShortWaits);
        // The worker's steps, run by hand: each Connect lets go of the last socket.
        LinkWorker worker(link);
        for (int i = 1; i <= 30; ++i) {
            link.SetAddress("127.0.0.1", peer.Port());
            ASSERT_EQ(worker.Connect(), ConnectResult::Connected) << i;
            ASSERT_TRUE(peer.WaitAccepted(i, kEventuallyMs)) << i;
            if (i % 3 == 0) {
                link.DropSocket();
                EXPECT_EQ(worker.ReceiveMessage(), ReceiveResult::Over);
            } else if (i % 3 == 1) {
                peer.CloseNewest();
                ASSERT_TRUE(WaitUntil(
                    [&] { return worker.ReceiveMessage() == ReceiveResult::Over; }, kEventuallyMs));
            }
            link.SetAddress("127.0.0.1", nobody.Port());
            EXPECT_EQ(worker.Connect(), ConnectResult::Failed) << i;
            EXPECT_EQ(link.State(), LinkState::Bad);
        }
        EXPECT_EQ(link.Retries(), 60u);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(LinkConnect, HangingAttemptIsGivenUpAtTheLimitAndTriedAgain) {
    HangingListener silent;
    if (!silent.Hangs()) GTEST_SKIP() << "this host completes every loopback connect";
    FakeTopside peer;
    LinkWaits waits = kShortWaits;
    waits.connectLimitMs = 300;
    auto link = LinkTo(silent.Port(), waits);
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() == 1; }, kEventuallyMs));
    const auto first = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() == 2; }, kEventuallyMs));
    // Given up at the limit, then the pause, as after a refused attempt.
    EXPECT_GE(MillisecondsSince(first), waits.connectLimitMs + waits.reconnectPauseMs - 50);
    // A listener that is there for a later attempt gets the connection. The
    // second attempt counts itself before it reads the address, so on a busy
    // host it may already be the one that takes the new address.
    link->SetAddress("127.0.0.1", peer.Port());
    ASSERT_TRUE(WaitConnected(*link, peer));
    EXPECT_GE(link->Retries(), 2u);
}

TEST(LinkConnect, DescriptorsDoNotLeakOverWorkerReconnects) {
    const int before = OpenDescriptors();
    {
        FakeTopside peer;
        auto link = LinkTo(peer.Port());
        link->Start();
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(peer.WaitAccepted(i, kEventuallyMs)) << i;
            ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Good; }, kEventuallyMs));
            peer.CloseNewest();
            ASSERT_TRUE(WaitUntil([&] { return link->State() != LinkState::Good; }, kEventuallyMs));
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

class RecordingReporter {
  public:
    // waitForOperator: hold the worker until the link no longer wants an answer.
    explicit RecordingReporter(bool waitForOperator) : wait_(waitForOperator) {}

    LinkErrorReporter Reporter(const CSonarLink& link) {
        return [this, &link](const std::string& text, const std::function<bool()>& stillWanted) {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(text);
                states_.push_back(link.State());
            }
            if (wait_) {
                WaitUntil([&] { return !stillWanted(); }, 10000);
                std::lock_guard lock(mutex_);
                dismissed_ = !stillWanted();
            }
        };
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<LinkState> States() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool DismissedByClose() const {
        std::lock_guard lock(mutex_);
        return dismissed_;
    }

  private:
    bool wait_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<LinkState> states_;
    bool dismissed_ = false;
};

// The worker may hold its socket of a refused attempt when the descriptors are
// used up; it gives it back on closing it, and would open its next socket in the
// same place. Taking back whatever was freed keeps every later attempt without.
bool TakeFreed(DescriptorExhaustion& exhaustion) {
    exhaustion.TopUp();
    return true;
}

TEST(LinkConnect, SocketThatCannotOpenIsReportedAndRetried) {
    FakeTopside peer;
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port());
    RecordingReporter reporter(false);
    // The worker runs before descriptors run out: starting a thread is not
    // what is under test, and sanitizer runtimes need a descriptor for it.
    link->Start(reporter.Reporter(*link));
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() >= 1; }, kEventuallyMs));
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        ASSERT_TRUE(WaitUntil([&] { return TakeFreed(exhaustion) && reporter.Texts().size() >= 2; },
                              3 * kEventuallyMs));
    }
    for (const std::string& text : reporter.Texts()) EXPECT_EQ(text, "Error Opening Socket");
    for (LinkState state : reporter.States()) EXPECT_EQ(state, LinkState::Bad);
    EXPECT_GE(link->Retries(), 3u);
    // Once descriptors are free again the link recovers by itself.
    link->SetAddress("127.0.0.1", peer.Port());
    ASSERT_TRUE(WaitUntil([&] { return link->State() == LinkState::Good; }, kEventuallyMs));
}

TEST(LinkConnect, CloseDoesNotWaitForAnUnansweredReport) {
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port());
    RecordingReporter reporter(true);
    link->Start(reporter.Reporter(*link));
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() >= 1; }, kEventuallyMs));
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Exhausted());
        ASSERT_TRUE(WaitUntil([&] { return TakeFreed(exhaustion) && !reporter.Texts().empty(); },
                              2 * kEventuallyMs));
    }
    EXPECT_EQ(link->State(), LinkState::Bad);
    // The worker sits in the report; it must not hold up the shutdown.
    const std::uint32_t attempts = link->Retries();
    EXPECT_FALSE(WaitUntil([&] { return link->Retries() > attempts; }, 200));
    const auto start = Clock::now();
    link->Close();
    EXPECT_LT(MillisecondsSince(start), kCloseBoundMs);
    EXPECT_TRUE(reporter.DismissedByClose());
    EXPECT_EQ(reporter.Texts().size(), 1u);
}

}  // namespace
}  // namespace tidewell::test
