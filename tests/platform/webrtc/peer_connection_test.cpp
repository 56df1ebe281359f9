#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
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
    auto channel = openGuideChannel(guide, "first message");
    ASSERT_TRUE(channel);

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

    const rtc::Bytes binary = std::string("\x00\x01\xff", 3) + " zero" + std::string(1, '\0') + "end";
    const std::string text = "{\"name\":\"tourStatistics\",\"chunk\":\"\\u00e9\u00e9\"}";
    EXPECT_TRUE(adopted->sendText(text));
    EXPECT_TRUE(adopted->sendBinary(binary));
    EXPECT_TRUE(channel->sendBinary(binary));
    ASSERT_TRUE(waitUntil([&] { return guide.recorder->messages().size() == 2; }));
    EXPECT_EQ(guide.recorder->messages()[0], std::make_pair(rtc::Bytes(text), false));
    EXPECT_EQ(guide.recorder->messages()[1], std::make_pair(binary, true));
    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->messages().size() == 2; }));
    EXPECT_EQ(visitor.recorder->messages()[1], std::make_pair(binary, true));

    // The visitor's offer carried a data section, yet the guide never heard of a channel of the
    // visitor's own; every candidate names its media section.
    EXPECT_EQ(guide.recorder->channelsOpenedByRemote(), 0);
    EXPECT_EQ(visitor.recorder->channelsOpenedByRemote(), 1);
    for (const auto& candidate : visitor.recorder->candidates()) {
        EXPECT_TRUE(candidate.sdpMid && !candidate.sdpMid->empty()) << candidate.sdp;
        EXPECT_EQ(candidate.sdp.rfind("candidate:", 0), 0u) << candidate.sdp;
    }

    // Closing the channel on one side closes it on the other.
    adopted->close();
    EXPECT_TRUE(waitUntil([&] { return adopted->state() == rtc::DataChannelState::Closed; }));
    EXPECT_TRUE(waitUntil([&] { return channel->state() == rtc::DataChannelState::Closed; }));
    EXPECT_FALSE(adopted->sendText("after close"));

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

Side connectedPair(rtc::PeerConnectionFactory& factory, Side& guide) {
    Side visitor = makeVisitor(factory);
    guide = makeGuide(factory);
    link(visitor, guide);
    guide.connection->createDataChannel("ReroZurez data", {});
    EXPECT_TRUE(negotiate(visitor, guide, rewriteOffer));
    EXPECT_TRUE(waitUntil([&] { return established(*visitor.recorder); }));
    return visitor;
}

// A remote that vanishes without a word is reported disconnected, then failed, in good time.
TEST(PeerConnectionLifecycle, SilentRemoteGoesDisconnectedThenFailed) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side guide;
    Side visitor = connectedPair(*factory, guide);
    ASSERT_TRUE(samplesGrow(*visitor.connection));

    const auto vanished = std::chrono::steady_clock::now();
    guide.connection->close();
    guide = {};
    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->reached(IceConnectionState::Failed); },
                          std::chrono::seconds(25)));
    EXPECT_LT(std::chrono::steady_clock::now() - vanished, std::chrono::seconds(20));
    auto states = visitor.recorder->states();
    auto connected = std::find(states.begin(), states.end(), IceConnectionState::Connected);
    auto disconnected = std::find(states.begin(), states.end(), IceConnectionState::Disconnected);
    auto failed = std::find(states.begin(), states.end(), IceConnectionState::Failed);
    EXPECT_TRUE(connected < disconnected && disconnected < failed);
    EXPECT_EQ(visitor.connection->iceConnectionState(), IceConnectionState::Failed);
    visitor.connection->close();
}

// Operations on a closed connection complete with an error and never hang or crash.
TEST(PeerConnectionLifecycle, ClosedConnectionFailsEveryOperation) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    auto offer = create(*visitor.connection, true);
    ASSERT_TRUE(offer);
    visitor.connection->close();
    visitor.connection->close();

    rtc::Error error;
    EXPECT_FALSE(create(*visitor.connection, true, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(create(*visitor.connection, false, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(apply(*visitor.connection, true, *offer));
    EXPECT_TRUE(apply(*visitor.connection, false, *offer));
    EXPECT_EQ(visitor.connection->createDataChannel("late", {}), nullptr);
    visitor.connection->addIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", 0, "audio0"});
    EXPECT_TRUE(waitUntil([&] { return visitor.recorder->reached(IceConnectionState::Closed); }));
}

TEST(PeerConnectionLifecycle, RejectsDescriptionsThatDoNotParseOrDoNotFit) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    EXPECT_TRUE(apply(*visitor.connection, false, {rtc::SdpType::Answer, "not sdp"}));
    // An answer without an offer of ours.
    Side guide = makeGuide(*factory);
    auto offer = create(*guide.connection, true);
    ASSERT_TRUE(offer);
    EXPECT_TRUE(apply(*visitor.connection, false, {rtc::SdpType::Answer, offer->sdp}));
    visitor.connection->close();
    guide.connection->close();
}

// A description as its session part and its media sections, each a list of lines.
struct SdpParts {
    std::vector<std::string> session;
    std::vector<std::vector<std::string>> media;

    explicit SdpParts(const std::string& sdp) {
        std::istringstream in(sdp);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (line.rfind("m=", 0) == 0) media.emplace_back();
            (media.empty() ? session : media.back()).push_back(line);
        }
    }
    std::string text() const {
        std::string out;
        for (const auto& line : session) out += line + "\r\n";
        for (const auto& section : media) {
            for (const auto& line : section) out += line + "\r\n";
        }
        return out;
    }
    // Replaces the first line of the section starting with `prefix` (the whole text if < 0).
    SdpParts& replace(int section, const std::string& prefix, const std::string& line) {
        auto& lines = section < 0 ? session : media.at(section);
        for (auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) {
                l = line;
                break;
            }
        }
        return *this;
    }
};

