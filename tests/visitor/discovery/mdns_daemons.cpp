/*
 * Starts a system D-Bus daemon and an Avahi daemon as child processes, with a config file and log
 * files kept in the object's temporary directory. Each start polls the daemon (a socket connect
 * for the bus, an Avahi client for Avahi) until it serves, exits or times out; on failure the
 * daemon's log goes into the error text. Every spawned PID is recorded in a fixed table of atomics
 * and sent to a forked watchdog through a pipe. Signal handlers, atexit and the watchdog use these
 * records to kill daemons that would otherwise outlive the test process.
 */
#include "mdns_daemons.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace discoverytest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";

constexpr const char* kAvahiConfig = R"([server]
host-name=zz-discovery-test
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=yes
ratelimit-interval-usec=0

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no

[rlimits]
)";

// Fixed system directories are searched first, then each PATH entry; returns the first executable
// match, or an empty string when none exists.
std::string findBinary(const char* name) {
    std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream stream(path);
        for (std::string dir; std::getline(stream, dir, ':');) dirs.push_back(dir);
    }
    for (const auto& dir : dirs) {
        auto candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// --- safety net: daemons must not outlive the test process -----------------------------------

constexpr std::size_t kMaxPids = 8;
// Zero marks a free slot. Signal handlers read this table, so slots are atomics and are never
// resized.
std::array<std::atomic<pid_t>, kMaxPids> liveDaemons{};
// Write end of the watchdog pipe; -1 until the watchdog has been started, which makes tellWatchdog
// a no-op.
int watchdogPipe = -1;

// Positive messages add a PID and negative ones remove it; e.g. track(1234) sends 1234 and
// untrack(1234) sends -1234.
void tellWatchdog(std::int32_t message) {
    if (watchdogPipe < 0) return;
    [[maybe_unused]] auto written = ::write(watchdogPipe, &message, sizeof(message));
}

// Async-signal-safe: used from signal handlers and atexit.
void killLiveDaemons() {
    for (auto& slot : liveDaemons) {
        // exchange(0) claims each PID once, so the signal handler and atexit never both kill the
        // same entry.
        pid_t pid = slot.exchange(0);
        if (pid > 0) ::kill(pid, SIGKILL);
    }
}

// After the daemons are killed, the default action is restored and the signal raised again, so the
// process still ends with the original signal.
void onFatalSignal(int signal) {
    killLiveDaemons();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A child that outlives a crash or SIGKILL of the test process: it learns the daemons' PIDs
// through a pipe and stops whatever is left once the pipe's write end closes with our process.
void startWatchdog() {
    int fds[2];
    // O_CLOEXEC keeps the spawned daemons from inheriting the write end; otherwise the pipe would
    // stay open while they live and the watchdog would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) < 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        pid_t pids[kMaxPids] = {};
        std::int32_t message;
        // The loop ends when read returns short, i.e. at end of file once every write end has
        // closed with the test process.
        while (::read(fds[0], &message, sizeof(message)) == sizeof(message)) {
            for (auto& slot : pids) {
                if (message > 0 && slot == 0) {
                    slot = message;
                    break;
                }
                if (message < 0 && slot == -message) {
                    slot = 0;
                    break;
                }
            }
        }
        for (pid_t p : pids)
            if (p > 0) ::kill(p, SIGTERM);
        // 20 rounds of 100 ms; kill(p, 0) only tests whether the PID still exists.
        for (int round = 0; round < 20; ++round) {  // up to 2 s for a clean exit
            bool alive = false;
            for (pid_t p : pids) alive = alive || (p > 0 && ::kill(p, 0) == 0);
            if (!alive) ::_exit(0);
            const timespec pause{0, 100'000'000};
            ::nanosleep(&pause, nullptr);
        }
        for (pid_t p : pids)
            if (p > 0) ::kill(p, SIGKILL);
        ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    watchdogPipe = fds[1];
    std::atexit(killLiveDaemons);
    for (int signal : {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::signal(signal, onFatalSignal);
}

// The watchdog is forked lazily, on the first spawn, so a process that never starts a daemon never
// gets one.
void track(pid_t pid) {
    static bool watching = false;
    if (!watching) {
        watching = true;
        startWatchdog();
    }
    for (auto& slot : liveDaemons) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) break;
    }
    tellWatchdog(pid);
}

void untrack(pid_t pid) {
    for (auto& slot : liveDaemons) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) break;
    }
    tellWatchdog(-pid);
}

