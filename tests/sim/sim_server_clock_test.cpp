// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's server in this process on a clock the test moves: the rule
// that a second console waits until the first has been quiet for more than
// 5 s, tried to the millisecond without waiting for it.
#include <gtest/gtest.h>

#include <string>

#include "raw_client.h"
#include "sim_on_test_clock.h"

namespace tidewell::simtest {
namespace {

constexpr Millis kWait{5000};

bool Answered(RawClient& client) {
    return client.SendAll(StatusRequestBytes()) &&
           client.ReceiveFrame(kWait).verdict == FrameVerdict::Accepted;
}

TEST(SimServerClock, ASecondConsoleIsServedOnlyAfterMoreThanFiveQuietSeconds) {
    SimOnTestClock server;
    const std::uint16_t port = server.Port();
    ASSERT_NE(port, 0) << server.Log();
    RawClient first;
    ASSERT_TRUE(first.Connect(port, kWait));
    ASSERT_TRUE(Answered(first));  // heard at 0 ms

    for (const std::int64_t at : {4999, 5000}) {
        SCOPED_TRACE(at);
        server.MoveTo(Millis(at));
        RawClient second;
        ASSERT_TRUE(second.Connect(port, kWait));
        EXPECT_TRUE(second.WaitClosed(kWait)) << "served while the first was heard lately";
    }
    server.MoveTo(Millis(5001));
    RawClient third;
    ASSERT_TRUE(third.Connect(port, kWait));
    EXPECT_TRUE(Answered(third)) << server.Log();
    EXPECT_TRUE(first.WaitClosed(kWait));
    const std::string log = server.Log();
    EXPECT_NE(log.find(": silent for more than 5000 ms, replaced by connection 2"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tidewell::simtest
