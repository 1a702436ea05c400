// SPDX-License-Identifier: GPL-3.0-or-later
#include "decode/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tidewell::decode {

namespace {

// Reads a descriptor to its end in pieces of at most 64 KiB, polling before each read so that the
// caller can show its output before a read that blocks.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

bool WouldWait(int fd) {
    pollfd query{fd, POLLIN, 0};
    int ready;
    // The zero timeout makes poll return at once. End of input and errors count as ready, so the
    // read that follows meets them.
    while ((ready = ::poll(&query, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

int ReadInput(int fd, const std::function<void()>& beforeWait,
              const std::function<bool(std::span<const char>)>& take) {
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        if (WouldWait(fd)) beforeWait();
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (!take(std::span<const char>(chunk.data(), static_cast<std::size_t>(got)))) return 0;
    }
}

}  // namespace tidewell::decode
