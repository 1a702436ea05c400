// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/listener.h"

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

// A console that has sent nothing for longer than this (a status request is
// due every 2.2 s) is taken for gone, and a newcomer may have the sonar.
constexpr milliseconds kQuietBeforeReplacing{5000};
// The longest sleep while something is due. Waking early does no harm: the loop runs its timers,
// finds nothing due and works out the wait again.
constexpr int kLongestPollMs = 60000;

// Run passes 0 when it could not read the number, which gives the general wording.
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

// The seed is set only with --noise: to the model an empty seed means no variation, while 0 is a
// seed like another.
ModelSettings Settings(const SimOptions& options) {
    ModelSettings settings;
    settings.timeScale = options.timeScale;
    if (options.noise) settings.noiseSeed = options.seed;
    return settings;
}

}  // namespace

// Nothing listens yet: Run opens the listener and builds the drill, which needs the start time. An
// empty `now` stands for the real clock.
SimServer::SimServer(const SimOptions& options, SimLog& log, int wakeFd,
                     std::unique_ptr<Replay> replay, NowFn now)
    : options_(options),
      now_(now ? std::move(now) : NowFn(&Clock::now)),
      log_(log),
      wakeFd_(wakeFd),
      listener_(options.address, log),
      model_(Settings(options)),
      replay_(std::move(replay), options, log) {}

// A limit of 0 means no limit. With 2, connections 1 and 2 get the faults and 3 does not.
bool SimServer::FaultsApplyTo(unsigned connectionNumber) const {
    return options_.faultyConnections == 0 || connectionNumber <= options_.faultyConnections;
}

// Runs until a signal arrives or the log's reader goes (0), or until listening or poll fails (1).
// A negative `inputFd` means no instructor's input.
int SimServer::Run(int inputFd) {
    const Clock::time_point start = now_();
    modelStart_ = start;
    drill_ = std::make_unique<Drill>(options_.scenario, options_.scenarioPath, options_.timeScale,
                                     log_, start);
    if (inputFd >= 0) input_.emplace(inputFd);
    if (!listener_.Open(options_.faults, start)) return 1;

    std::vector<pollfd> fds;
    for (;;) {
        // Timers go first because they may close the connection or change the listener; the
        // descriptors gathered below are then the current ones.
        RunTimers(now_());
        if (log_.ReaderGone()) break;

        // Each descriptor's place in `fds`, or none.
        const auto add = [&fds](int fd, short events) -> std::optional<std::size_t> {
            // Hands back an index and not a pointer, since a later push_back may move the
            // elements.
            if (fd < 0) return std::nullopt;
            fds.push_back({fd, events, 0});
            return fds.size() - 1;
        };
        fds.clear();
        // Must stay first and must be a valid descriptor: the test after poll reads it as fds[0].
        add(wakeFd_, POLLIN);
        // Only an error is asked of the log: its reader's going away.
        const auto logAt = add(log_.WatchFd(), 0);
        const auto listenAt = add(listener_.PollFd(), POLLIN);
        const auto inputAt = add(input_ ? input_->PollFd(now_()) : -1, POLLIN);
        ConsoleConnection* polled = connection_.get();
        const auto connectionAt = add(polled != nullptr ? polled->Fd() : -1,
                                      polled != nullptr ? polled->PollEvents() : 0);

        if (poll(fds.data(), fds.size(), PollTimeout(now_())) < 0) {
            // An interrupted poll leaves no results to read, so the round starts again.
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
        // poll reports these two even though no events were asked for.
        if (logAt && (fds[*logAt].revents & (POLLERR | POLLHUP))) break;
        const Clock::time_point now = now_();
        // The results belong to the connection that was polled, and the comparison keeps them from
        // being applied to another.
        if (connectionAt && polled == connection_.get()) {
            const short revents = fds[*connectionAt].revents;
            // Writing comes before reading because reading may end the connection, and
            // EndConnection destroys the object `polled` points to.
            if (revents & POLLOUT) polled->OnWritable();
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (auto ending = polled->OnReadable(now)) EndConnection(*ending, now);
            }
        }
        // Comes after the current console's input, so that one which has just hung up no longer
        // makes a newcomer "busy".
        if (listenAt && (fds[*listenAt].revents & POLLIN)) AcceptConsole(now);
        if (inputAt && fds[*inputAt].revents != 0 && input_) {
            InstructorInput::Read read = input_->ReadSome(now);
            for (const std::string& problem : read.problems) log_.Line(problem);
            for (const std::string& line : read.lines) OnInstructorLine(line, now);
            if (read.ended) {
                log_.Line("standard input ended; the simulator goes on");
                // Takes the descriptor out of the next rounds; poll would go on reporting an ended
                // input at once and the loop would spin.
                input_.reset();
            }
        }
    }

    if (connection_) connection_->Close({"the simulator is stopping"});
    return 0;  // stopped as asked, or the log's reader has gone
}

