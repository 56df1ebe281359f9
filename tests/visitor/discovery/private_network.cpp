/*
 * Gives the test process network and mount namespaces of its own. Mounts are made private, a tmpfs
 * hides the host's /run, the daemons' runtime directories are created and loopback is brought up.
 * Each step returns an error text at its first failure.
 */
#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace discoverytest {
namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string failure(const std::string& step) {
    return step + ": " + std::strerror(errno);
}

std::string bringLoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    // The flags are read first and only IFF_UP is added, so the interface's other flags are kept.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        error = failure("SIOCGIFFLAGS lo");
    } else {
        request.ifr_flags |= IFF_UP;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) < 0) error = failure("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    return error;
}

}  // namespace

std::string enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) < 0)
        return failure("unshare(CLONE_NEWNET | CLONE_NEWNS) (the mDNS tests need root)");
    // Keep our mounts from propagating back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return failure("making / private");
    // An empty /run keeps the host's bus socket and PID files out of sight of the test daemons.
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") < 0)
        return failure("mounting a tmpfs on /run");
    for (const char* dir : {"/run/dbus", "/run/avahi-daemon"}) {
        // EEXIST is tolerated, so an existing directory is not an error.
        if (::mkdir(dir, 0755) < 0 && errno != EEXIST) return failure(std::string("mkdir ") + dir);
    }
    return bringLoopbackUp();
}

}  // namespace discoverytest