std::string edited(const std::string& sdp, const std::function<void(SdpParts&)>& edit) {
    SdpParts parts(sdp);
    edit(parts);
    return parts.text();
}

std::string withLine(const std::string& sdp, int section, const std::string& prefix,
                     const std::string& line) {
    return edited(sdp, [&](SdpParts& p) { p.replace(section, prefix, line); });
}

std::string swapped(const std::string& sdp) {
    return edited(sdp, [](SdpParts& p) { std::swap(p.media[0], p.media[1]); });
}

// Descriptions webrtcbin cannot use fail the call with an error. webrtcbin itself takes them and
// aborts the process later (an offer whose audio line was not rewritten, taken as the remote
// offer, aborts in _connect_rtpfunnel when the answer is set). The connection stays usable and
// negotiates with the right descriptions afterwards.
TEST(PeerConnectionLifecycle, RefusesDescriptionsWebrtcbinCannotUseAndStaysUsable) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    Side guide = makeGuide(*factory);
    link(visitor, guide);
    guide.connection->createDataChannel("ReroZurez data", {});
    auto created = create(*visitor.connection, true);
    ASSERT_TRUE(created);
    const std::string offer = rewriteOffer(created->sdp);
    ASSERT_EQ(SdpParts(offer).media.size(), 2u) << offer;
    ASSERT_EQ(SdpParts(offer).media[0][0].rfind("m=audio", 0), 0u) << offer;

    // Broken in itself, or only unlike what webrtcbin created (a fine offer from a remote side).
    struct Case {
        const char* name;
        std::string sdp;
        bool broken = true;
    };
    const Case unusable[] = {
        // The codec lines were rewritten, the audio line itself was not.
        {"audio line not rewritten",
         withLine(offer, 0, "m=audio", "m=audio 9 UDP/TLS/RTP/SAVPF 96")},
        {"payload type without codec",
         withLine(offer, 0, "m=audio", "m=audio 9 UDP/TLS/RTP/SAVPF 101 120")},
        {"sections swapped", swapped(offer), false},
        {"section missing", edited(offer, [](SdpParts& p) { p.media.pop_back(); }), false},
        {"mid changed",
         edited(offer,
                [](SdpParts& p) {
                    p.replace(1, "a=mid:", "a=mid:other");
                    auto& bundle = *std::find_if(
                        p.session.begin(), p.session.end(),
                        [](const std::string& l) { return l.rfind("a=group:BUNDLE", 0) == 0; });
                    bundle = bundle.substr(0, bundle.rfind(' ')) + " other";
                }),
         false},
        {"mid repeated",
         edited(offer, [](SdpParts& p) {
             auto isMid = [](const std::string& l) { return l.rfind("a=mid:", 0) == 0; };
             auto mid = std::find_if(p.media[0].begin(), p.media[0].end(), isMid);
             p.replace(1, "a=mid:", *mid);
         })},
        {"bundle names a missing section",
         withLine(offer, -1, "a=group:BUNDLE", "a=group:BUNDLE nothing")},
        {"unknown media kind", withLine(offer, 0, "m=audio", "m=text 9 RTP/AVP 101")},
        {"no media at all", edited(offer, [](SdpParts& p) { p.media.clear(); })},
        {"not a description", "hello"},
        {"far too long", offer + std::string(100 * 1024, 'a')},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(apply(*visitor.connection, true, {rtc::SdpType::Offer, c.sdp}));
        if (c.broken) {
            EXPECT_TRUE(apply(*guide.connection, false, {rtc::SdpType::Offer, c.sdp}));
        }
    }
    // Local descriptions must be the ones webrtcbin created (rewritten or not), of their type.
    EXPECT_TRUE(apply(*visitor.connection, true, {rtc::SdpType::Answer, offer}));

    ASSERT_FALSE(apply(*visitor.connection, true, {rtc::SdpType::Offer, offer}));
    ASSERT_FALSE(apply(*guide.connection, false, {rtc::SdpType::Offer, offer}));
    auto answer = create(*guide.connection, false);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(apply(*guide.connection, true, *answer));
    // An answer must answer the offer's sections, in order.
    for (const auto& wrong :
         {swapped(answer->sdp), edited(answer->sdp, [](SdpParts& p) { p.media.pop_back(); })}) {
        EXPECT_TRUE(apply(*visitor.connection, false, {rtc::SdpType::Answer, wrong}));
    }
    ASSERT_FALSE(apply(*visitor.connection, false, *answer));
    ASSERT_TRUE(waitUntil([&] { return established(*visitor.recorder); }));
    EXPECT_TRUE(samplesGrow(*visitor.connection));
    visitor.connection->close();
    guide.connection->close();
}

// Dropping streaming connections without closing them, and dropping their observers first, is
// clean: no callback reaches a destroyed observer, nothing leaks.
TEST(PeerConnectionLifecycle, DestroysStreamingConnectionsWithoutClose) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side guide;
    Side visitor = connectedPair(*factory, guide);
    ASSERT_TRUE(samplesGrow(*visitor.connection));
    visitor.recorder.reset();
    guide.recorder.reset();
    visitor = {};
    guide = {};
    factory.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace webrtctest