// The drill runs first, since its events may drop the connection: the replay is then given a null
// pointer, and the connection's own service is skipped.
void SimServer::RunTimers(Clock::time_point now) {
    drill_->Run(now, *this);
    replay_.Run(now, connection_.get());
    listener_.Run(now);
    if (connection_) {
        if (auto ending = connection_->Service(now)) EndConnection(*ending, now);
    }
}

void SimServer::AcceptConsole(Clock::time_point now) {
    UniqueFd fd = listener_.Accept();
    if (!fd.Valid()) return;
    // At exactly 5000 ms of silence the old console still holds the sonar; at 5001 ms it is
    // replaced.
    if (connection_ && now - connection_->LastHeard() <= kQuietBeforeReplacing) {
        // One console at a time: a second one started by mistake must not
        // take the sonar from the one an operator is using.
        log_.Line("busy: serving " + connection_->Peer() + "; a connection from " +
                  PeerText(fd.Get()) + " closed at once");
        return;
    }
    // Counted after the busy check, so connections turned away do not use up --faulty-connections.
    const unsigned number = ++connectionsSeen_;
    if (connection_) {
        // Closed directly and not through EndConnection, which could start the refuse fault and
        // shut out consoles after this one.
        connection_->Close({"silent for more than " +
                            std::to_string(kQuietBeforeReplacing.count()) +
                            " ms, replaced by connection " + std::to_string(number)});
        connection_.reset();
    }
    const bool faulty = FaultsApplyTo(number);
    // True for one connection, the first past the limit: with a limit of 2, number 3.
    if (!faulty && number == options_.faultyConnections + 1 && !options_.faults.Empty()) {
        log_.Line("faults over after " + std::to_string(options_.faultyConnections) +
                  " connection(s): serving normally");
    }
    // The first console already has the model and drill made at the start. Renewal must come
    // before the faults are worked out and the connection is built, as these use the drill and
    // modelStart_.
    if (options_.perConsole && number > 1) Renew(now);
    const FaultSet faults = FaultsFor(number);
    connection_ = std::make_unique<ConsoleConnection>(
        std::move(fd), number, faults, UnpromptedPeriod(faults), log_, model_, modelStart_, now);
    connection_->SetReplay(replay_.Record());
    connection_->SetFrameHook([this](std::span<const std::uint8_t> frame, Clock::time_point at) {
        OnConsoleFrame(frame, at);
    });
}

void SimServer::Renew(Clock::time_point now) {
    model_ = SonarModel(Settings(options_));
    modelStart_ = now;
    drill_ = std::make_unique<Drill>(options_.scenario, options_.scenarioPath, options_.timeScale,
                                     log_, now);
    // The old timeline's events may have called Refuse or Hang on the listener.
    ListenAgain(now);
    log_.Line("a fresh sonar and timeline for the new console" + replay_.Renew() +
              " (--per-console)");
}

void SimServer::OnConsoleFrame(std::span<const std::uint8_t> frame, Clock::time_point now) {
    const HeardCommand heard = HeardFrom(frame);
    // Events played below may call DropConnection while the connection is still inside this hook.
    // With the flag set they mark it to end later instead of destroying it under its own call.
    connectionBusy_ = true;
    if (heard.type == kStatusRequestType && !drill_->Started()) {
        // Time 0: a console that asks, not a connection that may be a probe.
        drill_->Start(now);
        replay_.Start(now);
        // Plays what is due at time 0 before the drill hears the frame itself.
        drill_->Run(now, *this);
    }
    drill_->Heard(heard, now, *this);
    connectionBusy_ = false;
}

