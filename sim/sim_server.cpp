// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/listener.h"

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kListenRetry{1000};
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

SimServer::SimServer(const SimOptions& options, SimLog& log, int wakeFd)
    : options_(options), log_(log), wakeFd_(wakeFd), address_(options.address) {}

bool SimServer::FaultsApplyTo(unsigned connectionNumber) const {
    return options_.faultyConnections == 0 || connectionNumber <= options_.faultyConnections;
}

int SimServer::Run() {
    start_ = Clock::now();
    if (options_.faults.Has(Fault::HangConnect)) {
        if (!StartHanging(start_)) return 1;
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

bool SimServer::StartHanging(Clock::time_point now) {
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
    const int lasting = options_.faults.Param(Fault::HangConnect);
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
    const unsigned number = ++connectionsSeen_;
    if (connection_) {
        // One console at a time: the newcomer wins, the old one is simply closed.
        connection_->Close({"replaced by connection " + std::to_string(number)});
        connection_.reset();
    }
    const bool faulty = FaultsApplyTo(number);
    if (!faulty && number == options_.faultyConnections + 1 && !options_.faults.Empty()) {
        log_.Line("faults over after " + std::to_string(options_.faultyConnections) +
                  " connection(s): serving normally");
    }
    const FaultSet faults = faulty ? options_.faults : FaultSet{};
    int period = options_.reportEveryMs;
    if (period == 0 && faults.Has(Fault::StopReading)) period = faults.Param(Fault::StopReading);
    connection_ = std::make_unique<ConsoleConnection>(std::move(fd), number, faults,
                                                      milliseconds(period), log_, start_, now);
}

void SimServer::EndConnection(const ConsoleConnection::Ending& ending, Clock::time_point now) {
    const bool refuse = FaultsApplyTo(connection_->Number()) && options_.faults.Has(Fault::Refuse);
    connection_->Close(ending);
    connection_.reset();
    if (refuse) StartRefusing(now);
}

int SimServer::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const std::optional<Clock::time_point>& at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if (connection_) consider(connection_->NextDeadline(now));
    consider(listenAgainAt_);
    consider(hangEndsAt_);
    if (!next) return -1;
    const auto wait = std::chrono::ceil<milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, kLongestPollMs));
}

}  // namespace tidewell::sim
