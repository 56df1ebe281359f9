// Offers, answers and the descriptions applied to webrtcbin: what webrtcbin would abort on is
// refused here, with its reason.
#include "platform/webrtc/peer_connection_impl.h"

#include <variant>

#include "platform/gst/gst_runtime.h"
#include "platform/log/log.h"
#include "platform/webrtc/description_check.h"
#include "platform/webrtc/description_requests.h"
#include "platform/webrtc/gst_helpers.h"
#include "platform/webrtc/sdp_text.h"
#include "platform/webrtc/send_chain.h"

namespace platform::webrtc::detail {
namespace {

// Stream id of the silent negotiated channel that gives an offer its data section; far above the
// ids either side picks for channels it opens itself.
constexpr int kPlaceholderChannelId = 1001;

// Queues a task with the shared GStreamer runtime. Failures found before webrtcbin is asked are
// handed to the caller through here, not by calling the completion directly.
void post(std::function<void()> task) { gst::GstRuntime::instance().post(std::move(task)); }

// Used only to word log lines. A value outside the enum falls back to "description".
const char* typeName(SdpType type) {
    switch (type) {
        case SdpType::Offer: return "offer";
        case SdpType::PrAnswer: return "provisional answer";
        case SdpType::Answer: return "answer";
        case SdpType::Rollback: return "rollback";
    }
    return "description";
}

}  // namespace

// The decision is taken under the lock and the signals are emitted outside it. The data channel is
// re-checked after creation, because another call or a close may have come in between; the losing
// channel's reference is released. hasAudioSection_ is set before the transceiver is added, so a
// second offer with the same constraint adds no second audio section.
void PeerConnectionImpl::ensureOfferSections(const MediaConstraints& constraints) {
    bool addChannel = false, addAudio = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // webrtcbin puts a data section into an offer only when a channel exists. A negotiated
        // channel sends no open message, so the remote side sees none of ours and the channel it
        // opens itself is the one both use.
        addChannel = channels_.empty() && !placeholder_;
        // Only the exact text "true" counts: {"OfferToReceiveAudio": "true"} adds an audio
        // section, while "TRUE" or "1" add none.
        auto it = constraints.mandatory.find("OfferToReceiveAudio");
        addAudio = !hasAudioSection_ && it != constraints.mandatory.end() && it->second == "true";
        if (addAudio) hasAudioSection_ = true;
    }
    if (addChannel) {
        GstStructure* options =
            gst_structure_new("application/data-channel", "negotiated", G_TYPE_BOOLEAN, TRUE, "id",
                              G_TYPE_INT, kPlaceholderChannelId, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "placeholder", options, &channel);
        gst_structure_free(options);
        std::lock_guard lock(mutex_);
        if (placeholder_ || closed_) {
            if (channel) g_object_unref(channel);
        } else {
            placeholder_ = channel;
        }
    }
    if (addAudio) {
        // The transceiver is receive-only, with the send caps, so that the offer carries an audio
        // section. The reference the signal hands back is dropped at once, because only the
        // section matters here.
        GstCaps* caps = gst_caps_from_string(kSendCaps);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
        gst_caps_unref(caps);
        if (transceiver) gst_object_unref(transceiver);
    }
}

void PeerConnectionImpl::createOffer(const MediaConstraints& constraints,
                                     DescriptionCompletion done) {
    // Called first, so that the added sections appear in the offer webrtcbin is about to make.
    ensureOfferSections(constraints);
    createDescription(true, constraints, std::move(done));
}

void PeerConnectionImpl::createAnswer(const MediaConstraints& constraints,
                                      DescriptionCompletion done) {
    createDescription(false, constraints, std::move(done));
}

