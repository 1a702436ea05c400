// SPDX-License-Identifier: GPL-3.0-or-later
// The frame tap: every frame sent and every whole frame received, once, in
// order, with its direction and its wall-clock time, and a burst's end after
// every sent frame and after the frames of each burst of reads; nothing of a
// frame the link refused or never sent; fixed once the worker runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "link/frame_tap.h"
#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

struct Tapped {
    TapDirection direction;
    std::int64_t timeUs;
    FrameBytes frame;
    // Burst ends the tap had been told of before this frame.
    std::size_t burstsBefore = 0;
};

// Keeps what the tap is given, for the test thread to look at.
class TapLog {
  public:
    FrameTap Tap(std::function<std::int64_t()> clockUs = WallMicroseconds) {
        FrameTap tap;
        tap.onFrame = [this](TapDirection direction, std::int64_t timeUs,
                             std::span<const std::uint8_t> frame) {
            std::lock_guard lock(mutex_);
            seen_.push_back({direction, timeUs, FrameBytes(frame.begin(), frame.end()), bursts_});
        };
        tap.onBurstEnd = [this] {
            std::lock_guard lock(mutex_);
            ++bursts_;
            framesAtBurstEnd_ = seen_.size();
        };
        tap.clockUs = std::move(clockUs);
        return tap;
    }
    std::vector<Tapped> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Frames given before the last burst end.
    std::size_t FramesAtBurstEnd() const {
        std::lock_guard lock(mutex_);
        return framesAtBurstEnd_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Tapped> seen_;
    std::size_t bursts_ = 0;
    std::size_t framesAtBurstEnd_ = 0;
};

FrameBytes BytesOf(const SonarMessage& message) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
    return FrameBytes(bytes, bytes + kHeaderSize + message.header.size);
}

TEST(LinkTap, EveryFrameSentAndReceivedOnceInOrderWithItsDirectionAndTime) {
    FakeTopside peer;
    auto link = LinkTo(peer.Port());
    TapLog log;
    ASSERT_TRUE(link->SetFrameTap(log.Tap()));
    const std::int64_t startUs = WallMicroseconds();
    link->Start();
    ASSERT_TRUE(WaitConnected(*link, peer));

    std::vector<Tapped> expected;
    const auto send = [&](const SonarMessage& message) {
        const std::uint32_t before = link->MessagesSent();
        link->QueueOutgoing(message);
        ASSERT_TRUE(WaitUntil([&] { return link->MessagesSent() == before + 1; }, kEventuallyMs));
        expected.push_back({TapDirection::Sent, 0, BytesOf(message)});
    };
    const auto received = [&](std::uint32_t count) {
        ASSERT_TRUE(WaitUntil([&] { return link->MessagesReceived() == count; }, kEventuallyMs));
    };

    send(*MakeMessage(kPingType, 4, 1));
    // A frame in two pieces, with an urgent byte between them: one whole frame.
    const FrameBytes split = FilledFrame(41, 40, 2);
    ASSERT_TRUE(peer.Send(std::span(split).first(10)));
    ASSERT_TRUE(WaitUntil([&] { return link->BytesReceived() == 10u; }, kEventuallyMs));
    ASSERT_TRUE(peer.SendUrgent(0xEE));
    ASSERT_TRUE(peer.Send(std::span(split).subspan(10)));
    received(1);
    expected.push_back({TapDirection::Received, 0, split});
    // Three frames in one write, an empty one among them.
    FrameBytes three = FilledFrame(41, 8, 3);
    const FrameBytes empty = FilledFrame(11, 0, 0);
    const FrameBytes last = FilledFrame(41, 12, 4);
    three.insert(three.end(), empty.begin(), empty.end());
    three.insert(three.end(), last.begin(), last.end());
    ASSERT_TRUE(peer.Send(three));
    received(4);
    expected.push_back({TapDirection::Received, 0, FilledFrame(41, 8, 3)});
    expected.push_back({TapDirection::Received, 0, empty});
    expected.push_back({TapDirection::Received, 0, last});
    // A refused size is never sent, so never tapped; the next one is.
    auto refused = MakeMessage(kPingType, 4, 1);
    refused->header.size = kMaxPayloadSize + 1;
    link->QueueOutgoing(*refused);
    ASSERT_TRUE(WaitUntil([&] { return !link->OutboxFull(); }, kEventuallyMs));
    send(*MakeMessage(kRangeType, 8, 5));

    // No frame is left waiting for a burst's end.
    ASSERT_TRUE(
        WaitUntil([&] { return log.FramesAtBurstEnd() >= expected.size(); }, kEventuallyMs));
    const std::int64_t endUs = WallMicroseconds();
    const std::vector<Tapped> seen = log.Seen();
    ASSERT_EQ(seen.size(), expected.size());
    std::int64_t previousUs = startUs;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].direction, expected[i].direction);
        EXPECT_EQ(seen[i].frame, expected[i].frame);
        EXPECT_GE(seen[i].timeUs, previousUs);
        EXPECT_LE(seen[i].timeUs, endUs);
        previousUs = seen[i].timeUs;
        // A sent frame's burst is itself alone.
        if (i > 0 && seen[i - 1].direction == TapDirection::Sent) {
            EXPECT_GT(seen[i].burstsBefore, seen[i - 1].burstsBefore);
        }
    }
    // The frames the peer got are the ones tapped as sent.
    ASSERT_TRUE(peer.WaitFrames(2, kEventuallyMs));
    EXPECT_EQ(peer.Frames().size(), 2u);
}

