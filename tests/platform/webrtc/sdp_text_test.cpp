#include "platform/webrtc/sdp_text.h"

#include <gtest/gtest.h>

namespace platform::webrtc::detail {
namespace {

const char* kSdp =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 101 0\r\nc=IN IP4 0.0.0.0\r\na=mid:audio0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";

TEST(SdpText, FindsMidPayloadTypeAndMediaLines) {
    EXPECT_EQ(midOfMediaLine(kSdp, 0), "audio0");
    EXPECT_EQ(midOfMediaLine(kSdp, 1), std::nullopt);  // section without a mid
    EXPECT_EQ(midOfMediaLine(kSdp, 2), std::nullopt);
    EXPECT_EQ(midOfMediaLine("", 0), std::nullopt);
    EXPECT_EQ(firstAudioPayloadType(kSdp), 101);
    EXPECT_EQ(firstAudioPayloadType("m=audio 9 RTP/AVP\r\n"), -1);
    EXPECT_EQ(firstAudioPayloadType("m=audio 9 RTP/AVP x1\r\n"), -1);
    EXPECT_EQ(firstAudioPayloadType("m=video 9 RTP/AVP 96\n"), -1);
    EXPECT_TRUE(hasMediaLine(kSdp, "application"));
    EXPECT_FALSE(hasMediaLine(kSdp, "video"));
}

}  // namespace
}  // namespace platform::webrtc::detail