// A null completion means nothing is requested at all. The wrapper holds only a weak pointer, so a
// pending request does not keep the connection alive. It records the created description for the
// later local-description check. It logs a failure only while the connection is still open.
void PeerConnectionImpl::createDescription(bool offer, const MediaConstraints&,
                                           DescriptionCompletion done) {
    if (!done) return;
    if (isClosed()) {
        post([done = std::move(done)] { done(std::nullopt, "the connection is closed"); });
        return;
    }
    waitForSendCaps();
    // What webrtcbin created is what a local description of that type must match.
    auto noted = [weak = weak_from_this(), offer, done = std::move(done)](
                     std::optional<SessionDescription> description, Error error) {
        if (description && !error) {
            if (auto self = weak.lock()) self->noteCreated(offer, description->sdp);
        } else if (auto self = weak.lock(); self && !self->isClosed()) {
            log::writef(kLogCategory, log::Level::Error, "webrtcbin made no %s: %s",
                        offer ? "offer" : "answer", error ? error->c_str() : "no description");
        }
        done(std::move(description), std::move(error));
    };
    GstPromise* promise = descriptionPromise(offer, std::move(noted));
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

// An unusable result also clears the earlier one of that type. A later local description of that
// type is then refused with "no description of this type was created here", not compared with a
// stale outline. Only the outline is kept, so the parsed message is freed.
void PeerConnectionImpl::noteCreated(bool offer, const std::string& sdp) {
    auto checked = checkDescription(sdp);
    auto* usable = std::get_if<CheckedDescription>(&checked);
    std::lock_guard lock(mutex_);
    auto& created = offer ? createdOffer_ : createdAnswer_;
    if (!usable) {
        created.reset();
        log::writef(kLogCategory, log::Level::Error, "webrtcbin made an %s it cannot use: %s",
                    offer ? "offer" : "answer", std::get<std::string>(checked).c_str());
        return;
    }
    created = usable->media;
    gst_sdp_message_free(usable->message);
}

void PeerConnectionImpl::setLocalDescription(const SessionDescription& description,
                                             Completion done) {
    setDescription(true, description, std::move(done));
}

void PeerConnectionImpl::setRemoteDescription(const SessionDescription& description,
                                              Completion done) {
    setDescription(false, description, std::move(done));
}

// Recording localOutline_ and localType_ happens here, before webrtcbin has accepted the local
// description. Example: after we set a local answer, localType_ is Answer, so a remote answer is
// then refused as having no offer of ours to answer.
std::optional<std::string> PeerConnectionImpl::unfitDescription(bool local, SdpType type,
                                                              const MediaOutline& media) {
    std::lock_guard lock(mutex_);
    if (type == SdpType::Rollback) return "rolling back is not supported";
    if (local) {
        // webrtcbin builds its transceivers' transports from the description it created; one
        // whose sections differ from that (a rewrite gone wrong) trips its assertions.
        const auto& created = type == SdpType::Offer ? createdOffer_ : createdAnswer_;
        if (!created) return "no description of this type was created here";
        if (auto problem = outlineMismatch(media, *created)) return problem;
        localOutline_ = media;
        localType_ = type;
        return std::nullopt;
    }
    if (type == SdpType::Offer) {
        // A remote offer that arrives before any local description of ours passes without
        // comparison.
        if (localOutline_) return outlineMismatch(media, *localOutline_, true);
        return std::nullopt;
    }
    if (!localOutline_ || localType_ != SdpType::Offer) {
        return "there is no offer of ours to answer";
    }
    return outlineMismatch(media, *localOutline_);
}

void PeerConnectionImpl::setDescription(bool local, const SessionDescription& description,
                                        Completion done) {
    // A no-op stands in for a null completion, so every path below can call it without checking.
    if (!done) done = [](Error) {};
    // Takes done by reference and moves it into the posted task. Each caller therefore returns
    // right after calling it, and the completion runs at most once.
    auto fail = [&](std::string error) {
        post([done = std::move(done), error = std::move(error)] { done(error); });
    };
    if (isClosed()) return fail("the connection is closed");
    // webrtcbin aborts the process on some descriptions it cannot use instead of failing the
    // call: those are refused here.
    auto checked = checkDescription(description.sdp);
    std::optional<std::string> problem;
    if (auto* parseProblem = std::get_if<std::string>(&checked)) {
        problem = *parseProblem;
    } else if ((problem = unfitDescription(local, description.type,
                                           std::get<CheckedDescription>(checked).media))) {
        // The refused description is never handed on, so its parsed message is freed here. A parse
        // failure has no message to free.
        gst_sdp_message_free(std::get<CheckedDescription>(checked).message);
    }
    const char* what = local ? "local" : "remote";
    const char* kind = typeName(description.type);
    if (problem) {
        log::writef(kLogCategory, log::Level::Error, "%s %s refused: %s", what, kind,
                    problem->c_str());
        return fail(*problem);
    }
    auto& usable = std::get<CheckedDescription>(checked);
    if (!local) {
        // The map of bundled sections to their carrying section is stored before webrtcbin applies
        // the description. addIceCandidate uses it to send each remote candidate to the transport
        // that actually exists.
        auto carriers = shareBundleTransport(usable.message);
        std::lock_guard lock(mutex_);
        carriers_ = std::move(carriers);
    }
    // The GStreamer description takes ownership of the parsed message. Freeing it after the emit
    // also frees the message.
    GstWebRTCSessionDescription* gstDescription =
        gst_webrtc_session_description_new(toGstType(description.type), usable.message);
    if (local) {
        std::lock_guard lock(mutex_);
        // Candidates webrtcbin gathers before it confirms the local description find their mid in
        // this text.
        pendingLocalSdp_ = description.sdp;
    }
    GstPromise* promise = completionPromise(
        [weak = weak_from_this(), local, what, kind, description, done = std::move(done)](Error error) {
            if (!error) {
                if (auto self = weak.lock()) self->onDescriptionApplied(local, description);
            } else if (auto self = weak.lock(); self && !self->isClosed()) {
                log::writef(kLogCategory, log::Level::Error, "webrtcbin refused the %s %s: %s",
                            what, kind, error->c_str());
            }
            done(error);
        });
    g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                          gstDescription, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDescription);
}

// An audio line in either description makes receivers() report the remote track. Candidates queued
// while no remote description existed are replayed after the lock is released. addIceCandidate now
// passes them on because remoteDescriptionSet_ is true.
void PeerConnectionImpl::onDescriptionApplied(bool local, const SessionDescription& description) {
    std::vector<IceCandidate> pending;
    std::string localSdp;
    {
        std::lock_guard lock(mutex_);
        if (hasMediaLine(description.sdp, "audio")) hasAudioSection_ = true;
        if (local) {
            localDescription_ = description;
        } else {
            remoteDescriptionSet_ = true;
            pending.swap(pendingCandidates_);
        }
        if (localDescription_) localSdp = localDescription_->sdp;
    }
    for (const auto& candidate : pending) addIceCandidate(candidate);
    if (!local && description.type == SdpType::Offer) adoptOfferedAudioCodec(description.sdp);
    // Send with the payload type the session settled on (an offer may have been rewritten).
    if (!localSdp.empty()) {
        // Example: a local audio line "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" with 111 mapped to opus
        // sends with 111. Without opus, the first listed type is used, here 0.
        const int opus = opusPayloadType(localSdp);
        applySendPayloadType(opus >= 0 ? opus : firstAudioPayloadType(localSdp));
    }
}

}  // namespace platform::webrtc::detail
