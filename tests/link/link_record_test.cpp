// SPDX-License-Identifier: GPL-3.0-or-later
// The link record without a connection: clock readings, status text, address,
// inbox storage, and what Close and the console side do on an idle link.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "link/link_clock.h"
#include "link/link_worker.h"
#include "link/sonar_link.h"
#include "link_fixtures.h"
#include "support/fake_topside.h"

namespace tidewell::test {
namespace {

// Seconds are rounded down rather than toward zero, so the millisecond part stays within 0 to 999
// even before time zero: -1 ms reads as second -1 plus 999 ms, and -1000 ms as second -1 plus 0.
TEST(LinkClock, TimeReadingSplitsSecondsAndMilliseconds) {
    struct Case {
        std::int64_t ms;
        std::int32_t seconds;
        std::uint16_t milliseconds;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{999, 0, 999}, Case{4001, 4, 1}, Case{-1, -1, 999},
                          Case{-1000, -1, 0}}) {
        TimeReading reading = ToTimeReading(c.ms);
        EXPECT_EQ(reading.seconds, c.seconds) << c.ms;
        EXPECT_EQ(reading.milliseconds, c.milliseconds) << c.ms;
    }
}

// The result is the difference in seconds times 1000 plus the difference in milliseconds, so the
// millisecond part may be negative: from 10.999 to 15.000 is 5000 - 999 = 4001. In the wrapping
// row the seconds differ by 1 after the wrap, giving 1000 - 999 = 1. In the last row 2147484000 is
// 353 above INT32_MAX and comes out as -2147483296.
TEST(LinkClock, ElapsedMillisecondsIsSigned32BitArithmetic) {
    struct Case {
        TimeReading then;
        TimeReading now;
        std::int32_t elapsed;
    };
    for (const Case& c : {
             Case{{10, 500}, {14, 500}, 4000},
             Case{{10, 500}, {14, 501}, 4001},
             Case{{10, 999}, {15, 0}, 4001},
             Case{{14, 0}, {10, 0}, -4000},
             // Seconds that wrap from the largest to the smallest value.
             Case{{INT32_MAX, 999}, {INT32_MIN, 0}, 1},
             // A difference beyond the 32-bit range wraps as the console's arithmetic does.
             Case{{0, 0}, {2147484, 0}, static_cast<std::int32_t>(2147484000u)},
         }) {
        EXPECT_EQ(ElapsedMilliseconds(c.then, c.now), c.elapsed)
            << c.then.seconds << "." << c.then.milliseconds << " -> " << c.now.seconds << "."
            << c.now.milliseconds;
    }
}

// Equal neighbours are allowed, because many calls can fall within the same millisecond.
TEST(LinkClock, SteadyMillisecondsNeverGoesBack) {
    std::int64_t previous = SteadyMilliseconds();
    for (int i = 0; i < 1000; ++i) {
        std::int64_t now = SteadyMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(LinkRecord, NewLinkShowsWaitingAndZeroCounters) {
    // Both parts of this start time are nonzero, so the receive time checked below, 5 s and 250
    // ms, can't be mistaken for a zeroed field.
    FakeClock clock(5250);
    CSonarLink link(clock.Clock(), kShortWaits);
    char text[kStatusTextBytes];
    // Filled with a nonzero byte so that the loop after the text comparison proves FormatStatus
    // clears the buffer to its end, not just up to the terminator.
    std::memset(text, 'x', sizeof text);
    link.FormatStatus(text);
    const std::string expected =
        "Connection:\t\tWaiting For Connection\r\n\rMessages Sent:\t\t0\r\n\rMessages "
        "Received:\t0\r\n\rBytes Sent:\t\t0\r\n\rBytes Received:\t\t0\r\n\rRetries:\t\t\t0";
    EXPECT_EQ(std::string(text), expected);
    for (std::size_t i = expected.size(); i < sizeof text; ++i) ASSERT_EQ(text[i], 0) << i;

    EXPECT_EQ(link.State(), LinkState::Waiting);
    EXPECT_EQ(link.Address(), "127.0.0.1");
    EXPECT_EQ(link.Port(), 1700);
    EXPECT_EQ(link.SocketHandle(), -1);
    EXPECT_FALSE(link.OutboxFull());
    EXPECT_FALSE(link.ReconnectRequested());
    EXPECT_FALSE(link.Running());
    // Set on construction from the link's clock.
    EXPECT_EQ(link.LastReceiveTime().seconds, 5);
    EXPECT_EQ(link.LastReceiveTime().milliseconds, 250);

    auto inbox = std::make_unique<SonarMessage>();
    // The same trick for the inbox: a byte that CopyInbox left untouched would still read 0xAB.
    std::memset(inbox.get(), 0xAB, sizeof *inbox);
    link.CopyInbox(*inbox);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(inbox.get());
    for (std::size_t i = 0; i < sizeof *inbox; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(LinkRecord, StatusWords) {
    EXPECT_STREQ(StatusWord(LinkState::Waiting), "Waiting For Connection");
    EXPECT_STREQ(StatusWord(LinkState::Good), "Good");
    EXPECT_STREQ(StatusWord(LinkState::Bad), "Bad");
    // The table's fourth word stays, though no link enters its state.
    EXPECT_STREQ(StatusWord(static_cast<LinkState>(3)), "Shut Down");
    // 4 and -1 lie just outside the table on either side, so both ends of the range check are
    // exercised.
    EXPECT_STREQ(StatusWord(static_cast<LinkState>(4)), "Unknown");
    EXPECT_STREQ(StatusWord(static_cast<LinkState>(-1)), "Unknown");
}

TEST(LinkRecord, AddressAndPortAreReplacedTogetherAndBounded) {
    CSonarLink link(SteadyMilliseconds, kShortWaits);
    link.SetAddress("10.1.2.3", 1650);
    EXPECT_EQ(link.Address(), "10.1.2.3");
    EXPECT_EQ(link.Port(), 1650);
    // An overlong address is cut to kAddressBytes - 1 characters, not refused, and the port given
    // with it still takes effect.
    link.SetAddress(std::string(150, '7'), 48999);
    EXPECT_EQ(link.Address(), std::string(kAddressBytes - 1, '7'));
    EXPECT_EQ(link.Port(), 48999);
}

TEST(LinkRecord, StoredFrameLeavesZerosAfterItsPayload) {
    // Each row stores two frames in turn; the second must read back whole,
    // with nothing of the first left behind it.
    struct Case {
        std::uint32_t firstSize;
        std::uint32_t secondSize;
    };
    // The link is never started, so StoreIncoming runs on the test's own thread. One link serves
    // all the rows, so each row also starts from what the row before it left behind.
    CSonarLink link(SteadyMilliseconds, kShortWaits);
    LinkWorker worker(link);
    auto copy = std::make_unique<SonarMessage>();
    for (const Case& c :
         {Case{50000, 3}, Case{10, 0}, Case{0, 5}, Case{100, 100}, Case{7, 50000}}) {
        // Type and fill differ between the two frames, so a leftover header field or payload byte
        // can be told apart. With sizes 50000 then 3, the 49997 payload bytes after the third must
        // have gone back to zero.
        FrameBytes first = FilledFrame(120, c.firstSize, 0x11);
        FrameBytes second = FilledFrame(41, c.secondSize, 0x22);
        worker.StoreIncoming(first);
        worker.StoreIncoming(second);
        link.CopyInbox(*copy);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(copy.get());
        // The comparison covers header and payload at once, which relies on the record having the
        // same layout in memory as the frame has on the wire.
        ASSERT_EQ(0, std::memcmp(bytes, second.data(), second.size()))
            << c.firstSize << " then " << c.secondSize;
        for (std::size_t i = second.size(); i < sizeof *copy; ++i) {
            ASSERT_EQ(bytes[i], 0) << c.firstSize << " then " << c.secondSize << " at " << i;
        }
    }
}

TEST(LinkRecord, IdleLinkDropsQueuedMessagesAndRefusesToSend) {
    CSonarLink link(SteadyMilliseconds, kShortWaits);
    auto message = MakeMessage(kPingType, 4, 1);
    const auto start = Clock::now();
    link.QueueOutgoing(*message);
    // Returned without waiting for the outbox.
    EXPECT_LT(MillisecondsSince(start), CSonarLink::kQueueWaitLimitMs);
    EXPECT_FALSE(link.OutboxFull());
    // SendPending is called by hand on a worker made for this one call; the link is still Waiting,
    // so the state alone decides the result.
    EXPECT_EQ(LinkWorker(link).SendPending(), SendResult::NotGood);
    EXPECT_EQ(link.MessagesSent(), 0u);
}

TEST(LinkRecord, CloseWithoutWorkerPausesOnceAndIsIdempotent) {
    // The product's pause.
    auto link = std::make_unique<CSonarLink>();
    auto start = Clock::now();
    link->Close();
    // The 10 ms of slack allows for rounding and timer granularity.
    EXPECT_GE(MillisecondsSince(start), CSonarLink::kClosePauseMs - 10);
    EXPECT_LT(MillisecondsSince(start), kCloseBoundMs);
    EXPECT_FALSE(link->Running());
    EXPECT_EQ(link->State(), LinkState::Waiting);
    // One measurement spans both the second Close and the destructor, so a pause in either would
    // reach the limit.
    start = Clock::now();
    link->Close();
    link.reset();  // the destructor closes again
    // Neither paused again.
    EXPECT_LT(MillisecondsSince(start), CSonarLink::kClosePauseMs);
}

// The worker may be anywhere in its cycle when Close arrives: not yet connecting, just refused, or
// in the pause before the next attempt. The port is declared before the link and so is released
// after it, which keeps it refusing for as long as the link exists.
TEST(LinkRecord, CloseRightAfterStartStopsTheWorker) {
    RefusedPort nobody;
    auto link = LinkTo(nobody.Port());
    link->Start();
    const auto start = Clock::now();
    link->Close();
    EXPECT_LT(MillisecondsSince(start), kCloseBoundMs);
    EXPECT_FALSE(link->Running());
}

}  // namespace
}  // namespace tidewell::test
