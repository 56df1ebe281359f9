/*
 * Serves one fixed body over HTTP on a loopback port that the kernel picks. The constructor binds
 * and starts an accepting thread, which gives each connection a thread of its own running serve.
 * The destructor raises stopping_, joins the acceptor and then every connection thread. Every wait
 * polls in steps of kPollMs, so each thread sees stopping_ within about that time. In Stall mode a
 * request is read and counted but never answered.
 */
#include "http_file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

namespace apptest {

namespace {
constexpr int kPollMs = 50;
constexpr std::size_t kMaxRequest = 16 * 1024;
}  // namespace

HttpFileServer::HttpFileServer(std::string body, Mode mode) : body_(std::move(body)), mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back the one it chose into
    // port_.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpFileServer::~HttpFileServer() {
    stopping_ = true;
    // The acceptor is joined before the lock is taken, so no connection thread can be added while
    // the list is being joined.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
}

std::string HttpFileServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void HttpFileServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

bool HttpFileServer::sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0 && !stopping_) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; a partial send moves data forward and the loop sends the rest.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    // True only when every byte went out; a stop in the middle of a send leaves size above zero.
    return size == 0;
}

void HttpFileServer::serve(int fd) {
    std::string request;
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char buffer[2048];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed or failing peer, or a request already past kMaxRequest before this read, ends
        // the connection with no answer.
        if (n <= 0 || request.size() > kMaxRequest) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (stopping_) return;
    ++requests_;
    if (mode_ == Mode::Stall) {
        while (!stopping_) ::poll(nullptr, 0, kPollMs);
        return;
    }
    // Without a Range header the whole body is sent: for a 100-byte body first is 0 and last is
    // 99.
    std::size_t first = 0, last = body_.empty() ? 0 : body_.size() - 1;
    bool ranged = false;
    std::smatch match;
    // Only the first byte range is read. An open end such as bytes=10- runs to the body's end, and
    // a stated end past the body is cut back, so on 100 bytes bytes=10-500 gives 10-99, which is
    // 90 bytes.
    static const std::regex range(R"(\r\n[Rr]ange:\s*bytes=(\d+)-(\d*))");
    if (std::regex_search(request, match, range)) {
        ranged = true;
        ++rangeRequests_;
        first = std::stoul(match[1].str());
        if (match[2].length() > 0) last = std::min(last, std::stoul(match[2].str()));
    }
    std::string head;
    if (ranged && first >= body_.size()) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
               std::to_string(body_.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(fd, head.data(), head.size());
        return;
    }
    const std::size_t length = last - first + 1;
    head = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                        std::to_string(first) + "-" + std::to_string(last) + "/" +
                        std::to_string(body_.size()) + "\r\n"
                  : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: audio/x-wav\r\nAccept-Ranges: bytes\r\nContent-Length: " +
            std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size())) return;
    // A HEAD request gets the same headers, Content-Length included, but no body.
    if (request.rfind("HEAD ", 0) == 0) return;
    sendAll(fd, body_.data() + first, length);
}

}  // namespace apptest
