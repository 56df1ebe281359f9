// An offer recorded from a browser's WebRTC stack, given the guide's own credentials, fingerprint
// and section ids, reaches the visitor as a browser guide sends it: header extensions, opus among
// other codecs, a bundle of two sections. The visitor answers it, connects, and its (muted) sender
// keeps reaching the guide; the shapes other stacks offer (opus not first, credentials per
// section, no opus at all) are answered too.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "peer_pair.h"

namespace webrtctest {
namespace {

using namespace std::chrono_literals;
using rtc::IceConnectionState;

std::string readFixture() {
    std::ifstream in(std::string(ZZ_WEBRTC_FIXTURES) + "/browser-guide-offer.sdp", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& sdp) {
    std::vector<std::string> out;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::string joined(const std::vector<std::string>& all) {
    std::string out;
    for (const auto& line : all) out += line + "\r\n";
    return out;
}

// The value after `prefix` on the first such line of media section `section` (-1: anywhere).
std::string valueOf(const std::string& sdp, const std::string& prefix, int section = -1) {
    int index = -1;
    for (const auto& line : lines(sdp)) {
        if (line.rfind("m=", 0) == 0) ++index;
        if ((section < 0 || index == section) && line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

// Applies `edit` to every line, knowing the media section it stands in (-1: session part).
std::string mapLines(const std::string& sdp,
                     const std::function<std::string(int, const std::string&)>& edit) {
    std::vector<std::string> out;
    int index = -1;
    for (const auto& line : lines(sdp)) {
        if (line.rfind("m=", 0) == 0) ++index;
        auto changed = edit(index, line);
        if (!changed.empty()) out.push_back(changed);
    }
    return joined(out);
}

// The recorded offer with the guide's credentials, fingerprint and section ids.
std::string browserOffer(const std::string& guideOffer) {
    const std::string ufrag = valueOf(guideOffer, "a=ice-ufrag:");
    const std::string pwd = valueOf(guideOffer, "a=ice-pwd:");
    const std::string fingerprint = valueOf(guideOffer, "a=fingerprint:");
    const std::string mids[] = {valueOf(guideOffer, "a=mid:", 0), valueOf(guideOffer, "a=mid:", 1)};
    return mapLines(readFixture(), [&](int section, const std::string& line) -> std::string {
        if (line.rfind("a=group:BUNDLE", 0) == 0) return "a=group:BUNDLE " + mids[0] + " " + mids[1];
        if (line.rfind("a=ice-ufrag:", 0) == 0) return "a=ice-ufrag:" + ufrag;
        if (line.rfind("a=ice-pwd:", 0) == 0) return "a=ice-pwd:" + pwd;
        if (line.rfind("a=fingerprint:", 0) == 0) return "a=fingerprint:" + fingerprint;
        if (line.rfind("a=mid:", 0) == 0 && section >= 0 && section < 2) return "a=mid:" + mids[section];
        return line;
    });
}

// The guide's own offer with its opus payload type renumbered to 111.
std::string withOpusAt111(const std::string& sdp) {
    const std::string rtpmap = valueOf(sdp, "a=rtpmap:", 0);
    const std::string pt = rtpmap.substr(0, rtpmap.find(' '));
    return mapLines(sdp, [&](int section, const std::string& line) -> std::string {
        if (section != 0) return line;
        if (line.rfind("m=audio ", 0) == 0) return line.substr(0, line.rfind(' ') + 1) + "111";
        for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
            if (line.rfind(prefix + pt + " ", 0) == 0) {
                return prefix + std::string("111") + line.substr(std::string(prefix).size() + pt.size());
            }
        }
        return line;
    });
}

std::string opusLast(const std::string& sdp) {
    return mapLines(sdp, [](int, const std::string& line) -> std::string {
        if (line.rfind("m=audio ", 0) == 0) {
            return "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 9 63 13 110 126 111";
        }
        return line;
    });
}

std::string ownCredentialsForData(const std::string& sdp) {
    return mapLines(sdp, [](int section, const std::string& line) -> std::string {
        if (section == 1 && line.rfind("a=ice-ufrag:", 0) == 0) return "a=ice-ufrag:Dx7q";
        if (section == 1 && line.rfind("a=ice-pwd:", 0) == 0) {
            return "a=ice-pwd:Qm2vVdLx0c9y4RbTw8e1ZkPa";
        }
        return line;
    });
}

// Stereo asked for, with forward error correction and a lower playback rate, as mobile stacks do.
std::string opusParameters(const std::string& sdp) {
    return mapLines(sdp, [](int, const std::string& line) {
        return line.rfind("a=fmtp:111 ", 0) == 0
                   ? std::string("a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;"
                                 "maxplaybackrate=16000;maxaveragebitrate=24000;usedtx=1")
                   : line;
    });
}

std::string opusOnlyAt16000(const std::string& sdp) {
    return mapLines(sdp, [](int, const std::string& line) {
        return line == "a=rtpmap:111 opus/48000/2" ? std::string("a=rtpmap:111 opus/16000/2") : line;
    });
}

std::string withoutOpus(const std::string& sdp) {
    return mapLines(sdp, [](int, const std::string& line) -> std::string {
        if (line.rfind("m=audio ", 0) == 0) return "m=audio 9 UDP/TLS/RTP/SAVPF 0 8";
        for (const char* drop : {"a=rtpmap:111", "a=rtcp-fb:111", "a=fmtp:111", "a=rtpmap:63",
                                 "a=fmtp:63", "a=rtpmap:9 ", "a=rtpmap:13", "a=rtpmap:110",
                                 "a=rtpmap:126"}) {
            if (line.rfind(drop, 0) == 0) return {};
        }
        return line;
    });
}

struct OfferShape {
    const char* name;
    std::string (*shape)(const std::string&);
    bool visitorSends;  // the offer lists opus
};

class BrowserOffer : public ::testing::TestWithParam<OfferShape> {};

TEST_P(BrowserOffer, IsAnsweredAndTheVisitorsSenderKeepsReachingTheGuide) {
    const auto& param = GetParam();
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    Side guide = makeGuide(*factory);
    link(visitor, guide);
    auto channel = openGuideChannel(guide, "hello");
    ASSERT_TRUE(channel);

    // The guide sends opus with the payload type the recorded offer gives it, as a browser would.
    auto own = create(*guide.connection, true);
    ASSERT_TRUE(own);
    own->sdp = withOpusAt111(own->sdp);
    ASSERT_FALSE(apply(*guide.connection, true, *own));
    const std::string offer = param.shape(browserOffer(own->sdp));
    ASSERT_NE(offer.find("a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"), std::string::npos);
    ASSERT_FALSE(apply(*visitor.connection, false, {rtc::SdpType::Offer, offer})) << offer;
    rtc::Error error;
    auto answer = create(*visitor.connection, false, &error);
    ASSERT_TRUE(answer) << (error ? *error : "") << "\noffer:\n" << offer;
    ASSERT_FALSE(apply(*visitor.connection, true, *answer)) << answer->sdp;

    // Both sections answered in one bundle; audio with opus at the offer's payload type, sent and
    // received, when the offer has opus.
    EXPECT_EQ(valueOf(answer->sdp, "a=group:BUNDLE "),
              valueOf(offer, "a=mid:", 0) + " " + valueOf(offer, "a=mid:", 1))
        << answer->sdp;
    EXPECT_NE(answer->sdp.find("m=application "), std::string::npos) << answer->sdp;
    if (param.visitorSends) {
        EXPECT_EQ(valueOf(answer->sdp, "m=audio ", 0).substr(valueOf(answer->sdp, "m=audio ", 0).rfind(' ') + 1),
                  "111")
            << answer->sdp;
        EXPECT_NE(answer->sdp.find("a=sendrecv"), std::string::npos) << answer->sdp;
        EXPECT_NE(answer->sdp.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos) << answer->sdp;
    }
    ASSERT_FALSE(apply(*guide.connection, false, *answer)) << answer->sdp;
    if (!param.visitorSends) {
        // The test's guide sends opus all the same, which this answer did not agree on: what
        // follows would test the guide, not the visitor.
        EXPECT_EQ(answer->sdp.find("a=sendrecv"), std::string::npos) << answer->sdp;
        visitor.connection->close();
        guide.connection->close();
        return;
    }

    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->reached(IceConnectionState::Connected); }));
    ASSERT_TRUE(waitUntil([&] { return visitor.recorder->messages().size() == 1; }));
    EXPECT_EQ(visitor.recorder->messages().front().first, "hello");

    // The muted track sends a frame every 400 ms: every second, the guide decodes more. A sender
    // refused by webrtcbin stopped within the first second.
    ASSERT_TRUE(waitUntil([&] { return guide.connection->receivedAudioSamples() > 0; }, 10s));
    for (int second = 0; second < 4; ++second) {
        const auto before = guide.connection->receivedAudioSamples();
        std::this_thread::sleep_for(1s);
        EXPECT_GT(guide.connection->receivedAudioSamples(), before) << "second " << second;
    }
    EXPECT_TRUE(waitUntil([&] { return visitor.connection->receivedAudioSamples() > 4800; }, 10s));
    for (auto state : visitor.recorder->states()) {
        EXPECT_NE(state, IceConnectionState::Failed);
        EXPECT_NE(state, IceConnectionState::Disconnected);
    }
    visitor.connection->close();
    guide.connection->close();
}

std::string asRecorded(const std::string& sdp) { return sdp; }

// A guide that answers the visitor's offer but rejects its audio (port 0, out of the bundle) leaves
// a bundle led by the data section, which webrtcbin aborts on: the visitor refuses that answer
// with the reason in the log, and lives on.
TEST(RejectedAudio, AnAnswerBundlingOnlyTheDataSectionIsRefused) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    Side guide = makeGuide(*factory);
    guide.connection->createDataChannel("ReroZurez data", {});
    auto offer = create(*visitor.connection, true);
    ASSERT_TRUE(offer);
    ASSERT_FALSE(apply(*visitor.connection, true, *offer));
    ASSERT_FALSE(apply(*guide.connection, false, *offer));
    auto answer = create(*guide.connection, false);
    ASSERT_TRUE(answer);
    const std::string dataMid = valueOf(answer->sdp, "a=mid:", 1);
    const std::string rejecting =
        mapLines(answer->sdp, [&](int, const std::string& line) -> std::string {
            if (line.rfind("a=group:BUNDLE", 0) == 0) return "a=group:BUNDLE " + dataMid;
            if (line.rfind("m=audio ", 0) == 0) {
                return "m=audio 0 " + line.substr(line.find(' ', 8) + 1);
            }
            return line;
        });
    testing::internal::CaptureStderr();
    rtc::Error refused = apply(*visitor.connection, false, {rtc::SdpType::Answer, rejecting});
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused) << rejecting;
    EXPECT_NE(logged.find("webrtc error: remote answer refused: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("starts with the data section"), std::string::npos) << logged;
    visitor.connection->close();
    guide.connection->close();
}

// No refusal is silent: the adapter's own and webrtcbin's are logged as errors with the reason.
TEST(DescriptionRefusals, AreLoggedAsErrorsWithTheirReason) {
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    auto offer = create(*visitor.connection, true);
    ASSERT_TRUE(offer);
    struct Case {
        const char* name;
        bool local;
        rtc::SessionDescription description;
        const char* logged;
    } cases[] = {
        {"Unparsable", false, {rtc::SdpType::Offer, "not sdp"},
         "webrtc error: remote offer refused: the session description cannot be used: the "
         "description has no media section"},
        {"AnswerWithoutOffer", false, {rtc::SdpType::Answer, offer->sdp},
         "webrtc error: remote answer refused: there is no offer of ours to answer"},
        {"NeverCreatedHere", true, {rtc::SdpType::Answer, offer->sdp},
         "webrtc error: local answer refused: no description of this type was created here"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        rtc::Error error = apply(*visitor.connection, c.local, c.description);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(error) << c.name;
        EXPECT_NE(logged.find(c.logged), std::string::npos) << c.name << ": " << logged;
    }
    // webrtcbin's own refusal: a remote offer while our offer waits for its answer.
    ASSERT_FALSE(apply(*visitor.connection, true, *offer));
    testing::internal::CaptureStderr();
    rtc::Error error = apply(*visitor.connection, false, *offer);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(error);
    EXPECT_NE(logged.find("webrtc error: webrtcbin refused the remote offer: " + *error),
              std::string::npos)
        << logged;
    visitor.connection->close();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BrowserOffer,
    ::testing::Values(OfferShape{"AsRecorded", asRecorded, true},
                      OfferShape{"OpusListedLast", opusLast, true},
                      OfferShape{"CredentialsPerSection", ownCredentialsForData, true},
                      OfferShape{"OpusParameters", opusParameters, true},
                      OfferShape{"WithoutOpus", withoutOpus, false},
                      OfferShape{"OpusAtAnotherClockRate", opusOnlyAt16000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtctest
