// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/listener.h"

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kListenRetry{1000};
// A console that has sent nothing for longer than this (a status request is
// due every 2.2 s) is taken for gone, and a newcomer may have the sonar.
constexpr milliseconds kQuietBeforeReplacing{5000};
constexpr int kLongestPollMs = 60000;

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

}  // namespace

SimServer::SimServer(const SimOptions& options, SimLog& log, int wakeFd,
                     std::unique_ptr<Replay> replay)
    : options_(options),
      log_(log),
      wakeFd_(wakeFd),
      address_(options.address),
      replay_(std::move(replay)) {}

bool SimServer::FaultsApplyTo(unsigned connectionNumber) const {
    return options_.faultyConnections == 0 || connectionNumber <= options_.faultyConnections;
}

int SimServer::Run() {
    start_ = Clock::now();
    if (options_.faults.Has(Fault::HangConnect)) {
        if (!StartHanging(start_, options_.faults.Param(Fault::HangConnect))) return 1;
    } else if (options_.faults.Has(Fault::Refuse)) {
        StartRefusing(start_);
    } else if (!ListenNormally(start_, false)) {
        return 1;
    }

    std::vector<pollfd> fds;
    for (;;) {
        RunTimers(Clock::now());

        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        const bool listening = listener_.Valid() && !hanging_;
        if (listening) fds.push_back({listener_.Get(), POLLIN, 0});
        ConsoleConnection* polled = connection_.get();
        if (polled != nullptr) fds.push_back({polled->Fd(), polled->PollEvents(), 0});

        if (poll(fds.data(), fds.size(), PollTimeout(Clock::now())) < 0) {
            if (errno == EINTR) continue;
            log_.Error(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents != 0) {
            unsigned char signal = 0;
            if (read(wakeFd_, &signal, 1) != 1) signal = 0;
            log_.Line(std::string("stopping on ") + SignalName(signal));
            break;
        }
        const Clock::time_point now = Clock::now();
        if (polled != nullptr && polled == connection_.get()) {
            const short revents = fds.back().revents;
            if (revents & POLLOUT) polled->OnWritable();
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (auto ending = polled->OnReadable(now)) EndConnection(*ending, now);
            }
        }
        if (listening && (fds[1].revents & POLLIN)) AcceptConsole(now);
    }

    if (connection_) connection_->Close({"the simulator is stopping"});
    return 0;
}

bool SimServer::ListenNormally(Clock::time_point now, bool retryOnFailure) {
    std::string error;
    listener_ = OpenListener(address_, SOMAXCONN, error);
    if (!listener_.Valid()) {
        log_.Error("cannot listen on " + EndpointText(address_) + ": " + error +
                   (retryOnFailure ? "; trying again in 1000 ms" : ""));
        if (retryOnFailure) listenAgainAt_ = now + kListenRetry;
        return false;
    }
    address_.sin_port = htons(BoundPort(listener_.Get()));
    log_.Line("listening on " + EndpointText(address_));
    return true;
}

bool SimServer::StartHanging(Clock::time_point now, int lasting) {
    std::string error;
    listener_ = OpenListener(address_, 0, error);
    if (!listener_.Valid()) {
        log_.Error("cannot listen on " + EndpointText(address_) + ": " + error);
        return false;
    }
    address_.sin_port = htons(BoundPort(listener_.Get()));
    FilledBacklog filled = FillBacklog(address_);
    hangFillers_ = std::move(filled.connections);
    hanging_ = true;
    if (!filled.hanging) {
        log_.Line("fault hang-connect: " + filled.problem + "; connects may not hang");
    }
    hangEndsAt_.reset();
    if (lasting > 0) hangEndsAt_ = now + milliseconds(lasting);
    log_.Line("listening on " + EndpointText(address_) +
              " (fault hang-connect: never accepting; backlog filled by " +
              std::to_string(filled.completed) + " connection(s), a further connect hangs" +
              (lasting > 0 ? " for " + std::to_string(lasting) + " ms)" : ")"));
    return true;
}

void SimServer::StartRefusing(Clock::time_point now) {
    listener_.Reset();
    const int period = options_.faults.Param(Fault::Refuse);
    log_.Line("fault refuse: no listener for " + std::to_string(period) + " ms");
    listenAgainAt_ = now + milliseconds(period);
}

