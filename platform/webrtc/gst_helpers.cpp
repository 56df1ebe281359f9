/*
 * Helpers shared by the WebRTC adapter: mapping webrtcbin's enums onto the adapter's own, a steady
 * clock in nanoseconds, extracting opus preferences from an offer, and a pipeline bus watch. The
 * watch pairs a heap BusTarget with a GLib source. attachBusWatch creates it, onBusMessage reads
 * it on the context's thread for each message, and destroyBusTarget frees it with the source. The
 * handoff markers bracket each use of the target as it passes between threads.
 */
#include "platform/webrtc/gst_helpers.h"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/dispatch/handoff.h"
#include "platform/log/log.h"

namespace platform::webrtc::detail {
namespace {

// Callback data of a bus watch; it holds its own reference to the pipeline, dropped when the
// source is destroyed.
struct BusTarget {
    GstElement* pipeline;
    std::function<void(const std::string&)> stopped;
};

// The destroy notify of the watch's source, so it runs once, when the source is destroyed; it
// drops the pipeline reference taken in attachBusWatch.
void destroyBusTarget(gpointer data) {
    auto* target = static_cast<BusTarget*>(data);
    handoff::acquired(target);
    gst_object_unref(target->pipeline);
    delete target;
}

gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* target = static_cast<BusTarget*>(data);
    handoff::acquired(target);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_LATENCY:
            // The pipeline redistributes latency whenever an element reports that its latency
            // changed.
            gst_bin_recalculate_latency(GST_BIN(target->pipeline));
            break;
        case GST_MESSAGE_ERROR: {
            // An element that posts an error has stopped streaming: its chain is dead.
            GError* error = nullptr;
            gchar* detail = nullptr;
            gst_message_parse_error(message, &error, &detail);
            // The reason reads "source: message (detail)"; an element named enc reporting "failed"
            // with no debug detail gives "enc: failed ()".
            std::string reason = std::string(GST_OBJECT_NAME(message->src)) + ": " +
                                 (error ? error->message : "error") + " (" +
                                 (detail ? detail : "") + ")";
            g_clear_error(&error);
            g_free(detail);
            std::replace(reason.begin(), reason.end(), '\n', ' ');  // one log line
            if (target->stopped) target->stopped(reason);
            break;
        }
        case GST_MESSAGE_WARNING:
            // Warnings are parsed only when the debug level is on, since they are only logged.
            if (debugEnabled()) {
                GError* error = nullptr;
                gchar* detail = nullptr;
                gst_message_parse_warning(message, &error, &detail);
                log::writef(kLogCategory, log::Level::Debug, "%s: %s (%s)",
                            GST_OBJECT_NAME(message->src), error ? error->message : "",
                            detail ? detail : "");
                g_clear_error(&error);
                g_free(detail);
            }
            break;
        default:
            break;
    }
    handoff::released(target);  // before the watch's owner destroys it on another thread
    // The source stays attached after every message; only its owner's destroy removes it.
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool debugEnabled() {
    return log::enabled(kLogCategory, log::Level::Debug);
}

// The steady clock's epoch is unspecified, so only differences between these values mean anything.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

IceConnectionState toIceState(GstWebRTCICEConnectionState state) {
    switch (state) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
        // New and any state not listed map to New.
        default: return IceConnectionState::New;
    }
}

SignalingState toSignalingState(GstWebRTCSignalingState state) {
    switch (state) {
        case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPrAnswer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePrAnswer;
        // Stable and any value not listed map to Stable.
        default: return SignalingState::Stable;
    }
}

IceGatheringState toGatheringState(GstWebRTCICEGatheringState state) {
    switch (state) {
        case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::Gathering;
        case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::Complete;
        default: return IceGatheringState::New;
    }
}

