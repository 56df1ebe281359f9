// The visitor library against the bare WebRTC stack, measured in the same run: join latency, the
// transfer rate of a picture part (4 MiB and 32 MiB pictures), the memory the library holds above
// idle while it receives one, the visitor's CPU at rest, and what it holds at its peak (heap and
// resident) for a 32 MiB tour picture that is read back with activeTour, as the example bundle
// does. The bare side is two adapter peers that only connect, open the channel and pass the same
// chunk messages. On both sides the messages are built before the timed window and completion is
// the moment a callback reports it.
// Medians of kRounds rounds; a table on standard output, then one JSON line.
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Visitor/available_tour.h"
#include "Visitor/connection_config.h"
#include "Visitor/rero_zurez_visitor.h"
#include "facade/facade_state.h"
#include "guide_simulator.h"
#include "peer_pair.h"
#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "platform/text/base64.h"
#include "signalling/communicator.h"
#include "support/test_support.h"
#include "tools/guide/chunk_message.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace rtc = platform::webrtc;

namespace {

constexpr int kRounds = 9;
// Small messages in the flood figure: chunks of parts that never complete, then one slide.
constexpr std::size_t kFloodMessages = 20000;
const std::string kTourData = R"({"id":"bench","name":"Bench"})";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Set by "transfer": no flood at all.
bool gNoFlood = false;

std::vector<std::string> floodMessages() {
    std::vector<std::string> messages;
    if (gNoFlood) return messages;
    for (std::size_t n = 0; n < kFloodMessages; ++n)
        messages.push_back(R"({"name":"junk)" + std::to_string(n) +
                           R"(","index":0,"total":2,"chunk":"xxxxxxxxxxxxxxxx"})");
    return messages;
}

std::string pictureText(std::size_t bytes) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> picture(bytes);
    for (auto& b : picture) b = static_cast<std::uint8_t>(rng());
    return platform::text::base64Encode(picture);
}

// A moment noted by a callback, waited for with a deadline.
class Moment {
public:
    void mark() {
        std::lock_guard lock(mutex_);
        if (!at_) at_ = steady_clock::now();
    }
    // The main loop runs meanwhile: signalling and the join step need it. The time is the one the
    // callback noted, whenever this notices it.
    steady_clock::time_point wait(const char* what, seconds deadline = 180s) {
        if (!testsupport::waitFor([&] { return marked(); }, deadline))
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        std::lock_guard lock(mutex_);
        return *at_;
    }
    bool marked() {
        std::lock_guard lock(mutex_);
        return at_.has_value();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        at_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<steady_clock::time_point> at_;
};

// The heap that C++ code (the library, the adapter, the guide simulator) holds through operator new,
// counted by the replaced operators below: what the receiver itself allocates, apart from the
// media framework's buffers and from heap that the allocator keeps resident after a free.
namespace heap {
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
void add(void* p) {
    if (!p) return;
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
void remove(void* p) {
    if (p) live.fetch_sub(malloc_usable_size(p));
}
double liveMiB() { return live.load() / (1024.0 * 1024.0); }
double peakMiB() { return peak.load() / (1024.0 * 1024.0); }
void resetPeak() { peak = live.load(); }
}  // namespace heap

// The process's resident memory, all of it (the media framework's buffers too), as the kernel
// counts it: now, and at its peak since the last reset.
namespace rss {
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
    return 0;
}
double nowMiB() { return statusMiB("VmRSS"); }
double peakMiB() { return statusMiB("VmHWM"); }
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
}  // namespace rss

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double joinSeconds = 0;
    double floodSeconds = 0;  // kFloodMessages small messages and the slide behind them
    std::vector<double> transferSeconds;  // per picture size
    double peakAboveIdleMiB = 0;           // heap, while receiving the largest picture
};

