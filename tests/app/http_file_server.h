#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

// A small HTTP server on 127.0.0.1 (a port of its own) that serves one body under every path,
// with byte ranges, or that reads each request and never answers.
class HttpFileServer {
public:
    enum class Mode { Serve, Stall };
    HttpFileServer(std::string body, Mode mode = Mode::Serve);
    ~HttpFileServer();

    std::string url(const std::string& name) const;
    int requests() const { return requests_; }
    int rangeRequests() const { return rangeRequests_; }

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);

    const std::string body_;
    const Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> rangeRequests_{0};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace apptest