void SimServer::OnInstructorLine(const std::string& line, Clock::time_point now) {
    InstructorLine parsed;
    // A parser's answer with text is a refusal; `parsed` is used only without one.
    if (const auto problem = ParseInstructorLine(line, parsed)) {
        log_.Line("instructor: " + *problem + "; nothing changed");
        return;
    }
    using Kind = InstructorLine::Kind;
    switch (parsed.kind) {
        case Kind::Nothing:
            return;
        case Kind::Event:
            drill_->PlayNow(parsed.event, now, *this);
            return;
        case Kind::Pause:
            log_.Line("instructor: " + drill_->Pause(now));
            return;
        case Kind::Resume:
            log_.Line("instructor: " + drill_->Resume(now));
            return;
        case Kind::Status: {
            for (const std::string& text : model_.Describe(ModelTime(now))) {
                log_.Line("status: " + text);
            }
            for (const std::string& text : drill_->Describe(now)) log_.Line("status: " + text);
            log_.Line("status: connection: " +
                      (connection_
                           ? connection_->Name() + ", faults " +
                                 (connection_->Faults().Empty() ? std::string("none")
                                                                : connection_->Faults().Describe())
                           : std::string("none")));
            return;
        }
        case Kind::Help: {
            const std::string help = InstructorHelp();
            for (std::size_t at = 0; at < help.size();) {
                // One log line for each line of help. For "a\nb\n" the steps start at 0 and 2 and
                // stop at 4, the size, so the final newline adds no empty line.
                const std::size_t end = help.find('\n', at);
                log_.Line(help.substr(at, end - at));
                at = end == std::string::npos ? help.size() : end + 1;
            }
            return;
        }
    }
}

// Whole milliseconds since the model began, which Renew sets back to 0.
SonarModel::Millis SimServer::ModelTime(Clock::time_point now) const {
    return std::chrono::duration_cast<SonarModel::Millis>(now - modelStart_);
}

// Without a connection nothing is lost: AcceptConsole works out the faults afresh.
void SimServer::FaultsChanged(Clock::time_point now) {
    if (!connection_) return;
    const FaultSet faults = FaultsFor(connection_->Number());
    connection_->SetFaults(faults, UnpromptedPeriod(faults), now);
}

void SimServer::Refuse(milliseconds period, Clock::time_point now) {
    // No listener for a while: the console's connection goes too.
    DropConnection("closed by the scenario: no listener for a while", false);
    listener_.Refuse(period, now);
}

// As in Refuse, a connection in the middle of its frame is merely marked to end, while the
// listener changes at once.
void SimServer::Hang(milliseconds period, Clock::time_point now) {
    DropConnection("closed by the scenario: connects hang from now on", false);
    listener_.Hang(period, now);
}

void SimServer::ListenAgain(Clock::time_point now) {
    listener_.ListenAgain(now);
}

void SimServer::EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now) {
    // Worked out before the reset because it needs the connection's number. Faults from the
    // command line count here, not those the scenario puts on.
    const bool refuse = FaultsApplyTo(connection_->Number()) && options_.faults.Has(Fault::Refuse);
    connection_->Close(ending);
    connection_.reset();
    if (refuse) listener_.Refuse(milliseconds(options_.faults.Param(Fault::Refuse)), now);
}

FaultSet SimServer::FaultsFor(unsigned connectionNumber) const {
    const FaultSet base = FaultsApplyTo(connectionNumber) ? options_.faults : FaultSet{};
    // The scenario's faults are added whatever the connection's number; --faulty-connections
    // limits those of the command line.
    return base.With(drill_->Faults());
}

milliseconds SimServer::UnpromptedPeriod(const FaultSet& faults) const {
    int period = options_.reportEveryMs;
    // --report-every wins. With it at 0 and stop-reading at 500 the period is 500 ms; with it at
    // 200 it stays 200. 0 means no unasked reports.
    if (period == 0 && faults.Has(Fault::StopReading)) period = faults.Param(Fault::StopReading);
    return milliseconds(period);
}

void SimServer::DropConnection(const std::string& reason, bool abortive) {
    if (!connection_) return;
    if (connectionBusy_) {
        // Its own frame is being served: it ends once that is done.
        connection_->EndSoon({reason, abortive});
        return;
    }
    connection_->Close({reason, abortive});
    connection_.reset();
}

// Finds the earliest moment at which one of the parts has something due.
int SimServer::PollTimeout(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const std::optional<Clock::time_point>& at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if (connection_) consider(connection_->NextDeadline(now));
    consider(listener_.NextDue());
    consider(drill_->NextDue(now));
    if (input_) consider(input_->NextDue());
    consider(replay_.NextDue());
    // Nothing is due, so poll waits for a descriptor without limit.
    if (!next) return -1;
    // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and spin until the
    // moment came. An overdue moment gives a negative wait, which the clamp makes 0.
    const auto wait = std::chrono::ceil<milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, kLongestPollMs));
}

}  // namespace tidewell::sim