// The bare receiver: counts messages and marks the moment the expected number has arrived.
class Counter : public rtc::PeerConnectionObserver,
                public rtc::DataChannelObserver,
                public std::enable_shared_from_this<Counter> {
public:
    std::weak_ptr<rtc::PeerConnection> remote;
    std::atomic<std::size_t> expected{1};
    Moment done, open;

    void peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) override {
        if (auto r = remote.lock()) r->addIceCandidate(candidate);
    }
    void peerConnectionDidOpenDataChannel(std::shared_ptr<rtc::DataChannel> channel) override {
        channel->setObserver(weak_from_this());
        std::lock_guard lock(mutex_);
        channel_ = std::move(channel);
    }
    void dataChannelDidChangeState() override {
        std::shared_ptr<rtc::DataChannel> channel;
        {
            std::lock_guard lock(mutex_);
            channel = channel_;
        }
        if (channel && channel->state() == rtc::DataChannelState::Open) open.mark();
    }
    void dataChannelDidReceiveMessage(rtc::Bytes data, bool) override {
        if (++received_ == expected.load()) done.mark();
    }
    void expect(std::size_t count) {
        received_ = 0;
        done.reset();
        expected = count;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<rtc::DataChannel> channel_;
    std::atomic<std::size_t> received_{0};
};

Figures measureBareStack(const std::vector<std::vector<std::string>>& parts) {
    Figures figures;
    auto factory = rtc::PeerConnectionFactory::create();
    const auto tourData = guide::chunkMessages("tourData", kTourData);
    auto start = steady_clock::now();
    auto visitor = webrtctest::makeVisitor(*factory);
    auto guide = webrtctest::makeGuide(*factory);
    auto counter = std::make_shared<Counter>();
    visitor.connection->setObserver(counter);
    counter->remote = guide.connection;
    guide.recorder->remote = visitor.connection;
    auto channel = guide.connection->createDataChannel("ReroZurez data", {});
    guide.recorder->watch(channel);
    if (!webrtctest::negotiate(visitor, guide)) throw std::runtime_error("bare negotiation failed");
    counter->expect(tourData.size());
    webrtctest::waitUntil([&] { return channel->state() == rtc::DataChannelState::Open; }, 60s);
    for (auto& message : tourData) channel->sendText(message);
    figures.joinSeconds = duration<double>(counter->done.wait("the bare tour") - start).count();

    const auto flood = floodMessages();
    testsupport::pump(300ms);
    counter->expect(flood.size() + tourData.size());
    auto floodStart = steady_clock::now();
    for (auto& message : flood) channel->sendText(message);
    for (auto& message : tourData) channel->sendText(message);
    figures.floodSeconds =
        duration<double>(counter->done.wait("the bare flood") - floodStart).count();

    for (std::size_t i = 0; i < parts.size(); ++i) {
        testsupport::pump(300ms);
        counter->expect(parts[i].size());
        const double idle = heap::liveMiB();
        heap::resetPeak();
        auto sendStart = steady_clock::now();
        for (auto& message : parts[i]) channel->sendText(message);
        figures.transferSeconds.push_back(
            duration<double>(counter->done.wait("the bare picture") - sendStart).count());
        if (i + 1 == parts.size()) figures.peakAboveIdleMiB = heap::peakMiB() - idle;
    }
    visitor.connection->close();
    guide.connection->close();
    return figures;
}

struct Recorder : ReroZurezVisitorDelegate {
    Moment connected, slide, picture;
    void tourConnected(const Tour&) override { connected.mark(); }
    void tourSlideReceived(const TourSlide& received) override {
        (received.assetBinary ? picture : slide).mark();
    }
};

Figures measureLibrary(const std::string& host, const std::vector<std::vector<std::string>>& parts) {
    Figures figures;
    guide::GuideOptions options;
    options.host = host;
    auto sim = guide::GuideSimulator::create(options);
    if (sim->start()) throw std::runtime_error("guide cannot bind " + host);
    const auto tourData = guide::chunkMessages("tourData", kTourData);
    const auto slide = guide::chunkMessages("tourSlide", R"({"id":"bench-slide","title":"Slide"})");
    auto recorder = std::make_shared<Recorder>();
    ReroZurezVisitor::setDelegate(recorder);

    auto start = steady_clock::now();
    ReroZurezVisitor::connectToIp(host);
    testsupport::waitFor([&] { return sim->channelOpen(); }, 60s);
    sim->sendTexts(tourData);
    figures.joinSeconds = duration<double>(recorder->connected.wait("tourConnected") - start).count();

    const auto flood = floodMessages();
    testsupport::pump(300ms);
    auto floodStart = steady_clock::now();
    sim->sendTexts(flood);
    sim->sendTexts(slide);
    figures.floodSeconds =
        duration<double>(recorder->slide.wait("the slide behind the flood") - floodStart).count();

    for (std::size_t i = 0; i < parts.size(); ++i) {
        testsupport::pump(300ms);
        recorder->picture.reset();
        const double idle = heap::liveMiB();
        heap::resetPeak();
        auto sendStart = steady_clock::now();
        sim->sendTexts(parts[i]);
        figures.transferSeconds.push_back(
            duration<double>(recorder->picture.wait("the slide picture") - sendStart).count());
        if (i + 1 == parts.size()) figures.peakAboveIdleMiB = heap::peakMiB() - idle;
    }

    ReroZurezVisitor::disconnect();
    ReroZurezVisitor::setDelegate(nullptr);
    sim->stop();
    testsupport::pump(200ms);
    return figures;
}

