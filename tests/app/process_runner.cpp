/*
 * Runs a child program for the tests and collects everything it writes. The constructor spawns the
 * child with stdout and stderr both sent into one pipe, and a reader thread appends what arrives
 * to a mutex-guarded string. wait() and waitForOutput() poll waitpid without blocking every 20 ms.
 * Once the child is reaped they join the reader, so output() then holds all of it. The status
 * accessors decode the saved waitpid status. The destructor kills and reaps a child that is still
 * running before joining the reader and closing the pipe.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace apptest {

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnvironment) {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of the child except as the copies placed on
    // descriptors 1 and 2. If the pipe cannot be made, no child is started.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

    // argv[0] is the program path. `storage` must outlive posix_spawn because argv points into its
    // strings.
    std::vector<std::string> storage{path};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The extra entries replace inherited ones of the same name.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // The extra entries come first, and an inherited entry is dropped when an extra has the same
    // name. For example, "LANGUAGE=" replaces an inherited LANGUAGE with an empty value.
    std::vector<std::string> envStorage(extraEnvironment);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& extra : extraEnvironment) replaced |= nameOf(extra) == nameOf(entry);
        if (!replaced) envStorage.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (auto& s : envStorage) envp.push_back(s.data());
    envp.push_back(nullptr);

    // A spawn failure leaves pid_ at -1, so wait() returns false and signal() does nothing.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
    // The reader runs even when the spawn failed; with the write end closed it then ends at once.
    reader_ = std::thread([this] { readAll(); });
}

Process::~Process() {
    // Only a child not yet reaped is killed, and it is reaped here so it does not outlive the
    // test.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
}

void Process::readAll() {
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // End of file, or any read error, ends the thread; after that the output no longer grows.
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The output is checked before reaping, so text that is already there wins even if the
        // child has exited.
        if (output().find(text) != std::string::npos) return true;
        if (!exited_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                exited_ = true;
            }
        }
        // After exit the reader is joined so all remaining output is in before the final check.
        // Without a child, the loop just runs until the deadline.
        if (exited_) {
            if (reader_.joinable()) reader_.join();
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns false when there is no child or the deadline passes. It returns true only after reaping
// and joining the reader, so output() is complete.
bool Process::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            exited_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader_.joinable()) reader_.join();
    return true;
}

void Process::signal(int signo) {
    // A reaped child is never signalled, so a process id that may have been reused is left alone.
    if (pid_ > 0 && !exited_) ::kill(pid_, signo);
}

std::string Process::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool Process::exitedNormally() const { return exited_ && WIFEXITED(status_); }
// -1 unless the child exited normally.
int Process::exitStatus() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
// 0 unless the child was ended by a signal.
int Process::termSignal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
bool Process::coreDumped() const { return exited_ && WIFSIGNALED(status_) && WCOREDUMP(status_); }

}  // namespace apptest
