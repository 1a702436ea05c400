// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/listener_faults.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/listener.h"

namespace tidewell::sim {

namespace {

using std::chrono::milliseconds;

// The failure message in ListenNormally spells out 1000 ms, so change both together.
constexpr milliseconds kListenRetry{1000};

}  // namespace

// A hang wins if both faults are set. A refusal counts as success although nothing listens yet;
// false means that a listener could not be opened, and no retry is then scheduled.
bool ListenerFaults::Open(const FaultSet& faults, Clock::time_point now) {
    if (faults.Has(Fault::HangConnect)) {
        return StartHanging(now, milliseconds(faults.Param(Fault::HangConnect)));
    }
    if (faults.Has(Fault::Refuse)) {
        Refuse(milliseconds(faults.Param(Fault::Refuse)), now);
        return true;
    }
    return ListenNormally(now, false);
}

// Returns an empty UniqueFd when there is nothing to take. The errors left out of the log only
// mean that no connection is ready now, a signal came, or the peer gave up before being accepted.
UniqueFd ListenerFaults::Accept() {
    if (PollFd() < 0) return {};
    UniqueFd fd(accept(listener_.Get(), nullptr, nullptr));
    if (!fd.Valid() && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
        errno != ECONNABORTED) {
        log_.Error(std::string("accept failed: ") + std::strerror(errno));
    }
    return fd;
}

// With no socket listening on the port, the kernel itself refuses connects. Run opens the listener
// again once the period is over.
void ListenerFaults::Refuse(milliseconds period, Clock::time_point now) {
    Close();
    log_.Line("fault refuse: no listener for " + std::to_string(period.count()) + " ms");
    // Set after Close, which clears this time.
    listenAgainAt_ = now + period;
}

// The old listener must go first, as the new one binds the same address. If the hanging one cannot
// be opened, a normal one takes its place, with retries.
void ListenerFaults::Hang(milliseconds period, Clock::time_point now) {
    Close();
    if (!StartHanging(now, period)) ListenNormally(now, true);
}

// Does nothing while a normal listener is open. Otherwise it cuts short a hang, a refusal or the
// wait for a retry.
void ListenerFaults::ListenAgain(Clock::time_point now) {
    if (!hanging_ && listener_.Valid()) return;
    Close();
    log_.Line("the listener's fault is over, listening normally");
    ListenNormally(now, true);
}

void ListenerFaults::Run(Clock::time_point now) {
    if (listenAgainAt_ && now >= *listenAgainAt_) {
        // Cleared before listening, because a failed ListenNormally sets a new retry time here
        // that must survive.
        listenAgainAt_.reset();
        ListenNormally(now, true);
    }
    if (hangEndsAt_ && now >= *hangEndsAt_) {
        Close();
        log_.Line("fault hang-connect: over, listening normally");
        ListenNormally(now, true);
    }
}

// The earlier of the two pending times, or nothing if neither is set; Run has work to do once it
// is reached.
std::optional<ListenerFaults::Clock::time_point> ListenerFaults::NextDue() const {
    if (listenAgainAt_ && hangEndsAt_) return std::min(*listenAgainAt_, *hangEndsAt_);
    return listenAgainAt_ ? listenAgainAt_ : hangEndsAt_;
}

bool ListenerFaults::ListenNormally(Clock::time_point now, bool retryOnFailure) {
    std::string error;
    listener_ = OpenListener(address_, SOMAXCONN, error);
    if (!listener_.Valid()) {
        log_.Error("cannot listen on " + EndpointText(address_) + ": " + error +
                   (retryOnFailure ? "; trying again in 1000 ms" : ""));
        if (retryOnFailure) listenAgainAt_ = now + kListenRetry;
        return false;
    }
    // Keeps the port actually bound, so that if port 0 was asked for, a listener reopened after a
    // fault is found at the same port.
    address_.sin_port = htons(BoundPort(listener_.Get()));
    log_.Line("listening on " + EndpointText(address_));
    return true;
}

bool ListenerFaults::StartHanging(Clock::time_point now, milliseconds lasting) {
    std::string error;
    // A backlog of 0 asks the kernel for the shortest queue, so that few connections fill it.
    listener_ = OpenListener(address_, 0, error);
    if (!listener_.Valid()) {
        log_.Error("cannot listen on " + EndpointText(address_) + ": " + error);
        return false;
    }
    // FillBacklog connects to address_, so the real port must be in it by now.
    address_.sin_port = htons(BoundPort(listener_.Get()));
    FilledBacklog filled = FillBacklog(address_);
    // Held until Close, so that the backlog stays full while the fault lasts.
    hangFillers_ = std::move(filled.connections);
    hanging_ = true;
    if (!filled.hanging) {
        log_.Line("fault hang-connect: " + filled.problem + "; connects may not hang");
    }
    hangEndsAt_.reset();
    // A period of 0 sets no end: the hang then lasts until ListenAgain or another fault replaces
    // it.
    if (lasting.count() > 0) hangEndsAt_ = now + lasting;
    log_.Line("listening on " + EndpointText(address_) +
              " (fault hang-connect: never accepting; backlog filled by " +
              std::to_string(filled.completed) + " connection(s), a further connect hangs" +
              (lasting.count() > 0 ? " for " + std::to_string(lasting.count()) + " ms)" : ")"));
    return true;
}

// Drops both timers along with the sockets, so a new fault never inherits the schedule of the one
// before. Callers set their own times afterwards.
void ListenerFaults::Close() {
    hangFillers_.clear();
    hangEndsAt_.reset();
    listenAgainAt_.reset();
    listener_.Reset();
    hanging_ = false;
}

}  // namespace tidewell::sim