// The guide for the rest measurement, in a process of its own so that its CPU is not counted:
// answers, sends the tour once the channel is open, and streams its tone until killed.
[[noreturn]] void runGuide(const std::string& host) {
    guide::GuideOptions options;
    options.host = host;
    auto sim = guide::GuideSimulator::create(options);
    if (sim->start()) _exit(1);
    bool sent = false;
    for (;;) {
        testsupport::pump(100ms);
        if (!sent && sim->channelOpen()) sent = sim->sendPart("tourData", kTourData);
    }
}

struct Rest {
    double mutedPercent = 0;    // the visitor's own track disabled, as it always is
    double encodingPercent = 0;  // the same track enabled: what every frame's encoding costs
};

// The visitor's share of one core while joined and at rest.
Rest measureRest(const std::string& host, pid_t guide) {
    Rest rest;
    auto recorder = std::make_shared<Recorder>();
    ReroZurezVisitor::setDelegate(recorder);
    ReroZurezVisitor::connectToIp(host);
    recorder->connected.wait("tourConnected at rest", 60s);
    testsupport::pump(2s);
    auto share = [](seconds span) {
        const double cpu = cpuSeconds();
        const auto start = steady_clock::now();
        testsupport::pump(duration_cast<milliseconds>(span));
        return 100 * (cpuSeconds() - cpu) / duration<double>(steady_clock::now() - start).count();
    };
    std::vector<double> muted, encoding;
    auto track = [] {
        auto communicator = visitor::currentCommunicator();
        auto stream = communicator ? communicator->localStream() : nullptr;
        auto tracks = stream ? stream->audioTracks() : std::vector<std::shared_ptr<rtc::AudioTrack>>{};
        return tracks.empty() ? nullptr : tracks.front();
    }();
    for (int round = 0; round < kRounds; ++round) {
        muted.push_back(share(3s));
        if (track) track->setEnabled(true);
        testsupport::pump(500ms);
        encoding.push_back(share(3s));
        if (track) track->setEnabled(false);
        testsupport::pump(500ms);
    }
    rest.mutedPercent = median(muted);
    rest.encodingPercent = median(encoding);
    ReroZurezVisitor::disconnect();
    ReroZurezVisitor::setDelegate(nullptr);
    kill(guide, SIGKILL);
    waitpid(guide, nullptr, 0);
    return rest;
}

// The guide for the tour picture, in a process of its own so that only the visitor's memory is
// counted: on every visitor's channel, the tour and its picture as one join awaits them.
[[noreturn]] void runPictureGuide(const std::string& host, std::size_t pictureBytes) {
    const std::string picture = pictureText(pictureBytes);
    guide::GuideOptions options;
    options.host = host;
    auto sim = guide::GuideSimulator::create(options);
    if (sim->start()) _exit(1);
    int sentFor = 0;
    for (;;) {
        testsupport::pump(20ms);
        const int session = sim->sessions();
        if (session != sentFor && sim->channelOpen()) {
            sim->sendPart("tourData", kTourData);
            sim->sendPart("tourImage", picture);
            sentFor = session;
        }
    }
}

struct PictureHeld {
    double heapMiB = 0;  // operator new's peak above idle
    double rssMiB = 0;   // resident peak above idle
};