// ----------------------------------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null; stdout truncates the log file and stderr is duplicated onto it, so
    // both streams end up in a single log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is used as the path, so args must start with the absolute path from findBinary.
    // Returns -1 when posix_spawn fails, and only a spawned PID gets tracked.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) track(pid);
    return pid;
}

bool exited(pid_t pid) {
    int status;
    // Reaps the child when it has exited, so its PID must not be waited on again afterwards.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM first, polled every 10 ms for up to 5 s, then SIGKILL and a blocking wait. The PID is
// reset to -1, so a second call returns at once.
void stopProcess(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    untrack(pid);
    pid = -1;
}

bool busAnswers() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialized and at most size-1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, kBusSocket, sizeof(address.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// True once a client of the daemon sees it running (host name registered).
bool avahiRunning() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) return false;
    AvahiClientState state = AVAHI_CLIENT_CONNECTING;
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL, creating the client fails while the daemon is unreachable, and
    // this returns false so the caller tries again.
    AvahiClient* client = avahi_client_new(
        avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0),
        [](AvahiClient*, AvahiClientState s, void* userdata) {
            *static_cast<AvahiClientState*>(userdata) = s;
        },
        &state, &error);
    bool running = false;
    if (client) {
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (state != AVAHI_CLIENT_S_RUNNING && state != AVAHI_CLIENT_FAILURE &&
               Clock::now() < deadline)
            avahi_simple_poll_iterate(poll, 50);
        running = state == AVAHI_CLIENT_S_RUNNING;
        avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return running;
}

}  // namespace

std::string MdnsDaemons::missingBinaries() {
    std::string missing;
    for (const char* name : {"dbus-daemon", "avahi-daemon"}) {
        // For example, with both missing the result is "dbus-daemon, avahi-daemon".
        if (findBinary(name).empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    return missing;
}

MdnsDaemons::MdnsDaemons() {
    std::ofstream(dir_.path() / "avahi-daemon.conf") << kAvahiConfig;
}

MdnsDaemons::~MdnsDaemons() {
    stopAll();
}

std::string MdnsDaemons::log(const std::string& name) const {
    std::ifstream in(dir_.path() / (name + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MdnsDaemons::startBus() {
    // A bus this object already started counts as success.
    if (busPid_ > 0) return {};
    // Our /run is private (enterPrivateNetwork), so a bus already here would be a stale one of
    // ours.
    if (busAnswers()) return std::string("a system bus already answers at ") + kBusSocket;
    ::unlink(kBusSocket);
    busPid_ = spawn({findBinary("dbus-daemon"), "--system", "--nofork", "--nopidfile"},
                    (dir_.path() / "dbus-daemon.log").string());
    if (busPid_ <= 0) return "dbus-daemon could not be spawned";
    // Polled every 10 ms for up to kStartTimeout. On timeout busPid_ stays set and tracked, so
    // stopAll still stops it.
    auto deadline = Clock::now() + kStartTimeout;
    while (!busAnswers()) {
        if (exited(busPid_)) {
            untrack(busPid_);
            busPid_ = -1;
            return "dbus-daemon exited: " + log("dbus-daemon");
        }
        if (Clock::now() > deadline) return "dbus-daemon did not listen: " + log("dbus-daemon");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::string MdnsDaemons::startAvahi() {
    if (avahiPid_ > 0) return {};
    ::unlink("/run/avahi-daemon/pid");
    avahiPid_ = spawn({findBinary("avahi-daemon"), "--no-drop-root", "--no-chroot", "-f",
                       (dir_.path() / "avahi-daemon.conf").string()},
                      (dir_.path() / "avahi-daemon.log").string());
    if (avahiPid_ <= 0) return "avahi-daemon could not be spawned";
    auto deadline = Clock::now() + kStartTimeout;
    while (!avahiRunning()) {
        if (exited(avahiPid_)) {
            untrack(avahiPid_);
            avahiPid_ = -1;
            return "avahi-daemon exited: " + log("avahi-daemon");
        }
        if (Clock::now() > deadline) return "avahi-daemon did not start: " + log("avahi-daemon");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Avahi ignores an interface it cannot use for multicast; without lo nothing would be found.
    if (log("avahi-daemon").find("New relevant interface lo.IPv4") == std::string::npos)
        return "avahi-daemon does not use lo: " + log("avahi-daemon");
    return {};
}

void MdnsDaemons::stopAvahi() {
    stopProcess(avahiPid_);
}

void MdnsDaemons::stopAll() {
    // Avahi is stopped first, while the bus it is connected to (enable-dbus) still runs.
    stopProcess(avahiPid_);
    stopProcess(busPid_);
}

}  // namespace discoverytest
