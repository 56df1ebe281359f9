/*
 * Checks, for three ways of negotiating a visitor-guide pair, that the visitor's receive chain
 * decodes opus directly at 48 kHz and leaves any audioresample in passthrough. It also checks that
 * the chain adds no latency past the jitter buffer. The fixture installs a chain watch whose
 * output callback records each track's sink, with its own reference, in Outputs. The test finds
 * the sink for the visitor's first receiver, searches the bin holding it for decoders and
 * resamplers, and queries latency at the sink pad.
 */
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "peer_pair.h"
#include "platform/webrtc/media.h"

namespace webrtctest {
namespace {

namespace detail = platform::webrtc::detail;

// The output sinks the receive chains built, by the track they play.
struct Outputs {
    // Guards sinks against the output callback appending while the test reads them.
    std::mutex mutex;
    std::vector<std::pair<const rtc::AudioTrack*, GstElement*>> sinks;
    // Drops the reference taken when each sink was recorded.
    ~Outputs() {
        for (auto& entry : sinks) gst_object_unref(entry.second);
    }
    // Matches by the track's address; null when no chain reported that track.
    GstElement* sinkOf(const rtc::AudioTrack* track) {
        std::lock_guard lock(mutex);
        for (auto& [playing, sink] : sinks)
            if (playing == track) return sink;
        return nullptr;
    }
};

// Every element of a factory in the bin holding the sink.
std::vector<GstElement*> siblings(GstElement* sink, const char* factoryName) {
    std::vector<GstElement*> found;
    // The parent's reference is released at the end; a sink with no parent yields an empty list.
    GstObject* bin = gst_object_get_parent(GST_OBJECT(sink));
    if (!bin) return found;
    // Recursion also reaches elements in nested bins; the loop ends on the first non-OK result, a
    // resync included.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(factory), factoryName) == 0)
            found.push_back(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(bin);
    return found;
}

int decodedRate(GstElement* decoder) {
    int rate = 0;
    GstPad* pad = gst_element_get_static_pad(decoder, "src");
    // Without negotiated caps on the src pad yet, or without a rate field, the result stays 0.
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return rate;
}

struct Negotiation {
    const char* name;
    bool visitorOffers;
    bool rewriteOffer;  // narrowband: maxplaybackrate=8000
};

class VoicePathTest : public ::testing::TestWithParam<Negotiation> {
protected:
    void SetUp() override {
        auto watch = std::make_shared<detail::ChainWatch>();
        // The lambda keeps its own shared_ptr to Outputs, so recorded sinks stay valid while the
        // global watch holds it.
        watch->output = [outputs = outputs_](const rtc::AudioTrack& track, GstElement* sink) {
            std::lock_guard lock(outputs->mutex);
            outputs->sinks.emplace_back(&track, GST_ELEMENT(gst_object_ref(sink)));
        };
        detail::setChainWatch(watch);
    }
    // Clearing the watch stops later chains from reporting into this test's Outputs.
    void TearDown() override { detail::setChainWatch(nullptr); }

    std::shared_ptr<Outputs> outputs_ = std::make_shared<Outputs>();
};

// However the stream was negotiated (a narrowband offer included), the visitor's decoder
// writes the output's 48 kHz itself: nothing is resampled, and the output waits only for the
// jitter buffer and its own deadline.
TEST_P(VoicePathTest, DecodesAtTheOutputsRateWithoutResampling) {
    const auto& param = GetParam();
    auto factory = rtc::PeerConnectionFactory::create();
    Side visitor = makeVisitor(*factory);
    Side guide = makeGuide(*factory);
    link(visitor, guide);
    // Created before negotiating so the session carries a data channel.
    guide.connection->createDataChannel("ReroZurez data", {});
    if (param.visitorOffers) {
        // nullptr becomes an empty std::function, which negotiate treats as no rewrite.
        ASSERT_TRUE(negotiate(visitor, guide, param.rewriteOffer ? rewriteOffer : nullptr));
    } else {
        ASSERT_TRUE(negotiate(guide, visitor));
    }
    // Waiting for more than 4800 new samples past the post-negotiation count ensures audio is
    // flowing and the receive chain has been built.
    const auto before = visitor.connection->receivedAudioSamples();
    ASSERT_TRUE(waitUntil([&] { return visitor.connection->receivedAudioSamples() > before + 4800; }));

    auto receivers = visitor.connection->receivers();
    ASSERT_FALSE(receivers.empty());
    GstElement* sink = outputs_->sinkOf(receivers.front()->track().get());
    ASSERT_TRUE(sink);

    auto decoders = siblings(sink, "opusdec");
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decodedRate(decoders.front()), 48000);
    for (GstElement* resampler : siblings(sink, "audioresample")) {
        EXPECT_TRUE(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(resampler)));
        gst_object_unref(resampler);
    }
    for (GstElement* decoder : decoders) gst_object_unref(decoder);

    GstQuery* query = gst_query_new_latency();
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    // The peer query asks the elements upstream of the sink; upstream receives the reported
    // minimum latency.
    ASSERT_TRUE(gst_pad_peer_query(sinkPad, query));
    GstClockTime upstream = 0;
    gst_query_parse_latency(query, nullptr, &upstream, nullptr);
    guint64 deadline = 0;
    g_object_get(sink, "processing-deadline", &deadline, nullptr);
    // The jitter buffer's 30 ms, and nothing after it; the deadline is shorter than GStreamer's 20.
    EXPECT_EQ(upstream, 30 * GST_MSECOND);
    EXPECT_LT(deadline, 20 * GST_MSECOND);
    gst_object_unref(sinkPad);
    gst_query_unref(query);

    visitor.connection->close();
    guide.connection->close();
}

// Only the narrowband case routes the visitor's offer through rewriteOffer; in GuideOffers the
// guide's offer goes unmodified.
INSTANTIATE_TEST_SUITE_P(
    Negotiations, VoicePathTest,
    ::testing::Values(Negotiation{"VisitorOffersNarrowband", true, true},
                      Negotiation{"VisitorOffersAsCreated", true, false},
                      Negotiation{"GuideOffers", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtctest
