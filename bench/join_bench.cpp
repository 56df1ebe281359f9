// Join latency (connect -> tourConnected) and the transfer rate of a multi-megabyte picture part,
// each against the bare WebRTC stack measured in the same run: two adapter peers that only connect,
// open a channel and send the same bytes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

#include "Visitor/rero_zurez_visitor.h"
#include "tools/guide/chunk_message.h"
#include "guide_simulator.h"
#include "peer_pair.h"
#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "platform/text/base64.h"
#include "support/test_support.h"

using namespace std::chrono;
using namespace std::chrono_literals;
namespace rtc = platform::webrtc;

namespace {

constexpr int kRounds = 5;
constexpr std::size_t kPictureBytes = 4 * 1024 * 1024;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string pictureText() {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(kPictureBytes);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return platform::text::base64Encode(bytes);
}

struct Baseline {
    double connectSeconds;
    double transferSeconds;
};

// Two adapter peers in this process: negotiate directly, wait for the guide's channel to open on
// the visitor, then send the picture part's messages and wait until all arrived.
Baseline measureBareStack(const std::vector<std::string>& messages) {
    auto factory = rtc::PeerConnectionFactory::create();
    auto start = steady_clock::now();
    auto visitor = webrtctest::makeVisitor(*factory);
    auto guide = webrtctest::makeGuide(*factory);
    webrtctest::link(visitor, guide);
    auto channel = guide.connection->createDataChannel("ReroZurez data", {});
    guide.recorder->watch(channel);
    if (!webrtctest::negotiate(visitor, guide)) throw std::runtime_error("bare negotiation failed");
    webrtctest::waitUntil([&] {
        auto adopted = visitor.recorder->channel();
        return adopted && adopted->state() == rtc::DataChannelState::Open &&
               channel->state() == rtc::DataChannelState::Open;
    });
    double connect = duration<double>(steady_clock::now() - start).count();

    auto before = visitor.recorder->messages().size();
    auto sendStart = steady_clock::now();
    for (auto& message : messages) channel->sendText(message);
    webrtctest::waitUntil([&] { return visitor.recorder->messages().size() >= before + messages.size(); },
                          120s);
    double transfer = duration<double>(steady_clock::now() - sendStart).count();
    visitor.connection->close();
    guide.connection->close();
    return {connect, transfer};
}

struct Recorder : ReroZurezVisitorDelegate {
    std::atomic<int> connected{0}, slides{0};
    void tourConnected(const Tour&) override { ++connected; }
    void tourSlideReceived(const TourSlide&) override { ++slides; }
};

// The library against the guide simulator: connect -> tourConnected, then a slide picture of the
// same size from the guide until the visitor has stored it.
Baseline measureLibrary(const std::string& host, const std::string& picture) {
    guide::GuideOptions options;
    options.host = host;
    auto sim = guide::GuideSimulator::create(options);
    if (sim->start()) throw std::runtime_error("guide cannot bind " + host);
    auto recorder = std::make_shared<Recorder>();
    ReroZurezVisitor::setDelegate(recorder);

    auto start = steady_clock::now();
    ReroZurezVisitor::connectToIp(host);
    testsupport::waitFor([&] { return sim->channelOpen(); }, 30s);
    sim->sendPart("tourData", R"({"id":"bench","name":"Bench"})");
    testsupport::waitFor([&] { return recorder->connected == 1; }, 30s);
    double connect = duration<double>(steady_clock::now() - start).count();

    sim->sendPart("tourSlide", R"({"id":"bench-slide","title":"Slide"})");
    testsupport::waitFor([&] { return recorder->slides == 1; }, 30s);
    auto sendStart = steady_clock::now();
    sim->sendPart("tourSlideImage", picture);
    testsupport::waitFor([&] { return recorder->slides == 2; }, 120s);
    double transfer = duration<double>(steady_clock::now() - sendStart).count();

    ReroZurezVisitor::disconnect();
    ReroZurezVisitor::setDelegate(nullptr);
    sim->stop();
    testsupport::pump(200ms);
    return {connect, transfer};
}

}  // namespace

int main() {
    testsupport::TempDir app;
    platform::plist::writeFile(app.path() / "Info.plist", {{"CFBundleIdentifier", "com.rerozurez.bench"},
                                                           {"CFBundleShortVersionString", "1.0"},
                                                           {"CFBundleVersion", "1"}});
    platform::Bundle::setMainBundlePath(app.path());
    auto picture = pictureText();
    // The same messages the guide sends for the picture part.
    auto messages = guide::chunkMessages("tourSlideImage", picture);

    std::vector<double> bareConnect, bareTransfer, libConnect, libTransfer;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate the order so warm-up effects do not favour one side.
        auto bare = [&] {
            auto b = measureBareStack(messages);
            bareConnect.push_back(b.connectSeconds);
            bareTransfer.push_back(b.transferSeconds);
        };
        auto lib = [&] {
            auto l = measureLibrary(testsupport::uniqueLoopbackHost(round + 1), picture);
            libConnect.push_back(l.connectSeconds);
            libTransfer.push_back(l.transferSeconds);
        };
        if (round % 2) { bare(); lib(); } else { lib(); bare(); }
    }
    double mb = picture.size() / (1024.0 * 1024.0);
    std::printf("rounds: %d, picture part: %.1f MiB of base64 text in %zu chunks\n", kRounds, mb,
                messages.size());
    std::printf("join latency   bare stack %.0f ms, library %.0f ms: ratio %.2f\n",
                median(bareConnect) * 1e3, median(libConnect) * 1e3,
                median(libConnect) / median(bareConnect));
    std::printf("transfer rate  bare stack %.1f MiB/s, library %.1f MiB/s: ratio %.2f\n",
                mb / median(bareTransfer), mb / median(libTransfer),
                median(bareTransfer) / median(libTransfer));
    return 0;
}
