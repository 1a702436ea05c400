// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tidewell::bench {

namespace {

bool WriteFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Every step, in the calling process; false with the reason at the first that fails.
bool MakeNamespace(std::string& reason) {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one directly: a user namespace of our own
        // first, in which we hold it, mapped to our own user and group.
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            reason = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !WriteFile("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
            reason = "cannot map the user into the new user namespace";
            return false;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) reason = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    return up;
}

}  // namespace

Network EnterPrivateNetwork(std::string& reason) {
    // A namespace entered cannot be left, so a child tries every step first;
    // only when it got through does this process take the same steps.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        reason = std::string("pipe: ") + std::strerror(errno);
        return Network::Shared;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::string why;
        const bool made = MakeNamespace(why);
        if (!made) (void)!::write(pipeEnds[1], why.data(), why.size());
        ::_exit(made ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    char why[200] = {};
    (void)!::read(pipeEnds[0], why, sizeof why - 1);
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        reason = child < 0 ? std::string("fork: ") + std::strerror(errno) : std::string(why);
        return Network::Shared;
    }
    return MakeNamespace(reason) ? Network::Private : Network::Broken;
}

}  // namespace tidewell::bench
