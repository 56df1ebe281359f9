/*
 * Runs the application once against a simulated guide on a loopback host of its own while junk
 * floods the application's signalling socket. Once the join request tells the guide where the
 * application listens, JunkSender aims there. The run records process figures when the junk
 * starts, when the tour is reported, and once a second after that. It then sends the guide's stop
 * and times the exit. Each early return goes through fail, which stores the reason, a last sample
 * and the output, and stops the guide.
 */
#include "junk_tour.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "guide_simulator.h"
#include "platform/text/base64.h"
#include "process_runner.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace apptest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes each figure's maximum separately over atStart, atJoin and every sample, so the thread and
// memory peaks may come from different moments.
ProcessFigures JunkTourRun::peak() const {
    ProcessFigures top = atStart;
    std::vector<ProcessFigures> all = samples;
    all.push_back(atJoin);
    for (const auto& s : all) {
        top.threads = std::max(top.threads, s.threads);
        top.residentKiB = std::max(top.residentKiB, s.residentKiB);
        top.descriptors = std::max(top.descriptors, s.descriptors);
    }
    return top;
}

JunkTourRun runJunkTour(const JunkTourPlan& plan) {
    JunkTourRun run;
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create({.host = host, .port = 3000});
    if (guide->start()) {
        run.failure = "the guide could not bind " + host + ":3000";
        return run;
    }
    testsupport::TempDir home;
    const nlohmann::json props = {
        {"guideIp", host}, {"packages", "tourData,tourImage"}, {"timeoutSeconds", 120}};
    std::vector<std::string> environment{"HOME=" + home.path().string()};
#ifdef ZZ_UNDER_ASAN
    // AddressSanitizer keeps freed blocks in quarantine (256 MiB of them by default), so the
    // resident memory of its build follows what was ever allocated rather than what is held. A
    // small quarantine keeps the figure about what the application holds.
    const char* options = std::getenv("ASAN_OPTIONS");
    // Any options already in the environment are kept, with the quarantine size added after them.
    environment.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") +
                          ":quarantine_size_mb=4");
#endif
    Process app(plan.app, {"-initialProperties", props.dump()}, environment);
    auto fail = [&](const std::string& what) {
        run.failure = what;
        if (auto figures = processFigures(app.pid())) run.samples.push_back(*figures);
        run.output = app.output();
        guide->stop();
        return run;
    };

    // Each wait also ends if the application exits; the check after the wait tells that case apart
    // from success.
    if (!testsupport::waitFor([&] { return guide->visitorAddress().has_value() || app.wait(0ms); },
                              30s) ||
        !guide->visitorAddress()) {
        return fail("no join request reached the guide");
    }
    // The junk cannot start earlier, because its destination is the visitor address that the guide
    // learns from the join request.
    const auto junkHost = plan.fromGuidesHost ? host : testsupport::uniqueLoopbackHost(1);
    JunkSender junk(plan.junk, junkHost, *guide->visitorAddress(), plan.perSecond);
    if (!junk.ok()) return fail("the junk socket could not bind " + junkHost);
    const auto junkStart = Clock::now();
    // All-zero figures are stored when /proc cannot be read.
    run.atStart = processFigures(app.pid()).value_or(ProcessFigures{});

    run.joined = testsupport::waitFor([&] { return guide->channelOpen() || app.wait(0ms); }, 60s) &&
                 guide->channelOpen();
    if (!run.joined) return fail("the data channel never opened");
    const nlohmann::json tour = {{"id", "tour-9"},
                                 {"metadata", {{"title", "Harbour"}, {"description", "Quays"}}}};
    // 3000 bytes, sent base64-encoded as the tourImage part.
    const std::vector<std::uint8_t> picture(3000, 0x70);
    if (!guide->sendPart("tourData", tour.dump()) ||
        !guide->sendPart("tourImage", platform::text::base64Encode(picture))) {
        return fail("the channel closed while the tour was sent");
    }
    run.connected = app.waitForOutput("TOUR_CONNECTED", 60s);
    if (!run.connected) return fail("the tour never joined");
    run.atJoin = processFigures(app.pid()).value_or(ProcessFigures{});

    // The guide's signalling runs on this thread's main loop: keep it turning between samples.
    while (Clock::now() - junkStart < plan.length && !app.wait(0ms)) {
        // Each pass turns the main loop for one second, then adds one sample.
        testsupport::pump(1s);
        if (auto figures = processFigures(app.pid())) run.samples.push_back(*figures);
    }
    if (app.wait(0ms)) return fail("the application ended before the guide's stop");
    guide->sendStop();
    const auto stopAt = Clock::now();
    // On a timeout stopSeconds still records the wait, about 30 s.
    run.stopped = testsupport::waitFor([&] { return app.wait(0ms); }, 30s);
    run.stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    // The junk stops only after the application has ended or the wait ran out, so it also covers
    // the handling of the stop.
    junk.stop();
    run.sent = junk.sent();
    guide->stop();
    if (!run.stopped) return fail("the application did not end after the guide's stop");
    // -1 when the application did not exit normally, for example when a signal ended it.
    run.exitStatus = app.exitedNormally() ? app.exitStatus() : -1;
    run.output = app.output();
    return run;
}

}  // namespace apptest
