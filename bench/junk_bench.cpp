// Junk at the application's signalling socket during a whole tour of the shipped application:
// the depth-bomb datagram at 300/s and a mixed junk flood at 5,000/s from another host, and wrong
// offers at 5,000/s from the guide's own host on another port. Each run is set against a quiet
// tour in the same run (no junk): whether the tour joins and the guide's "stop" ends it, how long
// that stop takes, and the application's threads, resident memory and descriptors
// when the junk begins against their peak until the stop.
//
// junk_bench [seconds of junk per run, default 30] [runs, default 2] [application]
//            [only the scenarios whose name holds this text]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "junk_tour.h"

namespace {

struct Scenario {
    const char* name;
    apptest::Junk junk;
    double perSecond;
    bool fromGuidesHost;
};

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::string app = argc > 3 && *argv[3] ? argv[3] : ZEVOZID_PATH;
    const std::string only = argc > 4 ? argv[4] : "";
    const Scenario scenarios[] = {
        {"quiet tour (baseline)", apptest::Junk::Mixed, 0, false},
        {"depth bomb 300/s, other host", apptest::Junk::DepthBomb, 300, false},
        {"mixed junk 5000/s, other host", apptest::Junk::Mixed, 5000, false},
        {"wrong offers 5000/s, guide's host", apptest::Junk::WrongOffers, 5000, true},
    };
    std::printf("junk_bench: %ld s of junk per run, %d runs, %s\n", seconds, runs, app.c_str());
    for (const auto& scenario : scenarios) {
        if (std::string(scenario.name).find(only) == std::string::npos) continue;
        for (int run = 0; run < runs; ++run) {
            apptest::JunkTourPlan plan{app, scenario.junk, scenario.perSecond,
                                       std::chrono::seconds(seconds), scenario.fromGuidesHost};
            const auto result = apptest::runJunkTour(plan);
            const auto peak = result.peak();
            const auto last = result.samples.empty() ? result.atStart : result.samples.back();
            std::printf(
                "%-36s run %d: joined %s, tour %s, stopped %s in %.2f s (status %d), sent %llu; "
                "threads %ld -> peak %ld (last %ld), RSS %ld -> peak %ld MiB (last %ld), "
                "fds %ld -> peak %ld%s%s\n",
                scenario.name, run + 1, result.joined ? "yes" : "no",
                result.connected ? "yes" : "no", result.stopped ? "yes" : "NO", result.stopSeconds,
                result.exitStatus, static_cast<unsigned long long>(result.sent),
                result.atStart.threads, peak.threads, last.threads, result.atStart.residentKiB / 1024,
                peak.residentKiB / 1024, last.residentKiB / 1024, result.atStart.descriptors,
                peak.descriptors, result.failure.empty() ? "" : "; ",
                result.failure.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
