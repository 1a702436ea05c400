// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/drill.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

// %g drops trailing zeros and keeps six significant digits: 1.5 gives "1.5 s" and 90 gives "90 s".
std::string SecondsText(std::chrono::duration<double> seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds.count());
    return text;
}

}  // namespace

// fired_ is sized from the member scenario_, since the parameter has been moved from. It holds one
// flag per rule, under the rule's index.
Drill::Drill(Scenario scenario, std::string name, double timeScale, SimLog& log,
             Clock::time_point now)
    : scenario_(std::move(scenario)),
      name_(std::move(name)),
      timeScale_(timeScale),
      log_(log),
      madeAt_(now),
      fired_(scenario_.rules.size(), false) {}

// The drill's own clock, which stands still during a pause. Made at 0 s, paused at 10 s and
// resumed at 15 s, it reads 10 s throughout the pause and 15 s at 20 s. Fault ends, delays and the
// timeline are all kept in this time, so a pause shifts them together without any being rewritten.
Drill::Span Drill::Running(Clock::time_point now) const {
    const Clock::time_point at = pausedAt_.value_or(now);
    return std::chrono::duration_cast<Span>(at - madeAt_) - pausedFor_;
}

// When an event falls due on the drill's clock: with a scale of 2, one written for 60 s comes 30 s
// after the start. startedAt_ must be set, so callers check it first.
Drill::Span Drill::TimelineDue(const ScenarioEvent& event) const {
    const double us = std::chrono::duration<double, std::micro>(event.at).count() / timeScale_;
    return *startedAt_ + Span(static_cast<Span::rep>(std::llround(us)));
}

// Only the first call counts; later ones leave the timeline where it is. An unnamed scenario
// starts without a log line.
void Drill::Start(Clock::time_point now) {
    if (startedAt_) return;
    startedAt_ = Running(now);
    if (!name_.empty()) {
        std::string scale;
        if (timeScale_ != 1.0) {
            char text[48];
            std::snprintf(text, sizeof text, ", times divided by %g", timeScale_);
            scale = text;
        }
        log_.Line("scenario " + name_ + ": " + std::to_string(scenario_.events.size()) +
                  " events and " + std::to_string(scenario_.rules.size()) + " rules, from now on" +
                  scale);
    }
}

// A second pause keeps the moment of the first, so the time already spent waiting is not lost from
// pausedFor_.
std::string Drill::Pause(Clock::time_point now) {
    if (pausedAt_) return "already paused";
    pausedAt_ = now;
    return "paused: the timeline, rules' delays and fault ends wait for 'resume'";
}

std::string Drill::Resume(Clock::time_point now) {
    if (!pausedAt_) return "not paused";
    // Added before pausedAt_ is cleared, so that Running goes on from the value it showed during
    // the pause, without a jump.
    pausedFor_ += std::chrono::duration_cast<Span>(now - *pausedAt_);
    pausedAt_.reset();
    return "resumed";
}

