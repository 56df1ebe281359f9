#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "peer_pair.h"

namespace webrtctest {
namespace {

using rtc::IceConnectionState;

bool established(const Recorder& recorder) {
    return recorder.reached(IceConnectionState::Connected);
}

// Samples stop growing: nothing arrives during a quiet window after a settling pause.
bool samplesStill(const rtc::PeerConnection& connection) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = connection.receivedAudioSamples();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return connection.receivedAudioSamples() == before;
}

bool samplesGrow(const rtc::PeerConnection& connection) {
    const auto before = connection.receivedAudioSamples();
    return waitUntil([&] { return connection.receivedAudioSamples() > before + 4800; });
}

struct Negotiation {
    const char* name;
    bool visitorOffers;
    bool rewriteOffer;
};

class PeerConnectionTest : public ::testing::TestWithParam<Negotiation> {};

// The guide opens the channel and streams a tone; the visitor adopts the channel and hears it.
TEST_P(PeerConnectionTest, ConnectsStreamsAudioAndAdoptsTheGuidesChannel) {
    const auto& param = GetParam();
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    Side guide = makeGuide(*factory);
    link(visitor, guide);
    auto channel = guide.connection->createDataChannel("ReroZurez data", {});
    ASSERT_TRUE(channel);
    guide.recorder->watch(channel);
    guide.recorder->sendOnOpen("first message");

    if (param.visitorOffers) {
        ASSERT_TRUE(negotiate(visitor, guide, param.rewriteOffer ? rewriteOffer : nullptr));
        if (param.rewriteOffer) {
            auto local = visitor.connection->localDescription();
            ASSERT_TRUE(local);
            EXPECT_NE(local->sdp.find("a=rtpmap:101 opus/48000/2"), std::string::npos);
            EXPECT_NE(local->sdp.find("b=AS:32"), std::string::npos);
        }
    } else {
        ASSERT_TRUE(negotiate(guide, visitor));
    }

    ASSERT_TRUE(waitUntil([&] { return established(*visitor.recorder); }));
    ASSERT_TRUE(waitUntil([&] { return established(*guide.recorder); }));
    // "connected" always precedes "completed".
    auto states = visitor.recorder->states();
    auto connected = std::find(states.begin(), states.end(), IceConnectionState::Connected);
    auto completed = std::find(states.begin(), states.end(), IceConnectionState::Completed);
    EXPECT_TRUE(completed == states.end() || connected < completed);

    // Audio: the guide's tone reaches the visitor's output, and stops while the track is disabled.
    EXPECT_TRUE(samplesGrow(*visitor.connection));
    auto receivers = visitor.connection->receivers();
    ASSERT_FALSE(receivers.empty());
    auto track = receivers.front()->track();
    ASSERT_TRUE(track);
    track->setEnabled(false);
    EXPECT_FALSE(track->isEnabled());
    EXPECT_TRUE(samplesStill(*visitor.connection));
    track->setEnabled(true);
    EXPECT_TRUE(samplesGrow(*visitor.connection));

    // Data: the visitor adopts the guide's channel and gets the first message sent right on open.
    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->channel() != nullptr; }));
    auto adopted = visitor.recorder->channel();
    EXPECT_EQ(adopted->label(), "ReroZurez data");
    ASSERT_TRUE(waitUntil([&] { return !visitor.recorder->messages().empty(); }));
    EXPECT_EQ(visitor.recorder->messages().front(), std::make_pair(rtc::Bytes("first message"), false));
    ASSERT_TRUE(waitUntil([&] { return adopted->state() == rtc::DataChannelState::Open; }));

    const rtc::Bytes binary("\x00\x01\xff zero\x00end", 14);
    const std::string text = "{\"name\":\"tourStatistics\",\"chunk\":\"\\u00e9\u00e9\"}";
    EXPECT_TRUE(adopted->sendText(text));
    EXPECT_TRUE(adopted->sendBinary(binary));
    EXPECT_TRUE(channel->sendBinary(binary));
    ASSERT_TRUE(waitUntil([&] { return guide.recorder->messages().size() == 2; }));
    EXPECT_EQ(guide.recorder->messages()[0], std::make_pair(rtc::Bytes(text), false));
    EXPECT_EQ(guide.recorder->messages()[1], std::make_pair(binary, true));
    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->messages().size() == 2; }));
    EXPECT_EQ(visitor.recorder->messages()[1], std::make_pair(binary, true));

    visitor.connection->close();
    guide.connection->close();
    EXPECT_TRUE(waitUntil([&] { return visitor.recorder->reached(IceConnectionState::Closed); }));
}

INSTANTIATE_TEST_SUITE_P(
    Negotiations, PeerConnectionTest,
    ::testing::Values(Negotiation{"VisitorOffersRewritten", true, true},
                      Negotiation{"VisitorOffersAsCreated", true, false},
                      Negotiation{"GuideOffers", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtctest
