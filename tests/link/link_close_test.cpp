// SPDX-License-Identifier: GPL-3.0-or-later
// Close stops the worker within its bound whatever the worker is doing. The
// links here close without the pause, so that what Close measures is the
// worker letting go; the pause itself is tested on its own.
#include <gtest/gtest.h>

#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

// Closes the link, checks that the worker let go of everything within what
// the bound leaves beside the pause.
void ExpectPromptClose(CSonarLink& link) {
    ASSERT_EQ(link.Waits().closePauseMs, 0);
    const auto start = Clock::now();
    link.Close();
    EXPECT_LT(MillisecondsSince(start), kCloseBoundMs - CSonarLink::kClosePauseMs);
    EXPECT_FALSE(link.Running());
    EXPECT_EQ(link.SocketHandle(), -1);
}

TEST(LinkClose, DuringAConnectThatHangs) {
    HangingListener silent;
    if (!silent.Hangs()) GTEST_SKIP() << "this host completes every loopback connect";
    const int before = OpenDescriptors();
    auto link = LinkTo(silent.Port());
    link->Start();
    ASSERT_TRUE(WaitUntil([&] { return link->Retries() == 1; }, kEventuallyMs));
    EXPECT_FALSE(WaitUntil([&] { return link->State() != LinkState::Waiting; }, 200));
    ExpectPromptClose(*link);
    EXPECT_EQ(link->Retries(), 1u);
    link.reset();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(LinkClose, DuringTheReconnectPause) {
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port());
    link->Start();
    ASSERT_TRUE(
        WaitUntil([&] { return link->Retries() == 1 && link->State() == LinkState::Waiting; },
                  kEventuallyMs));
    ExpectPromptClose(*link);
    EXPECT_EQ(link->Retries(), 1u);
}

TEST(LinkClose, DuringAStalledFrame) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    const FrameBytes frame = FilledFrame(41, 100, 1);
    ASSERT_TRUE(peer.Send(std::span(frame).first(30)));
    ASSERT_TRUE(WaitUntil([&] { return link->BytesReceived() == 16; }, kEventuallyMs));
    ExpectPromptClose(*link);
    // The worker's close reached the peer; no further attempt was made.
    EXPECT_TRUE(peer.WaitEnded(1, kEventuallyMs));
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST(LinkClose, DuringASendToAPeerThatDoesNotRead) {
    FakeTopside peer(FakeTopside::Options{.receiveBuffer = 4096});
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    ASSERT_TRUE(FillUntilSendBlocks(*link, peer));
    const std::uint32_t sent = link->MessagesSent();
    ExpectPromptClose(*link);
    // The send that Close woke failed for Close's sake: not counted, not Bad.
    EXPECT_EQ(link->MessagesSent(), sent);
    EXPECT_NE(link->State(), LinkState::Bad);
}

TEST(LinkClose, WhileThePeerFloods) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    peer.StartFlood([](std::uint32_t sequence) {
        return FilledFrame(41, 30000, static_cast<std::uint8_t>(sequence));
    });
    ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() > 50; }, kEventuallyMs));
    ExpectPromptClose(*link);
    peer.StopFlood();
}

TEST(LinkClose, PausesThenStopsAConnectedLinkWithinTheBound) {
    FakeTopside peer;
    auto link = ConnectedLink(peer, LinkWaits{});
    ASSERT_TRUE(link);
    const auto start = Clock::now();
    link->Close();
    const long took = MillisecondsSince(start);
    EXPECT_GE(took, CSonarLink::kClosePauseMs);
    EXPECT_LT(took, kCloseBoundMs);
    // The connection went before the pause was over, not after it.
    ASSERT_TRUE(peer.WaitEnded(1, kEventuallyMs));
    EXPECT_LT(MillisecondsBetween(start, peer.EndTime(1)), CSonarLink::kClosePauseMs);
    EXPECT_FALSE(link->Running());
}

}  // namespace
}  // namespace tidewell::test
