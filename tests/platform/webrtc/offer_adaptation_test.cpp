// What the adapter takes from a remote offer before webrtcbin sees it: the opus codec to send
// with, and one transport for a bundle whose sections carry their own ICE credentials.
#include <gtest/gtest.h>

#include "platform/webrtc/description_check.h"
#include "platform/webrtc/gst_helpers.h"

namespace platform::webrtc::detail {
namespace {

// GStreamer is initialised once for the suite because the caps and SDP calls below need it.
class OfferAdaptation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A minimal session part of version, origin, session name and timing, to which each test appends
// its media sections.
const std::string kHead = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

// Builds one audio section with mid 0 and two header extensions, so the test can check that the
// extensions never reach the caps.
std::string audioSection(const std::string& formats, const std::string& rtpmaps) {
    return "m=audio 9 UDP/TLS/RTP/SAVPF " + formats +
           "\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
           "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
           "a=extmap:2 urn:ietf:params:rtp-hdrext:sdes:mid\r\n" +
           rtpmaps;
}

// offeredOpusCaps must find opus wherever it is listed in the format list and report its payload
// type, as with 111 first or 109 last. With no opus, or text that is not SDP, it returns no caps
// and -1.
TEST_F(OfferAdaptation, SendsOpusWhereverItIsListedAndNeverTheOfferersExtensions) {
    struct Case {
        const char* name;
        std::string sdp;
        int payloadType;  // -1: no caps
    } cases[] = {
        {"OpusFirst",
         kHead + audioSection("111 0", "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
                                       "a=rtpmap:0 PCMU/8000\r\n"),
         111},
        {"OpusAfterPcmu",
         kHead + audioSection("0 8 109", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                                         "a=rtpmap:109 opus/48000/2\r\n"),
         109},
        {"NoOpus", kHead + audioSection("0 8", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"), -1},
        {"NotSdp", "nonsense", -1},
    };
    for (const auto& c : cases) {
        // Starts at 0 rather than -1, so the no-opus cases prove that the function writes -1
        // itself.
        int payloadType = 0;
        GstCaps* caps = offeredOpusCaps(c.sdp, &payloadType);
        EXPECT_EQ(payloadType, c.payloadType) << c.name;
        // A mismatch here stops the test, since the checks below read the caps.
        ASSERT_EQ(caps != nullptr, c.payloadType >= 0) << c.name;
        if (!caps) continue;
        // Only the first structure is checked, and its encoding name must be OPUS in any letter
        // case.
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        EXPECT_STRCASEEQ(gst_structure_get_string(s, "encoding-name"), "OPUS") << c.name;
        // No field may start with extmap and none may be payload: the payload type travels only
        // through the out parameter.
        for (int i = 0; i < gst_structure_n_fields(s); ++i) {
            const std::string field = gst_structure_nth_field_name(s, i);
            EXPECT_NE(field.rfind("extmap", 0), 0u) << c.name << ": " << field;
            EXPECT_NE(field, "payload") << c.name;
        }
        // The returned caps belong to the caller, which must unref them.
        gst_caps_unref(caps);
    }
}

// Holds one media section's ICE credentials and candidate lines, as read back after the transport
// is shared.
struct Section {
    std::string ufrag, pwd;
    std::vector<std::string> candidates;
};

// A missing ufrag or pwd reads as an empty string, and candidates are kept in attribute order.
Section sectionOf(const GstSDPMessage* sdp, guint index) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
    Section out;
    auto value = [&](const char* key) {
        const char* v = gst_sdp_media_get_attribute_val(media, key);
        return std::string(v ? v : "");
    };
    out.ufrag = value("ice-ufrag");
    out.pwd = value("ice-pwd");
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (g_strcmp0(a->key, "candidate") == 0) out.candidates.push_back(a->value);
    }
    return out;
}

// Builds a section with the given kind and mid. An empty ufrag leaves out both ufrag and pwd,
// where the pwd is "pwd-of-" plus the ufrag, and an empty candidate leaves out the candidate line.
std::string section(const std::string& kind, const std::string& mid, const std::string& ufrag,
                    const std::string& candidate) {
    std::string text = "m=" + kind + " 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n";
    if (!ufrag.empty()) text += "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:pwd-of-" + ufrag + "\r\n";
    text += "a=mid:" + mid + "\r\na=rtpmap:111 opus/48000/2\r\n";
    if (!candidate.empty()) text += "a=candidate:" + candidate + "\r\n";
    return text;
}

TEST_F(OfferAdaptation, GivesEveryBundledSectionTheFirstSectionsTransport) {
    const std::string c1 = "1 1 UDP 2015363327 127.0.0.5 40001 typ host";
    const std::string c2 = "1 1 UDP 2015363327 127.0.0.5 40002 typ host";
    // Sections: a (first of the bundle), b (bundled, own credentials and candidate), c (bundled,
    // the same candidate as a), d (in no bundle, keeps its own).
    const std::string text = kHead + "a=group:BUNDLE a b c\r\n" + section("audio", "a", "Ua", c1) +
                             section("audio", "b", "Ub", c2) + section("audio", "c", "", c1) +
                             section("audio", "d", "Ud", c2);
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(text.c_str(), &sdp), GST_SDP_OK);
    // Each entry is the index of the section whose transport that section uses. Here a, b and c
    // map to 0, while d, in no bundle, keeps its own index 3.
    EXPECT_EQ(shareBundleTransport(sdp), (std::vector<unsigned>{0, 0, 0, 3}));
    const Section a = sectionOf(sdp, 0), b = sectionOf(sdp, 1), c = sectionOf(sdp, 2),
                  d = sectionOf(sdp, 3);
    // Sections b and c take a's credentials and lose their candidates.
    for (const Section* bundled : {&b, &c}) {
        EXPECT_EQ(bundled->ufrag, "Ua");
        EXPECT_EQ(bundled->pwd, "pwd-of-Ua");
        EXPECT_TRUE(bundled->candidates.empty());
    }
    // Section a gains b's c2 after its own c1, while c's copy of c1 is not added a second time.
    EXPECT_EQ(a.candidates, (std::vector<std::string>{c1, c2}));
    EXPECT_EQ(d.ufrag, "Ud");
    // Section d keeps its own credentials and its one candidate.
    EXPECT_EQ(d.candidates, std::vector<std::string>{c2});
    gst_sdp_message_free(sdp);

    // Without a bundle, or with session-level credentials only, nothing changes.
    const std::string plain = kHead + "a=ice-ufrag:S\r\na=ice-pwd:session-pwd\r\n" +
                              "a=group:BUNDLE x y\r\n" + section("audio", "x", "", c1) +
                              section("audio", "y", "", "");
    ASSERT_EQ(gst_sdp_message_new_from_text(plain.c_str(), &sdp), GST_SDP_OK);
    // Both sections map to section 0; afterwards y reads the session ufrag S and x keeps its
    // single candidate.
    EXPECT_EQ(shareBundleTransport(sdp), (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(sectionOf(sdp, 1).ufrag, "S");
    EXPECT_EQ(sectionOf(sdp, 0).candidates, std::vector<std::string>{c1});
    // The parsed message is owned here and freed after the checks.
    gst_sdp_message_free(sdp);
}

}  // namespace
}  // namespace platform::webrtc::detail
