// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's server in this process on a clock the test moves: the rule
// that a second console waits until the first has been quiet for more than
// 5 s, tried to the millisecond without waiting for it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "raw_client.h"
#include "sim/sim_options.h"
#include "sim/sim_server.h"
#include "support/wait_until.h"

namespace tidewell::simtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Millis kWait{5000};

// A server on a loopback port of its own, its log in memory, its clock the test's.
class ServerOnTestClock {
  public:
    ServerOnTestClock() {
        const char* argv[] = {"topside-sim", "--port", "0"};
        std::string error;
        EXPECT_EQ(sim::ParseOptions(3, argv, options_, error), sim::ParseOutcome::Run) << error;
        EXPECT_EQ(pipe(wake_), 0);
        server_ = std::make_unique<sim::SimServer>(
            options_, log_, wake_[0], nullptr, [this] { return origin_ + Millis(nowMs.load()); });
        runner_ = std::thread([this] { server_->Run(); });
    }
    ~ServerOnTestClock() {
        const char stop = 15;
        EXPECT_EQ(write(wake_[1], &stop, 1), 1);
        runner_.join();
        for (int fd : {wake_[0], wake_[1], logFd_}) close(fd);
    }

    std::string Log() const {
        std::string text(static_cast<std::size_t>(lseek(logFd_, 0, SEEK_END)), '\0');
        if (pread(logFd_, text.data(), text.size(), 0) < 0) text.clear();
        return text;
    }
    // The port from "listening on 127.0.0.1:PORT".
    std::uint16_t Port() const {
        std::uint16_t port = 0;
        test::WaitUntil(
            [&] {
                const std::string log = Log();
                const std::size_t at = log.find("listening on 127.0.0.1:");
                if (at == std::string::npos) return false;
                port = static_cast<std::uint16_t>(std::stoi(log.substr(at + 23)));
                return true;
            },
            test::kEventuallyMs);
        return port;
    }

    std::atomic<std::int64_t> nowMs{0};

  private:
    sim::SimOptions options_;
    const Clock::time_point origin_ = Clock::now();
    int wake_[2] = {-1, -1};
    int logFd_ = memfd_create("sim-log", 0);
    sim::SimLog log_{logFd_, logFd_};
    std::unique_ptr<sim::SimServer> server_;
    std::thread runner_;
};

bool Answered(RawClient& client) {
    return client.SendAll(StatusRequestBytes()) &&
           client.ReceiveFrame(kWait).verdict == FrameVerdict::Accepted;
}

TEST(SimServerClock, ASecondConsoleIsServedOnlyAfterMoreThanFiveQuietSeconds) {
    ServerOnTestClock server;
    const std::uint16_t port = server.Port();
    ASSERT_NE(port, 0) << server.Log();
    RawClient first;
    ASSERT_TRUE(first.Connect(port, kWait));
    ASSERT_TRUE(Answered(first));  // heard at 0 ms

    for (const std::int64_t at : {4999, 5000}) {
        SCOPED_TRACE(at);
        server.nowMs = at;
        RawClient second;
        ASSERT_TRUE(second.Connect(port, kWait));
        EXPECT_TRUE(second.WaitClosed(kWait)) << "served while the first was heard lately";
    }
    server.nowMs = 5001;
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