void SimServer::RunTimers(Clock::time_point now) {
    RunScenario(now);
    RunReplay(now);
    if (listenAgainAt_ && now >= *listenAgainAt_) {
        listenAgainAt_.reset();
        ListenNormally(now, true);
    }
    if (hangEndsAt_ && now >= *hangEndsAt_) {
        hangEndsAt_.reset();
        hangFillers_.clear();
        listener_.Reset();
        hanging_ = false;
        log_.Line("fault hang-connect: over, listening normally");
        ListenNormally(now, true);
    }
    if (connection_) {
        if (auto ending = connection_->Service(now)) EndConnection(*ending, now);
    }
}

void SimServer::AcceptConsole(Clock::time_point now) {
    if (!listener_.Valid()) return;
    UniqueFd fd(accept(listener_.Get(), nullptr, nullptr));
    if (!fd.Valid()) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            log_.Error(std::string("accept failed: ") + std::strerror(errno));
        }
        return;
    }
    if (connection_ && now - connection_->LastHeard() <= kQuietBeforeReplacing) {
        // One console at a time: a second one started by mistake must not
        // take the sonar from the one an operator is using.
        log_.Line("busy: serving " + connection_->Peer() + "; a connection from " +
                  PeerText(fd.Get()) + " closed at once");
        return;
    }
    const unsigned number = ++connectionsSeen_;
    if (connection_) {
        connection_->Close({"silent for more than " +
                            std::to_string(kQuietBeforeReplacing.count()) +
                            " ms, replaced by connection " + std::to_string(number)});
        connection_.reset();
    }
    const bool faulty = FaultsApplyTo(number);
    if (!faulty && number == options_.faultyConnections + 1 && !options_.faults.Empty()) {
        log_.Line("faults over after " + std::to_string(options_.faultyConnections) +
                  " connection(s): serving normally");
    }
    const FaultSet faults = FaultsFor(number);
    connection_ = std::make_unique<ConsoleConnection>(
        std::move(fd), number, faults, UnpromptedPeriod(faults), log_, model_, start_, now);
    connection_->SetReplay(replay_.get());
    if (!replayStart_ && replay_) {
        replayStart_ = now;
        char speed[32];
        std::snprintf(speed, sizeof speed, "%g", options_.replaySpeed);
        log_.Line("replay " + options_.replayPath + ": from now on, at speed " + speed);
    }
    if (!scenarioStart_ && !options_.scenario.empty()) {
        scenarioStart_ = now;
        log_.Line("scenario " + options_.scenarioPath + ": " +
                  std::to_string(options_.scenario.size()) + " events, from now on");
    }
}

void SimServer::EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now) {
    const bool refuse = FaultsApplyTo(connection_->Number()) && options_.faults.Has(Fault::Refuse);
    connection_->Close(ending);
    connection_.reset();
    if (refuse) StartRefusing(now);
}

FaultSet SimServer::FaultsFor(unsigned connectionNumber) const {
    const FaultSet base = FaultsApplyTo(connectionNumber) ? options_.faults : FaultSet{};
    return base.With(scenarioFaults_);
}

milliseconds SimServer::UnpromptedPeriod(const FaultSet& faults) const {
    int period = options_.reportEveryMs;
    if (period == 0 && faults.Has(Fault::StopReading)) period = faults.Param(Fault::StopReading);
    return milliseconds(period);
}

void SimServer::DropConnection(const std::string& reason, bool abortive) {
    if (!connection_) return;
    connection_->Close({reason, abortive});
    connection_.reset();
}

void SimServer::RunScenario(Clock::time_point now) {
    if (!scenarioStart_) return;
    bool changed = false;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
        if (scenarioFaultEnds_[i] && now >= *scenarioFaultEnds_[i]) {
            const Fault fault = static_cast<Fault>(i);
            scenarioFaultEnds_[i].reset();
            scenarioFaults_.Remove(fault);
            log_.Line(std::string("scenario: fault ") + InfoOf(fault).name + " over");
            changed = true;
        }
    }
    const std::size_t before = nextEvent_;
    while (nextEvent_ < options_.scenario.size() &&
           now >= *scenarioStart_ + options_.scenario[nextEvent_].at) {
        PlayEvent(options_.scenario[nextEvent_++], now);
        changed = true;
    }
    if (changed && connection_) {
        const FaultSet faults = FaultsFor(connection_->Number());
        connection_->SetFaults(faults, UnpromptedPeriod(faults), now);
    }
    if (before < nextEvent_ && nextEvent_ == options_.scenario.size()) {
        log_.Line("scenario: over; the model carries on");
    }
}

