// What the kernel keeps of a running process: its time on a CPU, its peak
// resident memory and how often each of its threads went to sleep.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

namespace tidewell::bench {

struct ProcessSnapshot {
    // Nanoseconds on a CPU, all threads alive at the moment of reading.
    std::uint64_t cpuNs = 0;
    // Voluntary context switches (the thread went to sleep) per thread id;
    // each one is a wake-up that follows.
    std::map<pid_t, std::uint64_t> sleepsByThread;
    pid_t mainThread = 0;
};

std::optional<ProcessSnapshot> Snapshot(pid_t pid);
// VmHWM in kB.
std::optional<std::uint64_t> PeakRssKb(pid_t pid);

}  // namespace tidewell::bench