// Plays whatever has fallen due: fault ends first, then delayed events, then the timeline. The
// time is taken once, so a single call judges all of them by the same moment.
void Drill::Run(Clock::time_point now, DrillTarget& target) {
    if (pausedAt_) return;
    const Span running = Running(now);
    bool changed = false;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
        if (faultEnds_[i] && running >= *faultEnds_[i]) {
            const Fault fault = static_cast<Fault>(i);
            faultEnds_[i].reset();
            faults_.Remove(fault);
            log_.Line(std::string("scenario: fault ") + InfoOf(fault).name + " over");
            changed = true;
        }
    }
    // Told once after the whole pass, however many faults ended in it.
    if (changed) target.FaultsChanged(now);

    // Delayed events in the order they fall due; one may add another.
    for (;;) {
        // The search starts over on each pass because Play may have changed the list. Of two
        // events due at the same moment, the one added first is played first.
        const auto next =
            std::min_element(delayed_.begin(), delayed_.end(),
                             [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
        if (next == delayed_.end() || next->due > running) break;
        // Moved out and erased before it is played: an addition to delayed_ during Play could
        // leave `next` dangling.
        const Delayed due = std::move(*next);
        delayed_.erase(next);
        Play(due.event, due.origin + ", delayed", now, target);
    }

    // Until Start has been called, only fault ends and delayed events run.
    if (!startedAt_) return;
    const std::size_t before = nextEvent_;
    // Events are taken strictly in list order, and a late turn plays every one that is overdue.
    // One due earlier than the event before it still waits for that one.
    while (nextEvent_ < scenario_.events.size() &&
           running >= TimelineDue(scenario_.events[nextEvent_])) {
        const ScenarioEvent& event = scenario_.events[nextEvent_++];
        Play(event, "scenario " + SecondsText(event.at), now, target);
    }
    // Logged only by the call that played the last event. A scenario without events never gets
    // here.
    if (before < nextEvent_ && nextEvent_ == scenario_.events.size()) {
        log_.Line("scenario: over; the model carries on");
    }
}

// Tries every rule in order, so one command can set off several. Needs no started timeline.
void Drill::Heard(const HeardCommand& command, Clock::time_point now, DrillTarget& target) {
    for (std::size_t i = 0; i < scenario_.rules.size(); ++i) {
        const ScenarioRule& rule = scenario_.rules[i];
        // fired_ is noted for every rule but only bars those marked once; the others answer each
        // matching command.
        if ((rule.once && fired_[i]) || !Matches(rule.pattern, command)) continue;
        fired_[i] = true;
        const std::string origin = "rule of line " + std::to_string(rule.line);
        if (rule.after) {
            // The delay runs on the drill's clock and is not divided by the time scale: a delay of
            // 5 s stays 5 s at a scale of 10. Heard during a pause, it begins to count at the
            // resume.
            delayed_.push_back({Running(now) + *rule.after, rule.event, origin});
            log_.Line(origin + ": " + rule.text);
        } else {
            Play(rule.event, origin, now, target);
        }
    }
}

// Goes straight to Play, so it works before the start and during a pause as well.
void Drill::PlayNow(const ScenarioEvent& event, Clock::time_point now, DrillTarget& target) {
    Play(event, "instructor", now, target);
}

// The one place where an event takes effect, whether from the timeline, a rule or the instructor;
// `origin` tells them apart in the log.
void Drill::Play(const ScenarioEvent& event, const std::string& origin, Clock::time_point now,
                 DrillTarget& target) {
    log_.Line(origin + ": " + event.text);
    SonarModel& model = target.Model();
    const SonarModel::Millis at = target.ModelTime(now);
    switch (event.action) {
        case ScenarioAction::Supply:
        case ScenarioAction::Bottle:
        case ScenarioAction::Ambient: {
            // The cast holds only while Supply, Bottle and Ambient have the same numeric values in
            // ScenarioAction and Reading. Reordering either enumeration would move the wrong
            // reading.
            const Reading reading = static_cast<Reading>(static_cast<int>(event.action));
            // A ramp must come with a value, which is dereferenced here; Hold is handed the
            // optional as it is.
            if (event.ramp) {
                model.Ramp(reading, *event.value, *event.ramp, at);
            } else {
                model.Hold(reading, event.value, at);
            }
            return;
        }
        case ScenarioAction::Error:
            model.RaiseError(event.word);
            return;
        case ScenarioAction::Overflow:
            model.HoldOverflow(event.word);
            return;
        case ScenarioAction::Drop:
            target.Drop("dropped by the scenario (reset)");
            return;
        case ScenarioAction::FaultOff:
            TakeOffFaults(event.fault, now, target);
            return;
        case ScenarioAction::Silence:
        case ScenarioAction::Fault:
            PutOnFault(event, now, target);
            return;
    }
}

// Reads the event's fault as an option such as "split-header:500", so `one` holds at most one
// fault. Listener faults go to the target at once; the others join faults_, which the target is
// then told to look at again.
void Drill::PutOnFault(const ScenarioEvent& event, Clock::time_point now, DrillTarget& target) {
    FaultSet one;
    one.Add(event.action == ScenarioAction::Silence ? "silence" : event.fault);
    for (const FaultInfo& info : FaultTable()) {
        if (!one.Has(info.fault)) continue;
        if (info.group == FaultGroup::Listener) {
            // The event's own duration wins over the fault's parameter: refuse:5000 lasting 2 s
            // gives 2000 ms, and without a duration 5000 ms.
            const milliseconds period = event.lasting.value_or(milliseconds(one.Param(info.fault)));
            listenerFault_ = true;
            if (info.fault == Fault::Refuse) {
                target.Refuse(period, now);
            } else {
                target.Hang(period, now);
            }
            // FaultsChanged is not called, since a listener fault never enters faults_.
            return;
        }
        // Faults of one group replace one another.
        for (const FaultInfo& other : FaultTable()) {
            // With below would displace the other faults of the group by itself, but their ends
            // have to go as well. An end left behind would later take off the same fault if it had
            // been put on again.
            if (info.group != FaultGroup::None && other.group == info.group) {
                faults_.Remove(other.fault);
                faultEnds_[static_cast<std::size_t>(other.fault)].reset();
            }
        }
        faults_ = faults_.With(one);
        auto& end = faultEnds_[static_cast<std::size_t>(info.fault)];
        // Putting a fault on again replaces its end: without a duration it now stays until it is
        // taken off or displaced.
        end.reset();
        if (event.lasting) end = Running(now) + *event.lasting;
    }
    target.FaultsChanged(now);
}

// An empty name takes off everything the scenario has put on, the listener's fault included.
void Drill::TakeOffFaults(const std::string& name, Clock::time_point now, DrillTarget& target) {
    const FaultInfo* only = name.empty() ? nullptr : FindFault(name);
    std::string ended;
    for (const FaultInfo& info : FaultTable()) {
        if (only != nullptr && only->fault != info.fault) continue;
        if (info.group == FaultGroup::Listener) continue;
        if (!faults_.Has(info.fault)) continue;
        faults_.Remove(info.fault);
        faultEnds_[static_cast<std::size_t>(info.fault)].reset();
        ended += std::string(ended.empty() ? "" : ", ") + info.name;
    }
    const bool listener = only == nullptr || only->group == FaultGroup::Listener;
    // One flag stands for both listener faults, so either name clears it.
    if (listener && listenerFault_) {
        listenerFault_ = false;
        ended += std::string(ended.empty() ? "" : ", ") + "the listener's";
        target.ListenAgain(now);
    }
    log_.Line(ended.empty() ? "scenario: no such fault of the scenario's in force"
                            : "scenario: fault off: " + ended);
    target.FaultsChanged(now);
}

// The earliest fault end, delayed event or timeline event, turned from the drill's clock into the
// caller's. Empty during a pause, when nothing can fall due, and when nothing is left to wait for.
std::optional<Drill::Clock::time_point> Drill::NextDue(Clock::time_point now) const {
    if (pausedAt_) return std::nullopt;
    std::optional<Span> next;
    const auto consider = [&next](const std::optional<Span>& at) {
        if (at && (!next || *at < *next)) next = at;
    };
    for (const auto& end : faultEnds_) consider(end);
    for (const Delayed& delayed : delayed_) consider(delayed.due);
    if (startedAt_ && nextEvent_ < scenario_.events.size()) {
        consider(TimelineDue(scenario_.events[nextEvent_]));
    }
    if (!next) return std::nullopt;
    // Rounded up, because waking a moment early would find nothing due yet. Something overdue
    // gives now; something due at 12 s when the clock reads 9.5 s gives now plus 2.5 s.
    return now + std::chrono::ceil<Clock::duration>(std::max(Span(0), *next - Running(now)));
}

std::vector<std::string> Drill::Describe(Clock::time_point now) const {
    std::vector<std::string> lines;
    const Span running = Running(now);
    std::string timeline = "timeline: ";
    if (!startedAt_) {
        timeline += "waiting for a console's first status request";
    } else {
        // Multiplying undoes the division in TimelineDue, so the position is in the scenario's own
        // times: 30 s after the start at a scale of 2 shows as 60 s.
        timeline += "at " + SecondsText((running - *startedAt_) * timeScale_);
        if (nextEvent_ < scenario_.events.size()) {
            const ScenarioEvent& next = scenario_.events[nextEvent_];
            timeline += ", next " + SecondsText(next.at) + ": " + next.text;
        } else if (!scenario_.events.empty()) {
            timeline += ", every event played";
        }
    }
    if (pausedAt_) timeline += " (paused)";
    lines.push_back(timeline);
    std::string faults = "faults of the scenario: ";
    if (faults_.Empty() && !listenerFault_) {
        faults += "none";
    } else {
        faults += faults_.Describe();
        for (std::size_t i = 0; i < kFaultCount; ++i) {
            if (!faultEnds_[i]) continue;
            faults += "; " + std::string(InfoOf(static_cast<Fault>(i)).name) + " ends in " +
                      SecondsText(*faultEnds_[i] - running);
        }
        if (listenerFault_) faults += std::string(faults_.Empty() ? "" : "; ") + "a listener's";
    }
    lines.push_back(faults);
    // Listed in the order they were added, not in the order they fall due. The times left are on
    // the drill's clock, unscaled.
    for (const Delayed& delayed : delayed_) {
        lines.push_back("in " + SecondsText(delayed.due - running) + ": " + delayed.event.text +
                        " (" + delayed.origin + ")");
    }
    return lines;
}

}  // namespace tidewell::sim