void SimServer::RunReplay(Clock::time_point now) {
    if (!replayStart_) return;
    for (auto due = replay_->NextFrameDue(); due && now >= *replayStart_ + *due;
         due = replay_->NextFrameDue()) {
        FrameBytes frame = replay_->TakeFrame();
        if (connection_) {
            connection_->SendFrame(std::move(frame), now);
        } else {
            log_.Line("replay: no console connected, the frame left out");
        }
        replay_->SayIfFramesOver();
    }
}

void SimServer::PlayEvent(const ScenarioEvent& event, Clock::time_point now) {
    const auto seconds = std::chrono::duration<double>(event.at).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%g s", seconds);
    log_.Line(std::string("scenario ") + stamp + ": " + event.text);
    StatusOverrides& overrides = model_.Overrides();
    switch (event.action) {
        case ScenarioAction::Supply:
            overrides.supplyVolts = event.value;
            return;
        case ScenarioAction::Bottle:
            overrides.bottleCelsius = event.value;
            return;
        case ScenarioAction::Ambient:
            overrides.ambientCelsius = event.value;
            return;
        case ScenarioAction::Error:
            overrides.error = event.word;
            return;
        case ScenarioAction::Overflow:
            overrides.overflow = event.word;
            return;
        case ScenarioAction::Drop:
            DropConnection("dropped by the scenario (reset)", true);
            return;
        case ScenarioAction::Silence:
        case ScenarioAction::Fault:
            break;
    }
    FaultSet one;
    one.Add(event.action == ScenarioAction::Silence ? "silence" : event.fault);
    for (const FaultInfo& info : FaultTable()) {
        if (!one.Has(info.fault)) continue;
        const std::optional<int> lasting =
            event.lasting ? std::optional<int>(static_cast<int>(event.lasting->count()))
                          : std::nullopt;
        if (info.fault == Fault::Refuse) {
            // No listener for a while: the console's connection goes too.
            DropConnection("closed by the scenario: no listener for a while", false);
            listener_.Reset();
            const int period = lasting.value_or(one.Param(Fault::Refuse));
            log_.Line("fault refuse: no listener for " + std::to_string(period) + " ms");
            listenAgainAt_ = now + milliseconds(period);
            return;
        }
        if (info.fault == Fault::HangConnect) {
            DropConnection("closed by the scenario: connects hang from now on", false);
            listener_.Reset();
            listenAgainAt_.reset();
            if (!StartHanging(now, lasting.value_or(one.Param(Fault::HangConnect)))) {
                ListenNormally(now, true);
            }
            return;
        }
        // Faults of one group replace one another.
        for (const FaultInfo& other : FaultTable()) {
            if (info.group != FaultGroup::None && other.group == info.group) {
                scenarioFaults_.Remove(other.fault);
                scenarioFaultEnds_[static_cast<std::size_t>(other.fault)].reset();
            }
        }
        scenarioFaults_ = scenarioFaults_.With(one);
        auto& end = scenarioFaultEnds_[static_cast<std::size_t>(info.fault)];
        end.reset();
        if (event.lasting) end = now + *event.lasting;
    }
}

int SimServer::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const std::optional<Clock::time_point>& at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if (connection_) consider(connection_->NextDeadline(now));
    consider(listenAgainAt_);
    consider(hangEndsAt_);
    if (scenarioStart_) {
        if (nextEvent_ < options_.scenario.size()) {
            consider(*scenarioStart_ + options_.scenario[nextEvent_].at);
        }
        for (const auto& end : scenarioFaultEnds_) consider(end);
    }
    if (replayStart_) {
        if (const auto due = replay_->NextFrameDue()) {
            consider(*replayStart_ + std::chrono::ceil<Clock::duration>(*due));
        }
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, kLongestPollMs));
}

}  // namespace tidewell::sim
