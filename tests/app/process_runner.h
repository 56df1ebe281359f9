#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

// Runs a program with its standard output and error collected together; the child is killed if
// it is still running when the object goes.
class Process {
public:
    // extraEnvironment: "NAME=value" entries that replace the inherited ones.
    Process(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnvironment = {});
    ~Process();

    // Waits until the output holds `text`; false on timeout or when the process ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the end; false on timeout.
    bool wait(std::chrono::milliseconds timeout);
    void signal(int signo);

    std::string output() const;
    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }
    bool exitedNormally() const;
    int exitStatus() const;
    bool coreDumped() const;
    // The signal that ended the process, or 0.
    int termSignal() const;

private:
    void readAll();
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
};

}  // namespace apptest