GstWebRTCSDPType toGstType(SdpType type) {
    switch (type) {
        case SdpType::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
        case SdpType::PrAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
        case SdpType::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
        case SdpType::Rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    // Reached only for a value outside the enum, which is sent as an offer.
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

GstCaps* offeredOpusCaps(const std::string& text, int* payloadType) {
    // -1 is written first, so every early return leaves "no opus" in it.
    if (payloadType) *payloadType = -1;
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || !sdp) return nullptr;
    GstCaps* caps = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "audio") != 0) continue;
        // Only the first audio section counts, and in it opus wherever the offer lists it.
        for (guint f = 0; f < gst_sdp_media_formats_len(media) && !caps; ++f) {
            // Formats are payload type numbers as text; atoi turns a non-number into 0.
            const int pt = std::atoi(gst_sdp_media_get_format(media, f));
            GstCaps* candidate = gst_sdp_media_get_caps_from_media(media, pt);
            if (!candidate) continue;
            const GstStructure* s =
                gst_caps_get_size(candidate) > 0 ? gst_caps_get_structure(candidate, 0) : nullptr;
            const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
            int clockRate = 0;
            // Opus is always 48000/2 on the wire; another clock rate is nothing our encoder
            // can send.
            if (encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0 &&
                gst_structure_get_int(s, "clock-rate", &clockRate) && clockRate == 48000) {
                caps = candidate;
                if (payloadType) *payloadType = pt;
            } else {
                gst_caps_unref(candidate);
            }
        }
        // The first audio section ends the search whether or not it had opus.
        break;
    }
    if (caps) {
        // make_writable may hand back a copy, which replaces the pointer before the caps are
        // changed.
        caps = gst_caps_make_writable(caps);
        const GstSDPMedia* media = nullptr;
        // This finds the same first audio section the caps came from, so media is never null here.
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp) && !media; ++i) {
            const GstSDPMedia* m = gst_sdp_message_get_media(sdp, i);
            if (g_strcmp0(gst_sdp_media_get_media(m), "audio") == 0) media = m;
        }
        // The section's attributes are added as fields to every structure; the filter below then
        // drops those that do not constrain our sending.
        gst_sdp_media_attributes_to_caps(media, caps);
        for (guint j = 0; j < gst_caps_get_size(caps); ++j) {
            GstStructure* s = gst_caps_get_structure(caps, j);
            gst_structure_set_name(s, "application/x-rtp");
            // Keep the codec and its parameters; drop what describes the stream or the session.
            gst_structure_filter_and_map_in_place(
                s,
                [](GQuark field, GValue*, gpointer) -> gboolean {
                    // A field is kept when the lambda returns true: for example "sprop-stereo" and
                    // "payload" go, while a codec parameter such as "stereo" or "useinbandfec"
                    // stays.
                    const char* name = g_quark_to_string(field);
                    // The payload type and the offerer's "sprop-" facts about its own sending
                    // are no constraint on ours; webrtcbin checks our sender's caps against
                    // these preferences and rejects the section when they conflict. Header
                    // extensions ("extmap-<id>") are the payloader's to choose: handed to it as
                    // preferences, it adds one itself, rewrites the field, and webrtcbin then
                    // refuses the sender's caps.
                    return !g_str_has_prefix(name, "a-") && !g_str_has_prefix(name, "ssrc") &&
                           !g_str_has_prefix(name, "x-") && !g_str_has_prefix(name, "sprop-") &&
                           !g_str_has_prefix(name, "extmap") && g_strcmp0(name, "payload") != 0;
                },
                nullptr);
        }
    }
    // The message is freed whatever was found; the caller receives the reference to the returned
    // caps.
    gst_sdp_message_free(sdp);
    return caps;
}

GSource* attachBusWatch(GstElement* pipeline, GMainContext* context,
                        std::function<void(const std::string&)> stopped) {
    // gst_pipeline_get_bus returns a reference, dropped at the end once the watch holds its own.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    GSource* watch = gst_bus_create_watch(bus);
    // The target's pipeline reference keeps the pipeline alive for as long as the watch can call
    // back.
    auto* target = new BusTarget{GST_ELEMENT(gst_object_ref(pipeline)), std::move(stopped)};
    handoff::released(target);  // GLib hands it to the runtime's thread
    g_source_set_callback(watch, G_SOURCE_FUNC(onBusMessage), target, destroyBusTarget);
    // From here on, messages are dispatched on the thread running this context.
    g_source_attach(watch, context);
    gst_object_unref(bus);
    // The returned source carries the creation reference, which the caller must unref after
    // destroying it.
    return watch;
}

}  // namespace platform::webrtc::detail
