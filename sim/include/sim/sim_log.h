// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's running commentary: one line per event, each stamped with
// the local time to the millisecond and written at once, so that a reader on
// a pipe sees it as it happens.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::sim {

class SimLog {
  public:
    // On a pipe, lines are written without blocking: a reader that stops
    // reading must not freeze the simulator. Lines it misses are counted and
    // the count is shown once the pipe takes lines again.
    explicit SimLog(int fd = STDOUT_FILENO, int errorFd = STDERR_FILENO);
    // "12:34:56.789  <text>"
    void Line(std::string_view text);
    // A failure of the simulator itself, on standard error: "topside-sim: <text>".
    void Error(std::string_view text);

    // The reader of the lines has gone (a broken pipe): like any filter whose
    // reader has gone, the simulator then ends.
    bool ReaderGone() const { return readerGone_; }
    // The descriptor to watch for that when the lines go to a pipe; -1 otherwise.
    int WatchFd() const { return pipe_ ? fd_ : -1; }

  private:
    bool Write(const std::string& line);

    int fd_;
    int errorFd_;
    std::uint64_t missed_ = 0;
    bool readerGone_ = false;
    bool pipe_ = false;
};

// The local time of day as "hh:mm:ss.mmm".
std::string TimeOfDayText();

}  // namespace tidewell::sim
