#pragma once

#include "platform/webrtc/webrtc.h"

typedef struct _GstPromise GstPromise;

namespace platform::webrtc::detail {

// Promises for webrtcbin's create-offer/create-answer and set-*-description signals. Their
// completion runs on the WebRTC thread with a copy of the result; a promise webrtcbin drops
// unanswered still completes, with an error. The caller owns the returned reference.
GstPromise* descriptionPromise(bool offer, PeerConnection::DescriptionCompletion done);
GstPromise* completionPromise(PeerConnection::Completion done);

}  // namespace platform::webrtc::detail
