/*
 * Runs a child program with stdout and stderr joined in one pipe and keeps what it prints as lines
 * stamped on arrival. Start spawns the child and hands the pipe to a reader thread, which fills
 * lines_ and partial_ under mutex_ and wakes waiters through changed_. The line queries use that
 * record, so they still answer after the child has gone. pid_ is used without the lock, so one
 * thread should drive Start, Signal, WaitExit and Kill.
 */
#include "tests/faults/watched_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace tidewell::faulttest {

namespace {

// How often the reader looks at its stop flag while the pipe is quiet.
constexpr int kReaderPollMs = 50;
// The step of the exit wait; it sets how finely a close time is measured.
constexpr Millis kExitPollStep{2};
// A killed process is gone at once; this only bounds a wait that cannot hang.
constexpr Millis kKillReapLimit{5000};

std::string NameOf(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

}  // namespace

WatchedProcess::~WatchedProcess() {
    // Killing first closes the child's pipe ends, so the reader normally meets end of file. A
    // grandchild may still hold the pipe; the flag then ends the loop at the next quiet poll.
    Kill();
    stopReading_.store(true);
    if (reader_.joinable()) reader_.join();
}

bool WatchedProcess::Start(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps only these two.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);

    // The char* arrays point into these strings, so each string vector is complete before the
    // first pointer is taken; a later insertion could move the text.
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& own : environment) replaced |= NameOf(own) == NameOf(*entry);
        if (!replaced) envText.emplace_back(*entry);
    }
    std::vector<char*> env;
    for (std::string& text : envText) env.push_back(text.data());
    env.push_back(nullptr);

    const int result =
        ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), env.data());
    // With the parent's write end closed as well, only the child side holds the pipe open, and its
    // exit reaches the reader as end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (result != 0) {
        pid_ = -1;
        ::close(out[0]);
        return false;
    }
    reader_ = std::thread(&WatchedProcess::ReadLoop, this, out[0]);
    return true;
}

void WatchedProcess::ReadLoop(int fd) {
    char buffer[8192];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kReaderPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (stopReading_.load()) break;
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer has gone
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        // A read may split a line: "ab\ncd" and then "e\n" give the lines "ab" and "cde", with
        // "cd" waiting in partial_ in between.
        partial_.append(buffer, static_cast<std::size_t>(got));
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

// Returns an index, so a caller can go on from the one after it. match runs under mutex_ and must
// not call this object's locking methods.
std::optional<std::size_t> WatchedProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match, Millis timeout, std::size_t from) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (std::size_t next = from;;) {
        for (; next < lines_.size(); ++next) {
            if (match(lines_[next].text)) return next;
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The wait can time out while the reader is adding lines, so those not yet tested get
            // one last look.
            for (; next < lines_.size(); ++next) {
                if (match(lines_[next].text)) return next;
            }
            return std::nullopt;
        }
    }
}

// The pid_ test matters: kill with -1 would signal every process the caller may signal.
bool WatchedProcess::Signal(int signal) const {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

std::optional<int> WatchedProcess::WaitExit(Millis timeout) {
    if (pid_ <= 0) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The system may reuse a reaped pid, so it is forgotten here; a second WaitExit then
            // gives nullopt.
            pid_ = -1;
            return status;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kExitPollStep);
    }
}

void WatchedProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    if (!WaitExit(kKillReapLimit)) pid_ = -1;  // cannot happen to a killed child of ours
}

}  // namespace tidewell::faulttest
