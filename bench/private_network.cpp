#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

}  // namespace

Network EnterPrivateNetwork(std::string& reason) {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one directly: a user namespace of our own
        // first, in which we hold it, mapped to our own user and group.
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            reason = std::string("unshare: ") + std::strerror(errno);
            return Network::Shared;
        }
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !WriteFile("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
            reason = "cannot map the user into the new user namespace";
            return Network::Broken;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    if (up) return Network::Private;
    reason = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    return Network::Broken;
}

}  // namespace tidewell::bench
