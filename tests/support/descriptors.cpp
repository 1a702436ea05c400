// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tidewell::test {

namespace {

// Free numbers left above the highest in use, so that filling them is quick.
constexpr rlim_t kSlack = 16;
// Bounds the filling loop; far above any limit this class sets.
constexpr int kMostFillers = 8192;

// Calls `each` with every descriptor number listed in `directory`.
template <typename Each>
bool ForEachDescriptor(const std::string& directory, Each each) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return false;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') each(std::atoi(entry->d_name));
    }
    ::closedir(listing);
    return true;
}

}  // namespace

std::optional<int> OpenDescriptors(pid_t pid) {
    int count = 0;
    if (!ForEachDescriptor("/proc/" + std::to_string(pid) + "/fd", [&](int) { ++count; })) {
        return std::nullopt;
    }
    return count;
}

int OpenDescriptors() {
    // The listing's own descriptor is among the entries.
    return OpenDescriptors(::getpid()).value_or(0) - 1;
}

DescriptorExhaustion::DescriptorExhaustion() {
    int highest = STDERR_FILENO;
    ForEachDescriptor("/proc/self/fd", [&](int fd) { highest = std::max(highest, fd); });
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + kSlack;
    if (lowered.rlim_cur < saved_.rlim_cur) {
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        filling_ = lowered_;
    } else {
        filling_ = true;  // the limit is that low already
    }
    exhausted_ = TopUp();
}

DescriptorExhaustion::~DescriptorExhaustion() {
    Release();
}

bool DescriptorExhaustion::TopUp() {
    for (int i = 0; filling_ && i < kMostFillers; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno == EMFILE;
        fillers_.push_back(fd);
    }
    return false;
}

void DescriptorExhaustion::Release() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
    filling_ = false;
}

}  // namespace tidewell::test
