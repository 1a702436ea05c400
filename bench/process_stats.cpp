// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tidewell::bench {

namespace {

// The value of a "Name:   value" line of a status file.
std::optional<std::uint64_t> StatusField(const std::string& path, const std::string& name) {
    std::ifstream status(path);
    for (std::string line; std::getline(status, line);) {
        // The comparison takes in the colon, so a longer field name that starts the same way does
        // not match. strtoull skips the blanks before the number and stops at a unit such as kB.
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return std::nullopt;
}

std::string ThreadName(const std::string& threadDir) {
    std::ifstream comm(threadDir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool QtThreadName(const std::string& name) {
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    return name == "Thread (pooled)" || name.rfind('Q', 0) == 0;
}

}  // namespace

// The counters are running totals, so the figure for an interval is the difference of two
// snapshots.
std::optional<ProcessSnapshot> Snapshot(pid_t pid) {
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (dir == nullptr) return std::nullopt;
    ProcessSnapshot snapshot;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string thread = taskDir + "/" + entry->d_name;
        // schedstat: time on a CPU (ns), time waiting to run (ns), timeslices.
        std::ifstream schedstat(thread + "/schedstat");
        std::uint64_t onCpu = 0;
        if (!(schedstat >> onCpu)) continue;  // the thread has just ended
        snapshot.cpuNs += onCpu;
        const auto sleeps = StatusField(thread + "/status", "voluntary_ctxt_switches");
        const pid_t id = std::atoi(entry->d_name);
        // The status file is a second read, so a thread that ends in between adds its CPU time but
        // gets no entry here.
        if (sleeps) snapshot.sleepsByThread[id] = *sleeps;
        // The main thread's id equals the pid, which keeps it out of the set.
        if (id != pid && !QtThreadName(ThreadName(thread))) snapshot.ownThreads.insert(id);
    }
    ::closedir(dir);
    return snapshot;
}

std::optional<std::uint64_t> PeakRssKb(pid_t pid) {
    return StatusField("/proc/" + std::to_string(pid) + "/status", "VmHWM");
}

}  // namespace tidewell::bench
