#include <mutex>

#include "live_guide.h"
#include "platform/webrtc/webrtc.h"
#include "signalling/notification_names.h"
#include "support/scripted_guide.h"

using platform::webrtc::IceConnectionState;

namespace {

// Collects the bytes of every "dataReceived" notification.
class DataTap {
public:
    DataTap() {
        platform::NotificationCenter::defaultCenter().addObserver(
            this, visitor::notification::DataReceived, [this](const platform::Notification& note) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::any_cast<std::string>(
                    note.userInfo.at(visitor::notification::DataChunk)));
            });
    }
    ~DataTap() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class Negotiation : public LiveGuide, public ::testing::WithParamInterface<guide::Negotiation> {};

}  // namespace

TEST_P(Negotiation, TheVisitorHearsTheGuideCanMuteItAndGetsTheChannelsMessages) {
    startGuide(GetParam());
    DataTap tap;
    join();
    ASSERT_TRUE(connected()) << "no connection";
    // Once at least: a connection that stalls under load and recovers reports again.
    EXPECT_GE(recorder->count("tourReconnected"), 1u);
    EXPECT_FALSE(visitor::currentCommunicator()->retryTimerRunning());

    // The guide's tone reaches the visitor's sink.
    ASSERT_TRUE(testsupport::waitFor([&] { return visitorSamples() > 48000 / 2; }, 30s));
    EXPECT_FALSE(ReroZurezVisitor::tourAudioMute());

    ReroZurezVisitor::setTourAudioMute(true);
    EXPECT_TRUE(ReroZurezVisitor::tourAudioMute());
    // What was already decoded drains; after that no sample arrives while muted.
    auto quietFor = [&](std::chrono::milliseconds span) {
        auto before = visitorSamples();
        testsupport::pump(span);
        return visitorSamples() == before;
    };
    bool quiet = false;
    for (int attempt = 0; attempt < 20 && !quiet; ++attempt) quiet = quietFor(500ms);
    ASSERT_TRUE(quiet) << "samples kept arriving while muted";
    auto muted = visitorSamples();
    EXPECT_TRUE(quietFor(700ms));

    ReroZurezVisitor::setTourAudioMute(false);
    EXPECT_FALSE(ReroZurezVisitor::tourAudioMute());
    EXPECT_TRUE(testsupport::waitFor([&] { return visitorSamples() > muted + 4800; }, 15s));

    // The visitor's own track is disabled all along: it sends a silent frame now and then
    // instead of encoding every one, and the guide keeps hearing from it, so the guide's
    // liveness check never takes it for gone.
    const auto heard = sim->receivedAudioSamples();
    const auto windowStart = std::chrono::steady_clock::now();
    bool alive = true;
    while (std::chrono::steady_clock::now() - windowStart < 4s) {
        const auto state = sim->iceState();
        alive = alive && (state == IceConnectionState::Connected ||
                          state == IceConnectionState::Completed);
        testsupport::pump(100ms);
    }
    EXPECT_TRUE(alive) << "the guide lost the muted visitor";
    const auto grown = sim->receivedAudioSamples() - heard;
    EXPECT_GT(grown, 0u);
    EXPECT_LT(grown, 48000u) << "a muted visitor sends like one that speaks";

    // Messages arrive unchanged, byte for byte.
    std::string text = R"({"hello":"visitor"})";
    std::string bytes = "Gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \"quoted\" \\ end";
    ASSERT_TRUE(sim->sendText(text));
    ASSERT_TRUE(sim->sendText(bytes));
    ASSERT_TRUE(testsupport::waitFor([&] { return tap.messages().size() >= 2; }, 5s));
    EXPECT_EQ(tap.messages()[0], text);
    EXPECT_EQ(tap.messages()[1], bytes);
}

INSTANTIATE_TEST_SUITE_P(BothModes, Negotiation,
                         ::testing::Values(guide::Negotiation::VisitorOffers,
                                           guide::Negotiation::GuideOffers),
                         [](const auto& info) {
                             return info.param == guide::Negotiation::VisitorOffers
                                        ? std::string("VisitorOffers")
                                        : std::string("GuideOffers");
                         });

