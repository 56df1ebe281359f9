/*
 * Builds the GstPromise objects handed to webrtcbin's description signals and turns their replies
 * into completions run on the WebRTC thread. Each promise owns a request box holding the
 * completion. The change callback takes the completion out, reads the reply (an error field, or
 * the offer or answer) and posts the completion with copies of the result. The promise's destroy
 * notify deletes the box, and a box whose completion was never taken posts it with "cancelled"
 * from its destructor.
 */
#include "platform/webrtc/description_requests.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "platform/gst/gst_runtime.h"
#include "platform/gst/locked_box.h"

namespace platform::webrtc::detail {
namespace {

// Completions run through the runtime's executor, not on the GStreamer thread that answered the
// promise.
void post(std::function<void()> task) { gst::GstRuntime::instance().post(std::move(task)); }

// The error a promise reply carries, if any.
std::optional<std::string> replyError(GstPromise* promise) {
    // Called from the change callback, so the wait returns at once; an interrupted or expired
    // promise counts as dropped.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "the request was dropped";
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A reply without an "error" field, or no reply structure at all, counts as success.
    if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "failed";
    g_clear_error(&error);
    return text;
}

struct DescriptionResult {
    bool offer = true;
    PeerConnection::DescriptionCompletion done;
};

struct DescriptionRequest : gst::LockedBox<DescriptionResult> {
    using LockedBox::LockedBox;
    ~DescriptionRequest() {
        // A request webrtcbin dropped unanswered still completes, with an error.
        if (auto done = take().done) post([done] { done(std::nullopt, "cancelled"); });
    }
    static void destroy(gpointer data) { delete static_cast<DescriptionRequest*>(data); }
};

void onDescriptionCreated(GstPromise* promise, gpointer data) {
    // Taking the result here leaves the destructor, run later by the destroy notify, no completion
    // to report as cancelled.
    auto request = static_cast<DescriptionRequest*>(data)->take();
    if (!request.done) return;
    std::optional<SessionDescription> result;
    Error error = replyError(promise);
    if (!error) {
        GstWebRTCSessionDescription* description = nullptr;
        const GstStructure* reply = gst_promise_get_reply(promise);
        // The field read is "offer" or "answer", as the request asked; a reply lacking it, or
        // holding a null description, becomes the error "no description".
        if (reply && gst_structure_get(reply, request.offer ? "offer" : "answer",
                                       GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) &&
            description) {
            // The SDP goes out as text, so the description can be freed before the completion
            // runs.
            gchar* text = gst_sdp_message_as_text(description->sdp);
            result = SessionDescription{request.offer ? SdpType::Offer : SdpType::Answer,
                                        text ? text : ""};
            g_free(text);
            gst_webrtc_session_description_free(description);
        } else {
            error = "no description";
        }
    }
    post([done = std::move(request.done), result, error] { done(result, error); });
}

struct ApplyResult {
    PeerConnection::Completion done;
};

struct ApplyRequest : gst::LockedBox<ApplyResult> {
    using LockedBox::LockedBox;
    ~ApplyRequest() {
        if (auto done = take().done) post([done] { done(std::string("cancelled")); });
    }
    static void destroy(gpointer data) { delete static_cast<ApplyRequest*>(data); }
};

void onApplyReply(GstPromise* promise, gpointer data) {
    auto request = static_cast<ApplyRequest*>(data)->take();
    if (!request.done) return;
    Error error = replyError(promise);
    post([done = std::move(request.done), error] { done(error); });
}

}  // namespace

GstPromise* descriptionPromise(bool offer, PeerConnection::DescriptionCompletion done) {
    auto* request = new DescriptionRequest(DescriptionResult{offer, std::move(done)});
    return gst_promise_new_with_change_func(onDescriptionCreated, request,
                                            DescriptionRequest::destroy);
}

GstPromise* completionPromise(PeerConnection::Completion done) {
    auto* request = new ApplyRequest(ApplyResult{std::move(done)});
    return gst_promise_new_with_change_func(onApplyReply, request, ApplyRequest::destroy);
}

}  // namespace platform::webrtc::detail
