// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptor bookkeeping for tests: how many a process holds, and a process
// that has none left to open.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <vector>

namespace tidewell::test {

// Entries of /proc/<pid>/fd; nothing when the process cannot be looked at.
std::optional<int> OpenDescriptors(pid_t pid);
// The same for this process, without the descriptor the count itself uses.
int OpenDescriptors();

// Lowers this process's descriptor limit a little above the highest number in
// use and fills every free number below it, so that opening a socket fails with
// EMFILE until Release (or the destructor) gives the numbers and the limit back.
class DescriptorExhaustion {
  public:
    DescriptorExhaustion();
    ~DescriptorExhaustion();
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    // True when the construction left no number free.
    bool Exhausted() const { return exhausted_; }
    // Takes the numbers that came free since (a closed connection's, say);
    // true when none is left.
    bool TopUp();
    void Release();

  private:
    rlimit saved_{};
    bool lowered_ = false;  // saved_ is to be restored
    bool filling_ = false;
    bool exhausted_ = false;
    std::vector<int> fillers_;
};

}  // namespace tidewell::test
