// private_network.cpp: unshare(2), the user namespace's id maps, and loopback brought up by ioctl.
#include "tests/menubar/private_network.h"

#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trovefold::menubar::testing {

namespace {

bool entered = false;

bool writeFile(char const* path, std::string const& text)
{
    int const fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Without a root account the network namespace needs a user namespace around it; mapping the caller onto
// itself keeps every file it creates owned as before.
bool enterUserAndNetworkNamespace()
{
    uid_t const uid = ::getuid();
    gid_t const gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // The kernel refuses a gid map from an unprivileged writer until setgroups is switched off.
    return writeFile("/proc/self/setgroups", "deny")
        && writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
        && writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// A new network namespace has its loopback device down: nothing could listen on 127.0.0.1.
bool bringLoopbackUp()
{
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

} // namespace

bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0 && !enterUserAndNetworkNamespace())
        return false;
    entered = bringLoopbackUp();
    return entered;
}

bool hasPrivateNetwork() { return entered; }

} // namespace trovefold::menubar::testing
