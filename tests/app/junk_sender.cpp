/*
 * Builds junk datagrams and sends them. junkDatagram maps a kind and a running number n to one
 * datagram, mostly gzip-compressed, and a given n yields the same bytes from run to run.
 * JunkSender's thread calls it for n = 0, 1, 2 and on at the asked rate from a socket bound on
 * fromHost. processFigures reads a process's thread count, resident memory and open descriptors
 * from /proc.
 */
#include "junk_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/gzip/gzip.h"

namespace apptest {
namespace {

// When compression fails the text is sent uncompressed.
std::string gz(const std::string& text) { return platform::gzip::compress(text).value_or(text); }

// For depth 3 and type stop this gives {"type":"stop","x":[[[]]]}.
std::string nested(std::size_t depth, const std::string& type) {
    return R"({"type":")" + type + R"(","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
}

}  // namespace

std::string junkDatagram(Junk kind, std::uint64_t n) {
    static const std::string depthBomb = gz(nested(120000, "stop"));
    static const std::string blanksBomb = gz(std::string(8 << 20, ' '));
    static const std::string deepStart = gz(nested(300, "start"));
    if (kind == Junk::DepthBomb) return depthBomb;
    if (kind == Junk::WrongOffers) {
        static const std::string offers[] = {
            gz(R"({"type":"offer","message":""})"),
            gz(R"({"type":"offer"})"),
            gz(R"({"type":"offer","message":"hello"})"),
            gz(R"({"type":"offer","message":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"})"),
            gz(R"({"type":"offer","message":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n"})"),
        };
        // Each n takes the next of the five offers in turn, so n = 7 gives the third.
        return offers[n % std::size(offers)];
    }
    // Seeded from n alone, so the random bytes and cut lengths for a given n repeat from run to
    // run.
    std::mt19937 rng(static_cast<unsigned>(n * 2654435761u));
    auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(rng());
        return bytes;
    };
    static const std::string shapes[] = {
        gz(R"([1,2,3])"),
        gz(R"({"type":42})"),
        gz(R"({"type":"STOP"})"),
        gz(R"({"type":"candidate","sdp":17,"lineIndex":"zero","id":null})"),
        gz(R"({"type":"candidate","sdp":"candidate:1 1 UDP 1 127.0.0.1 9 typ host","lineIndex":0,"id":"0"})"),
        gz(R"({"type":"answer","message":"v=0"})"),
        gz(R"({"type":"offer","message":""})"),
        gz(R"({"type":"init"})"),
        gz(R"({"type":"start"})"),
        gz(R"({"type":"stop"})"),
    };
    // Mixed cycles over n % 8: 0 random bytes, 1 a shape cut short, 2 gzip of random bytes, 3 a
    // whole shape or, when n % 64 is 3, the blanks bomb, 4 the depth bomb, 5 the 300-deep start,
    // and 6 and 7 whole shapes. So n = 3 sends the blanks bomb and n = 11 sends shapes[1].
    switch (n % 8) {
        case 0:
            return randomBytes(1 + rng() % 1400);
        case 1: {
            const std::string& whole = shapes[n % std::size(shapes)];
            // The cut keeps anything from no bytes up to all but the last byte of the gzip, so a
            // datagram here can be empty.
            return whole.substr(0, rng() % whole.size());
        }
        case 2:
            return gz(randomBytes(1 + rng() % 600));
        case 3:
            return n % 64 == 3 ? blanksBomb : shapes[(n / 8) % std::size(shapes)];
        case 4:
            return depthBomb;
        case 5:
            return deepStart;
        default:
            return shapes[(n / 8) % std::size(shapes)];
    }
}

JunkSender::JunkSender(Junk kind, const std::string& fromHost, const platform::SocketAddress& to,
                       double perSecond) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 in local lets the kernel pick the port; on any failure fd_ is -1, ok() is false and
    // no thread is started.
    if (fd_ < 0 || ::inet_pton(AF_INET, fromHost.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    const int fd = fd_;
    thread_ = std::thread([this, fd, kind, to, perSecond] {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        std::uint64_t n = 0;
        while (!stop_) {
            // Whole batches each millisecond, so that high rates are kept without a busy loop.
            const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            // Sends every datagram due by now: at 300 per second and 0.5 s in, due is 150 and n
            // runs up to 149.
            const auto due = static_cast<std::uint64_t>(elapsed * perSecond);
            for (; n < due && !stop_; ++n) {
                const auto datagram = junkDatagram(kind, n);
                // MSG_DONTWAIT keeps a full send buffer from blocking the loop; a datagram that
                // fails is dropped, not retried, and is not counted in sent_.
                if (::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(to.data()),
                             static_cast<socklen_t>(to.size())) >= 0)
                    ++sent_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

JunkSender::~JunkSender() {
    // The thread is joined before the socket is closed, so it never sends on a closed descriptor.
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void JunkSender::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::optional<ProcessFigures> processFigures(pid_t pid) {
    const std::string root = "/proc/" + std::to_string(pid);
    std::ifstream status(root + "/status");
    if (!status) return std::nullopt;
    ProcessFigures figures;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        // Only the first word after each key is read, so VmRSS keeps its kB number and drops the
        // unit.
        if (key == "Threads:") words >> figures.threads;
        if (key == "VmRSS:") words >> figures.residentKiB;
    }
    std::error_code ec;
    // A directory that cannot be read ends the count where it stands; only an unreadable status
    // file gives nullopt.
    for (auto it = std::filesystem::directory_iterator(root + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++figures.descriptors;
    return figures;
}

}  // namespace apptest