class Recovery : public LiveGuide {};

TEST_F(Recovery, AVanishedGuideIsDroppedAndJoinedAgainWhenItComesBack) {
    startGuide();
    join();
    ASSERT_TRUE(connected());
    auto peer = firstPeer();
    ASSERT_TRUE(peer);
    std::weak_ptr<visitor::Peer> watch = peer;
    peer.reset();

    sim->vanish();
    // connected -> disconnected -> failed: the peer is closed and removed.
    ASSERT_TRUE(testsupport::waitFor([&] { return visitor::currentCommunicator()->peers().empty(); }, 30s));
    auto removedAt = std::chrono::steady_clock::now();
    auto inits = initsFromVisitor();
    // Three seconds later an "init" goes to the guide's host, with a new retry window.
    ASSERT_TRUE(testsupport::waitFor([&] { return initsFromVisitor() > inits; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - removedAt, 2500ms);
    EXPECT_TRUE(visitor::currentCommunicator()->retryTimerRunning());

    sim->comeBack();
    ASSERT_TRUE(connected(2, 30s));
    EXPECT_EQ(recorder->count("tourStopped"), 0u);
}

TEST_F(Recovery, DisconnectingBeforeTheRejoinCancelsIt) {
    startGuide();
    join();
    ASSERT_TRUE(connected());
    sim->vanish();
    ASSERT_TRUE(testsupport::waitFor([&] { return visitor::currentCommunicator()->peers().empty(); }, 30s));
    auto inits = initsFromVisitor();
    ReroZurezVisitor::disconnect();
    testsupport::pump(4500ms);
    EXPECT_EQ(initsFromVisitor(), inits);
}

TEST(PeerNegotiation, TwoOffersFromOneHostGiveTwoPeersAndAnInitReplacesOnlyTheFirst) {
    auto host = testsupport::uniqueLoopbackHost();
    auto guide = ScriptedGuide::bind(host);
    ReroZurezVisitor::connectToIp(host);
    ASSERT_TRUE(testsupport::waitFor([&] { return guide->count("init") >= 1; }, 5s));

    // A real offer, made by a peer connection of the test's own.
    auto factory = platform::webrtc::PeerConnectionFactory::create();
    auto offerer = factory->createPeerConnection({}, {});
    offerer->createDataChannel("ReroZurez data", {});
    // Shared with the completion, which may come after a failed wait has ended the test.
    struct Made {
        std::mutex mutex;
        std::optional<platform::webrtc::SessionDescription> offer;
    };
    auto made = std::make_shared<Made>();
    offerer->createOffer({}, [made](auto description, auto) {
        std::lock_guard lock(made->mutex);
        made->offer = description;
    });
    std::optional<platform::webrtc::SessionDescription> offer;
    // A first connection in a process makes its certificate: slow under the sanitizers.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            std::lock_guard lock(made->mutex);
            offer = made->offer;
            return offer.has_value();
        },
        45s));

    guide->send({{"type", "offer"}, {"message", offer->sdp}});
    guide->send({{"type", "offer"}, {"message", offer->sdp}});
    ASSERT_TRUE(testsupport::waitFor([&] { return guide->count("answer") == 2; }, 10s));
    auto communicator = visitor::currentCommunicator();
    auto peers = communicator->peers();
    ASSERT_EQ(peers.size(), 2u);

    guide->send({{"type", "init"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return guide->count("offer") == 1; }, 10s));
    auto after = communicator->peers();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], peers[1]);  // the first peer of that host was cleared
    EXPECT_NE(after[1], peers[0]);
    // The visitor's offer is the rewritten single-opus one.
    for (auto& message : guide->received()) {
        if (platform::json::string(message, "type") != "offer") continue;
        auto sdp = platform::json::string(message, "message");
        EXPECT_NE(sdp.find("a=rtpmap:101 opus/48000/2\r\n"), std::string::npos);
        EXPECT_NE(sdp.find("b=AS:32"), std::string::npos);
        EXPECT_EQ(sdp.find("\r\n\r\n"), std::string::npos);
    }
    ReroZurezVisitor::disconnect();
    offerer->close();
}
