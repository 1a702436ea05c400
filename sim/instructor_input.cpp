// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/instructor_input.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace tidewell::sim {

namespace {

// Counted in characters without the newline: a line of 4096 is still delivered, and the 4097th
// character makes the whole line discarded.
constexpr std::size_t kLongestLine = 4096;
// A job in the background may not read its terminal; it looks again this often.
constexpr std::chrono::milliseconds kBackgroundRetry{1000};

}  // namespace

// F_GETFD fails on a descriptor that is not open, so a program started with standard input closed
// gets -1 here and ReadSome returns empty results.
InstructorInput::InstructorInput(int fd) : fd_(fcntl(fd, F_GETFD) >= 0 ? fd : -1) {}

// poll ignores a negative descriptor, so -1 keeps a terminal that just gave EIO from waking the
// loop at once, over and over, until the retry time.
int InstructorInput::PollFd(Clock::time_point now) const {
    if (retryAt_ && now < *retryAt_) return -1;
    return fd_;
}

// Makes a single read call, so it returns after at most 4096 bytes. A line cut by the end of a
// chunk stays in pending_ and is completed by a later call.
InstructorInput::Read InstructorInput::ReadSome(Clock::time_point now) {
    Read read;
    if (fd_ < 0) return read;
    retryAt_.reset();
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return read;
        if (errno == EIO) {
            // A terminal of which this is a background job: not now.
            retryAt_ = now + kBackgroundRetry;
            return read;
        }
        read.problems.push_back(std::string("standard input: ") + std::strerror(errno));
    }
    // End of file and a lasting error both end the input; a last line without a newline is still
    // handed over. With fd_ at -1, later calls return before reading.
    if (got <= 0) {
        if (!pending_.empty() && !discarding_) read.lines.push_back(std::move(pending_));
        fd_ = -1;
        read.ended = true;
        return read;
    }
    for (const char c : std::string_view(chunk, static_cast<std::size_t>(got))) {
        if (c == '\n') {
            if (discarding_) {
                read.problems.push_back("a line longer than " + std::to_string(kLongestLine) +
                                        " characters, ignored");
            } else {
                read.lines.push_back(std::move(pending_));
            }
            // pending_ was moved from or already emptied; clear() puts it in a known state before
            // the next line.
            pending_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            pending_ += c;
            if (pending_.size() > kLongestLine) {
                pending_.clear();
                discarding_ = true;
            }
        }
    }
    return read;
}

}  // namespace tidewell::sim