TEST(LinkTap, TimesComeFromTheTapsClockAtTheFramesCrossing) {
    FakeTopside peer;
    auto link = LinkTo(peer.Port());
    TapLog log;
    std::atomic<std::int64_t> nowUs{1'700'000'000'000'000};
    ASSERT_TRUE(link->SetFrameTap(log.Tap([&] { return nowUs.load(); })));
    link->Start();
    ASSERT_TRUE(WaitConnected(*link, peer));

    link->QueueOutgoing(*MakeMessage(kPingType, 4, 1));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }, kEventuallyMs));
    nowUs.store(1'700'000'000'250'000);
    ASSERT_TRUE(peer.Send(FilledFrame(41, 8, 3)));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 2; }, kEventuallyMs));

    const std::vector<Tapped> seen = log.Seen();
    EXPECT_EQ(seen[0].direction, TapDirection::Sent);
    EXPECT_EQ(seen[0].timeUs, 1'700'000'000'000'000);
    EXPECT_EQ(seen[1].direction, TapDirection::Received);
    EXPECT_EQ(seen[1].timeUs, 1'700'000'000'250'000);
}

TEST(LinkTap, BackToBackMessagesGoOutAtLeastTheSpacingApart) {
    // 27 messages queued as fast as the outbox takes them, as a resync does.
    // The spacing is judged where the worker keeps it, at the sends: a peer's
    // receive times merge frames that one read takes together.
    FakeTopside peer;
    auto link = LinkTo(peer.Port());
    TapLog log;
    ASSERT_TRUE(link->SetFrameTap(log.Tap([] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    })));
    link->Start();
    ASSERT_TRUE(WaitConnected(*link, peer));
    constexpr std::uint8_t kMessages = 27;
    for (std::uint8_t i = 0; i < kMessages; ++i) {
        const std::uint16_t type = i % 9 == 5 ? kTimeType : kPingType;
        link->QueueOutgoing(*MakeMessage(type, 4, i, i));
    }
    ASSERT_TRUE(peer.WaitFrames(kMessages, kEventuallyMs));
    const std::vector<ReceivedFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), kMessages);
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == kMessages; }, kEventuallyMs));
    const std::vector<Tapped> sent = log.Seen();
    for (std::uint8_t i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(int{i});
        EXPECT_EQ(frames[i].header.channel, i);
        EXPECT_EQ(frames[i].Payload(), FrameBytes(4, i));
        if (i == 0) continue;
        EXPECT_GE(sent[i].timeUs - sent[i - 1].timeUs,
                  std::int64_t{LinkWorker::kSendSpacingMs} * 1000);
    }
}

TEST(LinkTap, IsFixedOnceTheWorkerRuns) {
    FakeTopside peer;
    auto link = ConnectedLink(peer);
    ASSERT_TRUE(link);
    TapLog log;
    EXPECT_FALSE(link->SetFrameTap(log.Tap()));
    link->QueueOutgoing(*MakeMessage(kPingType, 4, 1));
    ASSERT_TRUE(peer.WaitFrames(1, kEventuallyMs));
    EXPECT_EQ(log.Count(), 0u);
}

}  // namespace
}  // namespace tidewell::test
