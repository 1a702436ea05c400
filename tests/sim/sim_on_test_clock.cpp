// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_on_test_clock.h"

#include <sys/mman.h>
#include <unistd.h>

#include "sim/scenario.h"
#include "support/wait_until.h"

namespace tidewell::simtest {

// Runs the simulator's server on a thread inside the test's process, with its time read from an
// atomic counter that the test moves. The constructor takes the options and scenario, makes the
// in-memory log and two pipes, and only then starts the thread; a failed step leaves its reason in
// problem_ and no thread. MoveTo stores a new time and uses Type to wake the server through the
// input pipe. Log reads back what the server wrote, and WaitForLog and Port poll it.
SimOnTestClock::SimOnTestClock(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"topside-sim"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    if (sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), options_, problem_) !=
        sim::ParseOutcome::Run) {
        return;
    }
    if (!options_.scenarioPath.empty()) {
        if (const auto problem = sim::LoadScenario(options_.scenarioPath, options_.scenario)) {
            problem_ = *problem;
            return;
        }
    }
    logFd_ = memfd_create("sim-log", 0);
    if (logFd_ < 0 || pipe(wake_) != 0 || pipe(input_) != 0) {
        problem_ = "no log or pipes for the server";
        return;
    }
    log_ = std::make_unique<sim::SimLog>(logFd_, logFd_);
    // The server works with steady_clock time points, so the test's milliseconds are added to one
    // fixed origin: MoveTo(5000) reads as origin_ + 5 s.
    server_ = std::make_unique<sim::SimServer>(options_, *log_, wake_[0], nullptr,
                                               [this] { return origin_ + Now(); });
    runner_ = std::thread([this] {
        server_->Run(input_[0]);
        ended_ = true;
    });
    started_ = true;
}

SimOnTestClock::~SimOnTestClock() {
    // There is a thread to stop only if the constructor got as far as starting it.
    if (runner_.joinable()) {
        const char stop = 15;  // as SIGTERM would
        [[maybe_unused]] const ssize_t written = write(wake_[1], &stop, 1);
        // The thread must end before the descriptors are closed, because the server still uses
        // them until Run returns.
        runner_.join();
    }
    for (int fd : {wake_[0], wake_[1], input_[0], input_[1], logFd_}) {
        if (fd >= 0) close(fd);
    }
}

std::string SimOnTestClock::Log() const {
    if (logFd_ < 0) return problem_;
    std::string text(static_cast<std::size_t>(lseek(logFd_, 0, SEEK_END)), '\0');
    // pread reads from offset 0 without moving the file offset that the log's own writes share.
    const ssize_t got = pread(logFd_, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

bool SimOnTestClock::WaitForLog(const std::string& text, std::size_t from) const {
    return test::WaitUntil(
        [&] {
            const std::string log = Log();
            return log.size() > from && log.find(text, from) != std::string::npos;
        },
        test::kEventuallyMs);
}

std::uint16_t SimOnTestClock::Port() const {
    constexpr std::string_view kListening = "listening on 127.0.0.1:";
    if (!WaitForLog(std::string(kListening))) return 0;
    const std::string log = Log();
    // stoi stops at the first character that is no digit, so log text after the port does no harm.
    return static_cast<std::uint16_t>(
        std::stoi(log.substr(log.find(kListening) + kListening.size())));
}

void SimOnTestClock::MoveTo(Millis at) {
    // The time is stored before the wake-up, so the server already reads the new time when it
    // wakes.
    nowMs_ = at.count();
    // The server sleeps until its next deadline as the clock stood; an empty
    // line on the instructor's terminal changes nothing but wakes it.
    Type("");
}

void SimOnTestClock::Type(const std::string& line) {
    if (input_[1] < 0) return;
    const std::string text = line + "\n";
    if (write(input_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        problem_ = "the instructor's terminal took no line";
    }
}

void SimOnTestClock::CloseInput() {
    if (input_[1] >= 0) close(input_[1]);
    // With -1 here, Type returns early and the destructor does not close the same descriptor
    // twice.
    input_[1] = -1;
}

}  // namespace tidewell::simtest
