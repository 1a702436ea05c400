#include "sim/sim_log.h"

#include <time.h>

namespace tidewell::sim {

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

void SimLog::Line(std::string_view text) {
    // A reader that has gone away must not stop the simulator: write errors are ignored.
    const std::string line = TimeOfDayText() + "  " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace tidewell::sim