// A join that awaits the tour's picture, then the tour read back as the example bundle reads it
// once it hears tourConnected (getActiveTour), while the picture is held: what the visitor holds
// at its peak over what it held before joining.
PictureHeld measureTourPicture(const std::string& host) {
    auto recorder = std::make_shared<Recorder>();
    ReroZurezVisitor::setDelegate(recorder);
    testsupport::pump(300ms);
    malloc_trim(0);
    const double heapIdle = heap::liveMiB();
    const double rssIdle = rss::nowMiB();
    heap::resetPeak();
    rss::resetPeak();
    ReroZurezVisitor::connect(AvailableTour("Bench", "Guide", host, "bench", {"tourData", "tourImage"}),
                              ConnectionConfig());
    recorder->connected.wait("tourConnected with the tour picture");
    std::size_t bytes = 0;
    for (int read = 0; read < 3; ++read) {  // the bundle may ask more than once
        auto tour = ReroZurezVisitor::activeTour();
        if (tour && tour->metadata.assetBinary) bytes += tour->metadata.assetBinary->size();
        testsupport::pump(50ms);
    }
    if (bytes == 0) throw std::runtime_error("the active tour holds no picture");
    PictureHeld held{heap::peakMiB() - heapIdle, rss::peakMiB() - rssIdle};
    ReroZurezVisitor::disconnect();
    ReroZurezVisitor::setDelegate(nullptr);
    testsupport::pump(300ms);
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    // "rest": only the rest measurement, "flood": only the small-message rate, "transfer": only
    // the pictures (e.g. to profile one of them), "picture": only the tour picture held.
    const std::string only = argc > 1 ? argv[1] : "";
    const bool restOnly = only == "rest";
    const bool floodOnly = only == "flood";
    const bool pictureOnly = only == "picture";
    gNoFlood = only == "transfer";
    // Forked before any thread exists.
    const std::string restHost = testsupport::uniqueLoopbackHost(99);
    const pid_t guide = fork();
    if (guide == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        runGuide(restHost);
    }
    constexpr std::size_t kTourPictureMiB = 32;
    const std::string pictureHost = testsupport::uniqueLoopbackHost(98);
    const pid_t pictureGuide = fork();
    if (pictureGuide == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        runPictureGuide(pictureHost, kTourPictureMiB * 1024 * 1024);
    }

    testsupport::TempDir app;
    platform::plist::writeFile(app.path() / "Info.plist", {{"CFBundleIdentifier", "com.rerozurez.bench"},
                                                           {"CFBundleShortVersionString", "1.0"},
                                                           {"CFBundleVersion", "1"}});
    platform::Bundle::setMainBundlePath(app.path());

    const std::size_t pictureMiB[] = {4, 32};
    std::vector<std::vector<std::string>> parts;
    std::vector<double> partMiB;
    for (auto size : pictureMiB) {
        if (floodOnly) break;
        auto text = pictureText(size * 1024 * 1024);
        partMiB.push_back(text.size() / (1024.0 * 1024.0));
        parts.push_back(guide::chunkMessages("tourSlideImage", text));
    }

    // The tour picture held: first, while the heap is still small.
    std::vector<double> tourHeap, tourRss;
    if (!restOnly && !floodOnly && !gNoFlood) {
        for (int round = 0; round < kRounds; ++round) {
            auto held = measureTourPicture(pictureHost);
            tourHeap.push_back(held.heapMiB);
            tourRss.push_back(held.rssMiB);
        }
    }
    kill(pictureGuide, SIGKILL);
    waitpid(pictureGuide, nullptr, 0);
    auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        char text[96];
        std::snprintf(text, sizeof text, "%.1f MiB (%.1f..%.1f) = %.2f x", median(values),
                      values.front(), values.back(), median(values) / kTourPictureMiB);
        return std::string(text);
    };
    if (!tourHeap.empty()) {
        std::printf("tour picture of %zu MiB held and read back with activeTour, %d rounds:\n",
                    kTourPictureMiB, kRounds);
        std::printf("  %-32s %s\n", "heap above idle, at its peak", spread(tourHeap).c_str());
        std::printf("  %-32s %s\n", "resident above idle, at its peak", spread(tourRss).c_str());
    }
    if (pictureOnly) {
        kill(guide, SIGKILL);
        waitpid(guide, nullptr, 0);
        return 0;
    }

    // Next, while little else has run in this process.
    const Rest rest = floodOnly || gNoFlood ? Rest{} : measureRest(restHost, guide);
    if (restOnly) {
        std::printf("visitor at rest: %.2f %% of a core muted, %.2f %% encoding\n", rest.mutedPercent,
                    rest.encodingPercent);
        return 0;
    }
    std::vector<Figures> bare, lib;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate the order so warm-up effects do not favour one side.
        auto runBare = [&] { bare.push_back(measureBareStack(parts)); };
        auto runLib = [&] { lib.push_back(measureLibrary(testsupport::uniqueLoopbackHost(round + 1), parts)); };
        if (round % 2) { runBare(); runLib(); } else { runLib(); runBare(); }
    }

    auto column = [](const std::vector<Figures>& figures, auto pick) {
        std::vector<double> values;
        for (const auto& f : figures) values.push_back(pick(f));
        return median(values);
    };
    const double bareJoin = column(bare, [](const Figures& f) { return f.joinSeconds; });
    const double libJoin = column(lib, [](const Figures& f) { return f.joinSeconds; });
    std::printf("%d rounds, medians\n", kRounds);
    std::printf("%-34s %12s %12s %8s\n", "figure", "bare stack", "library", "ratio");
    std::printf("%-34s %9.0f ms %9.0f ms %8.2f\n", "join latency", bareJoin * 1e3, libJoin * 1e3,
                libJoin / bareJoin);
    const double bareFlood = column(bare, [](const Figures& f) { return f.floodSeconds; });
    const double libFlood = column(lib, [](const Figures& f) { return f.floodSeconds; });
    std::printf("%-34s %12.0f %12.0f %8.2f\n", "small messages per second",
                kFloodMessages / bareFlood, kFloodMessages / libFlood, bareFlood / libFlood);
    if (floodOnly) return 0;
    std::string json = "{\"rounds\":" + std::to_string(kRounds) +
                       ",\"join_ms\":{\"bare\":" + std::to_string(bareJoin * 1e3) +
                       ",\"library\":" + std::to_string(libJoin * 1e3) +
                       ",\"ratio\":" + std::to_string(libJoin / bareJoin) +
                       "},\"small_messages_per_s\":{\"bare\":" +
                       std::to_string(kFloodMessages / bareFlood) +
                       ",\"library\":" + std::to_string(kFloodMessages / libFlood) +
                       ",\"ratio\":" + std::to_string(bareFlood / libFlood) + "},\"transfer\":[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const double b = column(bare, [&](const Figures& f) { return f.transferSeconds[i]; });
        const double l = column(lib, [&](const Figures& f) { return f.transferSeconds[i]; });
        char label[64];
        std::snprintf(label, sizeof label, "transfer, %zu MiB picture (MiB/s)", pictureMiB[i]);
        std::printf("%-34s %12.1f %12.1f %8.2f\n", label, partMiB[i] / b, partMiB[i] / l, b / l);
        json += std::string(i ? "," : "") + "{\"picture_mib\":" + std::to_string(pictureMiB[i]) +
                ",\"base64_mib\":" + std::to_string(partMiB[i]) +
                ",\"bare_mib_s\":" + std::to_string(partMiB[i] / b) +
                ",\"library_mib_s\":" + std::to_string(partMiB[i] / l) +
                ",\"ratio\":" + std::to_string(b / l) + "}";
    }
    const double barePeak = column(bare, [](const Figures& f) { return f.peakAboveIdleMiB; });
    const double libPeak = column(lib, [](const Figures& f) { return f.peakAboveIdleMiB; });
    const double picture = static_cast<double>(pictureMiB[std::size(pictureMiB) - 1]);
    std::printf("%-34s %9.1f MiB %8.1f MiB = %.2f x the %.0f MiB picture\n",
                "heap held above idle, at its peak", barePeak, libPeak, libPeak / picture, picture);
    std::printf("%-34s %25.2f %% of a core (muted track)\n", "visitor at rest", rest.mutedPercent);
    std::printf("%-34s %25.2f %% of a core\n", "  same, its track encoding", rest.encodingPercent);
    json += "],\"heap_peak_above_idle_mib\":{\"bare\":" + std::to_string(barePeak) +
            ",\"library\":" + std::to_string(libPeak) +
            ",\"library_per_picture\":" + std::to_string(libPeak / picture) +
            "},\"tour_picture_held_mib\":{\"picture\":" + std::to_string(kTourPictureMiB) +
            ",\"heap_peak\":" + std::to_string(median(tourHeap)) +
            ",\"resident_peak\":" + std::to_string(median(tourRss)) +
            "},\"rest_cpu_percent\":{\"muted\":" + std::to_string(rest.mutedPercent) +
            ",\"encoding\":" + std::to_string(rest.encodingPercent) + "}}";
    std::printf("%s\n", json.c_str());
    return 0;
}

// Every allocation of C++ code in the process is counted (see heap above).
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    heap::add(p);
    return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size ? size : 1);
    heap::add(p);
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
// GCC, inlining this into a caller, sees free() given what `new` returned; here `new` is malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    heap::remove(p);
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
