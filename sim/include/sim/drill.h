// SPDX-License-Identifier: GPL-3.0-or-later
// A drill as it plays: the scenario's timeline from the console's first
// status request, its rules reacting to what the console sends, the events the
// instructor types, and the faults all of them put in force with their ends.
// Times come from the caller, so a test plays a drill on a clock of its own.
//
// Two clocks run here, both stopped by 'pause': the timeline's, on which the
// scenario's times fall (scaled by --time-scale), and the drill's own, on
// which the lengths fall (a fault's 'for', a silence, a rule's 'after'), in
// real seconds because they are about what the console sees.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/scenario.h"
#include "sim/sim_log.h"
#include "sim/sonar_model.h"

namespace tidewell::sim {

// What a drill acts on beyond the faults it keeps: the model, the console's
// connection and the listener.
class DrillTarget {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~DrillTarget() = default;
    virtual SonarModel& Model() = 0;
    virtual SonarModel::Millis ModelTime(Clock::time_point now) const = 0;
    // The faults of the drill changed: the connection takes them on.
    virtual void FaultsChanged(Clock::time_point now) = 0;
    virtual void Drop(const std::string& reason) = 0;
    // The listener's faults: none for `period`, or connects hang for
    // `period` (0: until told otherwise); ListenAgain ends either.
    virtual void Refuse(std::chrono::milliseconds period, Clock::time_point now) = 0;
    virtual void Hang(std::chrono::milliseconds period, Clock::time_point now) = 0;
    virtual void ListenAgain(Clock::time_point now) = 0;
};

class Drill {
  public:
    using Clock = std::chrono::steady_clock;

    // `name` is the scenario's file, for the log; empty without one.
    Drill(Scenario scenario, std::string name, double timeScale, SimLog& log,
          Clock::time_point now);

    bool Started() const { return startedAt_.has_value(); }
    // The timeline's time 0.
    void Start(Clock::time_point now);
    bool Paused() const { return pausedAt_.has_value(); }
    // Both return what to tell the instructor.
    std::string Pause(Clock::time_point now);
    std::string Resume(Clock::time_point now);

    // Plays what has come due by `now`: the timeline's events, rules' delayed
    // events and the ends of faults.
    void Run(Clock::time_point now, DrillTarget& target);
    // A frame the console sent: the rules that match it fire.
    void Heard(const HeardCommand& command, Clock::time_point now, DrillTarget& target);
    // An event of the instructor's, at once.
    void PlayNow(const ScenarioEvent& event, Clock::time_point now, DrillTarget& target);

    // When Run has something to do next; nothing while paused or idle.
    std::optional<Clock::time_point> NextDue(Clock::time_point now) const;
    const FaultSet& Faults() const { return faults_; }
    // The drill's state, a line each, for the instructor's 'status'.
    std::vector<std::string> Describe(Clock::time_point now) const;

  private:
    using Span = std::chrono::microseconds;
    // The drill's own clock: time since it was made, less the pauses.
    Span Running(Clock::time_point now) const;
    Span TimelineDue(const ScenarioEvent& event) const;
    void Play(const ScenarioEvent& event, const std::string& origin, Clock::time_point now,
              DrillTarget& target);
    void PutOnFault(const ScenarioEvent& event, Clock::time_point now, DrillTarget& target);
    void TakeOffFaults(const std::string& name, Clock::time_point now, DrillTarget& target);

    struct Delayed {
        Span due;
        ScenarioEvent event;
        std::string origin;
    };

    Scenario scenario_;
    std::string name_;
    double timeScale_;
    SimLog& log_;
    Clock::time_point madeAt_;
    Span pausedFor_{0};
    std::optional<Clock::time_point> pausedAt_;
    std::optional<Span> startedAt_;  // on the drill's own clock
    std::size_t nextEvent_ = 0;
    std::vector<bool> fired_;  // per rule, for 'once'
    std::vector<Delayed> delayed_;
    FaultSet faults_;
    std::array<std::optional<Span>, kFaultCount> faultEnds_{};
    // A listener fault of the drill's in force, which 'fault off' ends.
    bool listenerFault_ = false;
};

}  // namespace tidewell::sim
