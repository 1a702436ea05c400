// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/watched_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tidewell::test {

namespace {

// How often the reader looks at its stop flag while the pipe is quiet.
constexpr int kReaderPollMs = 50;

}  // namespace

WatchedProcess::~WatchedProcess() {
    // Killing first closes the child's end of the pipe, so the reader normally meets the end of
    // the output; the flag ends it when some other process still holds the pipe open. The join has
    // to come before the members ReadLoop uses are destroyed.
    Kill();
    stopReading_.store(true);
    if (reader_.joinable()) reader_.join();
}

bool WatchedProcess::Start(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    if (!child_.Start(path, args, environment)) return false;
    reader_ = std::thread(&WatchedProcess::ReadLoop, this, child_.TakeOutputFd());
    return true;
}

void WatchedProcess::ReadLoop(int fd) {
    char buffer[8192];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kReaderPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            // The flag is looked at only when poll reports nothing to read, so output already in
            // the pipe is still collected after a stop is asked for.
            if (stopReading_.load()) break;
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer has gone
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        partial_.append(buffer, static_cast<std::size_t>(got));
        // A read may end inside a line: "ab\ncd" adds the line "ab" and leaves "cd" in partial_
        // for the next read to finish. Lines completed by one read share its time stamp.
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back({now, partial_.substr(0, end)});
            partial_.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
}

std::size_t WatchedProcess::LineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<OutputLine> WatchedProcess::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string WatchedProcess::Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const OutputLine& line : lines_) text += line.text + '\n';
    return text + partial_;
}

std::optional<std::size_t> WatchedProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match, Millis timeout, std::size_t from) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    // `next` outlives each wait, so a line is matched once. `match` runs with mutex_ held and must
    // not call LineCount, Lines or Text, which lock it too.
    for (std::size_t next = from;;) {
        for (; next < lines_.size(); ++next) {
            if (match(lines_[next].text)) return next;
        }
        // The wait gives up the lock, so lines can arrive just as the time runs out; they get a
        // last look before the answer is nothing.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next) {
                if (match(lines_[next].text)) return next;
            }
            return std::nullopt;
        }
    }
}

bool WatchedProcess::Signal(int signal) const {
    return child_.Signal(signal);
}

std::optional<int> WatchedProcess::WaitExit(Millis timeout) {
    return child_.WaitExit(timeout);
}

void WatchedProcess::Kill() {
    child_.Kill();
}

}  // namespace tidewell::test
