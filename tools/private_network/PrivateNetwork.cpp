/*
 * Puts the calling process into a network namespace of its own: when not root, a user namespace
 * comes first so that unsharing the network is permitted, and then loopback, which starts down in
 * a fresh network namespace, is raised.
 */
#include "PrivateNetwork.h"

#include <cstdio>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // Reads the current flags first so that setting IFF_UP keeps every other flag as it was.
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

} // namespace

bool gainNamespaceRights()
{
    if (::geteuid() == 0)
        return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // The kernel takes a group map from an unprivileged process only once setgroups is denied.
    return ::unshare(CLONE_NEWUSER) == 0 &&
           writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

bool enterPrivateNetwork()
{
    // Short-circuits, so each step runs only after the previous one succeeded.
    return gainNamespaceRights() && ::unshare(CLONE_NEWNET) == 0 && bringLoopbackUp();
}
