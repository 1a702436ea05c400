// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel keeps of a running process: its time on a CPU, its peak
// resident memory and how often each of its threads went to sleep.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace tidewell::bench {

struct ProcessSnapshot {
    // Nanoseconds on a CPU, all threads alive at the moment of reading.
    std::uint64_t cpuNs = 0;
    // Voluntary context switches (the thread went to sleep) per thread id;
    // each one is a wake-up that follows.
    std::map<pid_t, std::uint64_t> sleepsByThread;
    // The threads the program started itself, main thread aside: Qt names
    // each of its own ("Thread (pooled)", "QDBusConnection", ...), and a
    // std::thread keeps the process's name unless the program gives it one.
    std::set<pid_t> ownThreads;
};

std::optional<ProcessSnapshot> Snapshot(pid_t pid);
// VmHWM in kB.
std::optional<std::uint64_t> PeakRssKb(pid_t pid);

}  // namespace tidewell::bench
