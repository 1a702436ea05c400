// The simulator's running commentary: one line per event, each stamped with
// the local time to the millisecond and flushed at once, so that a reader on a
// pipe sees it as it happens.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tidewell::sim {

class SimLog {
  public:
    explicit SimLog(std::FILE* out = stdout) : out_(out) {}
    // "12:34:56.789  <text>"
    void Line(std::string_view text);

  private:
    std::FILE* out_;
};

// The local time of day as "hh:mm:ss.mmm".
std::string TimeOfDayText();

}  // namespace tidewell::sim
