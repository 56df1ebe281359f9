/*
 * Checks the SDP text helpers against small hand-written descriptions: finding a section's mid by
 * media-line index, the first audio payload type, whether a media kind is present, and the opus
 * payload type. Absence is reported as nullopt or -1.
 */
#include "platform/webrtc/sdp_text.h"

#include <gtest/gtest.h>

namespace platform::webrtc::detail {
namespace {

// Two media sections: audio with mid audio0 listing payloads 101 and 0, and application with no
// mid.
const char* kSdp =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 101 0\r\nc=IN IP4 0.0.0.0\r\na=mid:audio0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";

TEST(SdpText, FindsMidPayloadTypeAndMediaLines) {
    EXPECT_EQ(midOfMediaLine(kSdp, 0), "audio0");
    EXPECT_EQ(midOfMediaLine(kSdp, 1), std::nullopt);  // section without a mid
    // Index 2 is past the last of the two m= lines.
    EXPECT_EQ(midOfMediaLine(kSdp, 2), std::nullopt);
    EXPECT_EQ(midOfMediaLine("", 0), std::nullopt);
    EXPECT_EQ(firstAudioPayloadType(kSdp), 101);
    // An audio line with no payload, or with a non-numeric first payload such as x1, yields -1, as
    // does a description with only video.
    EXPECT_EQ(firstAudioPayloadType("m=audio 9 RTP/AVP\r\n"), -1);
    EXPECT_EQ(firstAudioPayloadType("m=audio 9 RTP/AVP x1\r\n"), -1);
    EXPECT_EQ(firstAudioPayloadType("m=video 9 RTP/AVP 96\n"), -1);
    EXPECT_TRUE(hasMediaLine(kSdp, "application"));
    EXPECT_FALSE(hasMediaLine(kSdp, "video"));
}

struct OpusCase {
    const char* name;
    const char* sdp;
    int expected;
};

class OpusPayloadTypeTest : public ::testing::TestWithParam<OpusCase> {};

TEST_P(OpusPayloadTypeTest, FindsOpusWhereverTheFirstAudioSectionListsIt) {
    EXPECT_EQ(opusPayloadType(GetParam().sdp), GetParam().expected);
}

// Cases cover matching "OPUS" regardless of case and looking only in the first audio section. They
// also reject a name merely starting with opus and payload type 300, beyond RTP's 7-bit range.
// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Offers, OpusPayloadTypeTest,
    ::testing::Values(
        OpusCase{"First", "m=audio 9 P 111 0\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n", 111},
        OpusCase{"AfterOthers",
                 "m=audio 9 P 0 8 96\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                 "a=rtpmap:96 OPUS/48000/2\r\n",
                 96},
        OpusCase{"NoOpus", "m=audio 9 P 0\r\na=rtpmap:0 PCMU/8000\r\n", -1},
        OpusCase{"OpusOnlyInALaterSection",
                 "m=audio 9 P 0\r\na=rtpmap:0 PCMU/8000\r\nm=audio 9 P 111\r\n"
                 "a=rtpmap:111 opus/48000/2\r\n",
                 -1},
        OpusCase{"OpusOnlyInVideo", "m=video 9 P 111\r\na=rtpmap:111 opus/48000/2\r\n", -1},
        OpusCase{"NotOpusButStartsLikeIt", "m=audio 9 P 100\r\na=rtpmap:100 opusx/48000\r\n", -1},
        OpusCase{"BadPayloadType", "m=audio 9 P 300\r\na=rtpmap:300 opus/48000/2\r\n", -1},
        OpusCase{"Empty", "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::webrtc::detail
