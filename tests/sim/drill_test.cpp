// SPDX-License-Identifier: GPL-3.0-or-later
// A drill played on a clock of the test's own: the timeline from the first
// status request, scaled times, rules, delays, pauses and faults ended by
// hand, each to the millisecond and without waiting.
#include "sim/drill.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/command_builders.h"

namespace tidewell::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the drill did to the world around it.
class Target : public DrillTarget {
  public:
    // Model time zero is the moment given here. Played passes its t0, so the n ms in ModelTime,
    // Played::At(n) and Played::Supply(n) mean the same instant.
    explicit Target(Clock::time_point start) : start_(start) {}
    SonarModel& Model() override { return model; }
    // Turns a clock time into the model's scale: At(8000) becomes 8000 ms. The drill and the tests
    // must agree on this, or an override set by the drill would be sampled at the wrong moment.
    SonarModel::Millis ModelTime(Clock::time_point now) const override {
        return std::chrono::duration_cast<milliseconds>(now - start_);
    }
    void FaultsChanged(Clock::time_point) override { ++faultChanges; }
    void Drop(const std::string& reason) override { drops.push_back(reason); }
    void Refuse(milliseconds period, Clock::time_point) override { refusals.push_back(period); }
    void Hang(milliseconds period, Clock::time_point) override { hangs.push_back(period); }
    void ListenAgain(Clock::time_point) override { ++listensAgain; }

    SonarModel model;
    int faultChanges = 0;
    std::vector<std::string> drops;
    // A period of 0 ms means a fault with no end of its own, as the last test shows for a hang
    // without 'for'.
    std::vector<milliseconds> refusals, hangs;
    int listensAgain = 0;

  private:
    Clock::time_point start_;
};

// A log the test can read back.
class Log {
  public:
    // The file lives in memory only, and both of SimLog's descriptors are this one, so Text() sees
    // whatever goes to either.
    Log() : fd_(memfd_create("drill-log", 0)), log_(fd_, fd_) {}
    ~Log() { close(fd_); }
    SimLog& Sim() { return log_; }
    // The seek yields the length and leaves the offset at the end, where the log goes on writing;
    // pread then reads from 0 without moving that offset.
    std::string Text() const {
        std::string text(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
        if (pread(fd_, text.data(), text.size(), 0) < 0) text.clear();
        return text;
    }

  private:
    // Stays above log_: members are initialised in declaration order, and log_ is built from this
    // descriptor.
    int fd_;
    SimLog log_;
};

// Uses EXPECT because an ASSERT cannot return from a function with a result. A bad text therefore
// fails the test but still hands back a scenario. The reason is read only on failure, when there
// is one.
Scenario Parsed(const char* text) {
    Scenario scenario;
    const auto problem = ParseScenario(text, scenario);
    EXPECT_FALSE(problem) << problem->reason;
    return scenario;
}

// The order of the members matters: target needs t0, and drill needs both log and t0. The real
// clock is read once for t0; later times are sums, so a 40 s drill takes no waiting.
struct Played {
    Clock::time_point t0 = Clock::now();
    Log log;
    Target target{t0};
    Drill drill;
    explicit Played(const char* text, double scale = 1.0)
        : drill(Parsed(text), "drill.scenario", scale, log.Sim(), t0) {}

    Clock::time_point At(int ms) const { return t0 + milliseconds(ms); }
    void Run(int ms) { drill.Run(At(ms), target); }
    // Asks the model, not the drill. Call Run for the same moment first, or an event that has come
    // due has not yet reached the model.
    std::int32_t Supply(int ms) { return target.model.Sample(milliseconds(ms)).powerV; }
    // Lets the drill's rules react. The tests give the same frame to model.Apply beforehand, so a
    // rule's effect lands on top of what the command itself did.
    void Hear(const FrameBytes& frame, int ms) { drill.Heard(HeardFrom(frame), At(ms), target); }
};

TEST(Drill, TheTimelineStartsAtTheFirstStatusRequestNotBefore) {
    Played drill("1 supply 19\n");
    drill.Run(5000);  // a bare connection came and went: nothing starts
    EXPECT_EQ(drill.Supply(5000), 24);
    EXPECT_FALSE(drill.drill.NextDue(drill.At(5000)));

    drill.drill.Start(drill.At(8000));  // the console's first status request, 3 s later
    EXPECT_EQ(drill.drill.NextDue(drill.At(8000)), drill.At(9000));
    drill.Run(8999);
    EXPECT_EQ(drill.Supply(8999), 24);
    drill.Run(9000);
    EXPECT_EQ(drill.Supply(9000), 19);
    // The log names the scenario's own time, 1 s, although the clock stands 9 s after t0.
    EXPECT_NE(drill.log.Text().find("scenario 1 s: supply 19"), std::string::npos);
}

// At scale 60 the event at 60 s falls due after 60 / 60 = 1 s and the one at 120 s after 2 s; 999
// ms is still too early.
TEST(Drill, TimeScaleDividesTheTimelinesTimes) {
    Played drill("60 supply 19\n120 supply 18\n", 60);
    drill.drill.Start(drill.At(0));
    EXPECT_EQ(drill.drill.NextDue(drill.At(0)), drill.At(1000));
    drill.Run(999);
    EXPECT_EQ(drill.Supply(999), 24);
    drill.Run(1000);
    EXPECT_EQ(drill.Supply(1000), 19);
    drill.Run(2000);
    EXPECT_EQ(drill.Supply(2000), 18);
}

struct RuleDrill {
    const char* name;
    const char* scenario;
    std::vector<FrameBytes> trainee;  // sent at 0 ms, in order
    int lookAtMs;
    std::int32_t supply;
};

TEST(Drill, RulesReactToWhatTheConsoleSends) {
    // A ping on 20 does not match a rule for 21, so only the model's drop from 24 to 23 shows. In
    // the ramp row both pings come at 0 ms and the supply must still reach 10 after 1 s.
    const std::vector<RuleDrill> drills{
        {"HF on fires", "when sonar 21 1 then supply 19", {BuildPingCommand(21, true)}, 0, 19},
        {"LF on does not: the model's own sag",
         "when sonar 21 1 then supply 19",
         {BuildPingCommand(20, true)},
         0,
         23},
        {"every time",
         "when sonar 21 then supply ramp 10 over 1",
         {BuildPingCommand(21, true), BuildPingCommand(21, false)},
         1000,
         10},
        {"once: the second time changes nothing",
         "when reset 0 once then error 4\nwhen reset 0 then supply 19",
         {BuildResetCommand(0), BuildResetCommand(0)},
         0,
         19},
        {"after 2: not yet",
         "when status then supply 19 after 2",
         {BuildStatusRequest()},
         1999,
         24},
        {"after 2: then", "when status then supply 19 after 2", {BuildStatusRequest()}, 2000, 19},
    };
    for (const RuleDrill& row : drills) {
        SCOPED_TRACE(row.name);
        // A new drill for each row, so that no spent 'once' rule, delay or model state carries
        // over.
        Played drill(row.scenario);
        for (const FrameBytes& frame : row.trainee) {
            drill.target.model.Apply(frame, milliseconds(0), 0);
            drill.Hear(frame, 0);
        }
        drill.Run(row.lookAtMs);
        EXPECT_EQ(drill.Supply(row.lookAtMs), row.supply) << drill.log.Text();
    }
    // 'once' left the error raised by the first reset, the second reset cleared it.
    Played once("when reset 0 once then error 4");
    // First pass: the reset is applied, then the rule raises error 4. Second pass: the reset
    // clears it and the spent rule stays quiet. A rule firing twice would leave 4.
    for (int i = 0; i < 2; ++i) {
        once.target.model.Apply(BuildResetCommand(0), milliseconds(0), 0);
        once.Hear(BuildResetCommand(0), 0);
    }
    EXPECT_EQ(once.target.model.Sample(milliseconds(0)).error, 0);
}

TEST(Drill, PauseHoldsTheTimelineTheDelaysAndTheFaultEnds) {
    Played drill("10 supply 19\n");
    drill.drill.Start(drill.At(0));
    InstructorLine line;
    ASSERT_FALSE(ParseInstructorLine("fault urgent for 5", line));
    // Put on at 1 s for 5 s, the fault would end at 6 s. The pause at 2 s leaves it 4 s to run and
    // the supply event 8 s.
    drill.drill.PlayNow(line.event, drill.At(1000), drill.target);
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::Urgent));
    drill.drill.Pause(drill.At(2000));
    EXPECT_FALSE(drill.drill.NextDue(drill.At(2000)));
    // Later than both original due times, so anything that kept counting during the pause would
    // show here.
    drill.Run(30000);
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::Urgent));
    EXPECT_EQ(drill.Supply(30000), 24);
    drill.drill.Resume(drill.At(32000));  // paused for 30 s
    // The nearer of the two comes first: 32 + 4 = 36 s for the fault's end, then 32 + 8 = 40 s for
    // the supply.
    EXPECT_EQ(drill.drill.NextDue(drill.At(32000)), drill.At(36000));
    drill.Run(35999);
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::Urgent));
    drill.Run(36000);
    EXPECT_FALSE(drill.drill.Faults().Has(Fault::Urgent));
    drill.Run(39999);
    EXPECT_EQ(drill.Supply(39999), 24);
    drill.Run(40000);
    EXPECT_EQ(drill.Supply(40000), 19);
}

TEST(Drill, FaultOffEndsAFaultPutOnForGood) {
    // Two events may share a time, and Run(0) plays both. 'fault off' with a name ends that fault
    // alone; without one it ends all that remain.
    Played drill("0 fault bad-marker\n0 fault urgent\n5 fault off bad-marker\n10 fault off\n");
    drill.drill.Start(drill.At(0));
    drill.Run(0);
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::BadMarker));
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::Urgent));
    drill.Run(5000);
    EXPECT_FALSE(drill.drill.Faults().Has(Fault::BadMarker));
    EXPECT_TRUE(drill.drill.Faults().Has(Fault::Urgent));
    drill.Run(10000);
    EXPECT_TRUE(drill.drill.Faults().Empty());
    // Two faults on and two off make four changes; a drill that reports more often also passes.
    EXPECT_GE(drill.target.faultChanges, 4);

    // A listener's fault for good, ended by hand.
    InstructorLine line;
    ASSERT_FALSE(ParseInstructorLine("fault hang-connect", line));
    drill.drill.PlayNow(line.event, drill.At(11000), drill.target);
    ASSERT_EQ(drill.target.hangs, std::vector<milliseconds>{milliseconds(0)});
    ASSERT_FALSE(ParseInstructorLine("fault off hang-connect", line));
    drill.drill.PlayNow(line.event, drill.At(12000), drill.target);
    EXPECT_EQ(drill.target.listensAgain, 1);
}

}  // namespace
}  // namespace tidewell::sim
