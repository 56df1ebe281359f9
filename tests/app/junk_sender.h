#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/udp_socket/socket_address.h"

namespace apptest {

enum class Junk {
    // One gzip of a few hundred bytes that expands to about 240 KB of JSON nested 120,000 deep.
    DepthBomb,
    // Random bytes, cut gzip, gzip of non-JSON, JSON of the wrong shape, gzip bombs of blanks,
    // depth bombs, and well-formed messages of every type with garbage inside.
    Mixed,
    // "offer" messages whose SDP no connection can take: empty, not SDP, SDP without media.
    WrongOffers,
};

// The datagram kinds one after another (Mixed and WrongOffers cycle through theirs).
std::string junkDatagram(Junk kind, std::uint64_t n);

// Sends junk datagrams of one kind from its own socket on `fromHost` (any port) to `to`, at
// `perSecond`, on a thread of its own, until stopped or destroyed.
class JunkSender {
public:
    JunkSender(Junk kind, const std::string& fromHost, const platform::SocketAddress& to,
               double perSecond);
    ~JunkSender();
    JunkSender(const JunkSender&) = delete;
    JunkSender& operator=(const JunkSender&) = delete;

    // False when the socket could not be bound on fromHost.
    bool ok() const { return fd_ >= 0; }
    void stop();
    std::uint64_t sent() const { return sent_; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// What a process holds now: threads and resident memory from /proc/<pid>/status, and its open
// descriptors.
struct ProcessFigures {
    long threads = 0;
    long residentKiB = 0;
    long descriptors = 0;
};
std::optional<ProcessFigures> processFigures(pid_t pid);

}  // namespace apptest
