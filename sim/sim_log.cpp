// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/sim_log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>

namespace tidewell::sim {

namespace {

// How long a line that is already half written may wait for the rest to fit.
constexpr int kFinishLineMs = 100;

}  // namespace

std::string TimeOfDayText() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_nsec / 1000000) % 1000);
    return text;
}

SimLog::SimLog(int fd, int errorFd) : fd_(fd), errorFd_(errorFd) {
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode)) {
        pipe_ = true;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
}

bool SimLog::Write(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = write(fd_, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) readerGone_ = true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && written > 0) {
            // Finish a started line rather than leave half of it in the pipe.
            pollfd entry{fd_, POLLOUT, 0};
            if (poll(&entry, 1, kFinishLineMs) > 0) continue;
        }
        return written > 0;  // a line cut short still counts as shown
    }
    return true;
}

void SimLog::Error(std::string_view text) {
    const std::string line = "topside-sim: " + std::string(text) + "\n";
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = write(errorFd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to say it
        written += static_cast<std::size_t>(n);
    }
}

void SimLog::Line(std::string_view text) {
    if (readerGone_) return;
    const std::string stamp = TimeOfDayText();
    if (missed_ > 0) {
        if (!Write(stamp + "  (" + std::to_string(missed_) +
                   " lines not shown: the output was not being read)\n")) {
            ++missed_;
            return;
        }
        missed_ = 0;
    }
    if (!Write(stamp + "  " + std::string(text) + "\n")) ++missed_;
}

}  // namespace tidewell::sim
