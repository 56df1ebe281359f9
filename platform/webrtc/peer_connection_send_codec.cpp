// The sending side of a connection: one chain per local track, and the codec and payload type
// each sends with, as the negotiation settles them.
#include "platform/webrtc/peer_connection_impl.h"

#include "platform/log/log.h"
#include "platform/webrtc/gst_helpers.h"
#include "platform/webrtc/media.h"
#include "platform/webrtc/sdp_text.h"
#include "platform/webrtc/send_chain.h"

namespace platform::webrtc::detail {
namespace {

using Clock = IceStateTracker::Clock;

constexpr int kSendCapsWaitMs = 3000;

}  // namespace

void PeerConnectionImpl::addStream(std::shared_ptr<MediaStream> stream) {
    if (!stream || isClosed()) return;
    for (const auto& track : stream->audioTracks()) buildSendChain(stream, track);
}

void PeerConnectionImpl::buildSendChain(const std::shared_ptr<MediaStream>& stream,
                                        const std::shared_ptr<AudioTrack>& track) {
    auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
    if (!local || isClosed()) return;
    auto chain = startSendChain(pipeline_, webrtc_, *local, stream, chainStopped());
    if (!chain) return;
    local->attachVolume(chain->volume);
    std::lock_guard lock(mutex_);
    sendChains_.push_back(std::move(chain));
    hasAudioSection_ = true;
}

void PeerConnectionImpl::removeStream(const std::shared_ptr<MediaStream>& stream) {
    std::vector<std::shared_ptr<SendChain>> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sendChains_.begin(); it != sendChains_.end();) {
            if ((*it)->stream == stream) {
                removed.push_back(*it);
                it = sendChains_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The chain stays in the pipeline until close, silenced: the stream is no longer carried.
    for (const auto& chain : removed) g_object_set(chain->volume->get(), "mute", TRUE, nullptr);
}

void PeerConnectionImpl::waitForSendCaps() {
    // webrtcbin leaves a sender that gets its caps only after the description was set blocked
    // for good, and matches offers against the caps it has seen: wait until every sender's caps
    // are there (a buffer or two, at most).
    std::vector<std::pair<GstPad*, int>> pads;
    {
        std::lock_guard lock(mutex_);
        for (const auto& chain : sendChains_) {
            if (chain->webrtcPad) {
                pads.emplace_back(GST_PAD(gst_object_ref(chain->webrtcPad)), chain->payloadType);
            }
        }
    }
    auto ready = [](GstPad* pad, int payloadType) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) return false;
        gst_caps_unref(caps);
        return payloadType > 0;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendCapsWaitMs);
    for (auto [pad, payloadType] : pads) {
        while (!ready(pad, payloadType) && Clock::now() < deadline) g_usleep(2000);
        if (debugEnabled() && !ready(pad, payloadType)) {
            log::writef(kLogCategory, log::Level::Debug,
                        "sender caps not ready for payload type %d", payloadType);
        }
        gst_object_unref(pad);
    }
}

void PeerConnectionImpl::adoptOfferedAudioCodec(const std::string& sdp) {
    // webrtcbin answers receive-only unless its sender's caps intersect the offered codec, and
    // they never do for an offer that sets other parameters than our payloader writes. Preferring
    // the offered codec itself, and sending with the offered payload type before the answer is
    // made, lets the answer send.
    // Opus wherever the offer lists it; an offer without opus is answered as webrtcbin can.
    int payloadType = -1;
    GstCaps* caps = offeredOpusCaps(sdp, &payloadType);
    if (!caps) {
        if (hasMediaLine(sdp, "audio")) {
            log::writef(kLogCategory, log::Level::Warning,
                        "the offer's audio section has no opus: the visitor cannot send on it");
        }
        return;
    }
    setSendCodec(caps, payloadType);
    gst_caps_unref(caps);
}

void PeerConnectionImpl::setSendCodec(GstCaps* preferences, int payloadType) {
    struct Target {
        GObject* transceiver;
        GstElement* payloader;
        std::shared_ptr<std::atomic<int>> agreed;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& chain : sendChains_) {
            if (!chain->transceiver) continue;
            if (payloadType >= 96 && payloadType <= 127) chain->payloadType = payloadType;
            targets.push_back({G_OBJECT(g_object_ref(chain->transceiver)),
                               GST_ELEMENT(gst_object_ref(chain->payloader->get())),
                               chain->agreedPayloadType});
        }
    }
    for (const auto& target : targets) {
        GstCaps* caps = preferences ? gst_caps_ref(preferences) : nullptr;
        if (!caps) g_object_get(target.transceiver, "codec-preferences", &caps, nullptr);
        if (caps && payloadType >= 96 && payloadType <= 127) {
            // The payloader may only switch to a payload type the preferences allow.
            caps = gst_caps_make_writable(caps);
            gst_caps_set_simple(caps, "payload", G_TYPE_INT, payloadType, nullptr);
        }
        if (caps) {
            g_object_set(target.transceiver, "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
        }
        if (payloadType >= 96 && payloadType <= 127) {
            guint current = 0;
            g_object_get(target.payloader, "pt", &current, nullptr);
            if (current != static_cast<guint>(payloadType)) {
                g_object_set(target.payloader, "pt", static_cast<guint>(payloadType), nullptr);
            }
            // From now on the payloader writes this type; packets with another are held back.
            target.agreed->store(payloadType, std::memory_order_release);
        }
        g_object_unref(target.transceiver);
        gst_object_unref(target.payloader);
    }
}

void PeerConnectionImpl::applySendPayloadType(int payloadType) {
    if (payloadType < 96 || payloadType > 127) return;
    setSendCodec(nullptr, payloadType);
}

}  // namespace platform::webrtc::detail
