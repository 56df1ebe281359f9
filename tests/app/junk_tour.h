#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "junk_sender.h"

namespace apptest {

// One tour of the shipped application with a simulated guide while junk arrives at the
// application's signalling socket: the junk starts with the application's first join request and
// goes on through the join, the tour and the guide's "stop".
struct JunkTourPlan {
    std::string app;                  // the application executable
    Junk junk = Junk::Mixed;
    double perSecond = 300;
    std::chrono::seconds length{30};  // from the first junk datagram to the guide's "stop"
    bool fromGuidesHost = false;      // else from another loopback address
};

struct JunkTourRun {
    bool joined = false;     // the guide's data channel opened
    bool connected = false;  // the application reported the tour
    bool stopped = false;    // the application ended after the guide's "stop"
    double stopSeconds = 0;  // from the "stop" to the application's end
    int exitStatus = -1;
    std::uint64_t sent = 0;
    ProcessFigures atStart;               // when the junk began (the first join request)
    ProcessFigures atJoin;                // when the tour was reported
    std::vector<ProcessFigures> samples;  // once a second from then to the "stop"
    std::string output;
    std::string failure;  // what went wrong, empty when all went well

    ProcessFigures peak() const;
};

JunkTourRun runJunkTour(const JunkTourPlan& plan);

}  // namespace apptest
