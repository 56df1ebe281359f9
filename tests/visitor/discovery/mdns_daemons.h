#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_support.h"

namespace discoverytest {

// The system bus (`dbus-daemon --system`) and an Avahi daemon restricted to the loopback
// interface, for a process that has entered its private network (enterPrivateNetwork()). Stopped
// by PID when the object goes; if the test process dies first, a watchdog process stops them.
class MdnsDaemons {
  public:
    // Names the daemon binaries that are not installed; empty when both are.
    static std::string missingBinaries();

    MdnsDaemons();
    ~MdnsDaemons();
    MdnsDaemons(const MdnsDaemons&) = delete;
    MdnsDaemons& operator=(const MdnsDaemons&) = delete;

    // Each returns an error text (with the daemon's output), empty once the daemon serves.
    std::string startBus();
    std::string startAvahi();
    std::string start() {
        auto error = startBus();
        return error.empty() ? startAvahi() : error;
    }

    void stopAvahi();
    void stopAll();

  private:
    std::string log(const std::string& name) const;

    testsupport::TempDir dir_;
    pid_t busPid_ = -1;
    pid_t avahiPid_ = -1;
};

}  // namespace discoverytest
