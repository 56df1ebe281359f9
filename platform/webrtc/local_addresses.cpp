/*
 * Asks getifaddrs for the interface list and stops at the first entry that passes; a failed query
 * counts as no such interface.
 */
#include "platform/webrtc/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform::webrtc::detail {

bool hasNonLoopbackInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        // Entries with no address, that are down, or that are loopback are skipped; other address
        // families do not count either.
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        const int family = it->ifa_addr->sa_family;
        found = family == AF_INET || family == AF_INET6;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace platform::webrtc::detail
