#pragma once

#include <cstdint>
#include <string>

#include "platform/gst/elements.h"
#include "platform/webrtc/webrtc.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

// Small pieces shared by the adapter's parts.
namespace platform::webrtc::detail {

// The adapter's category in the diagnostic log (ZZ_LOG=webrtc:debug shows pipeline errors and
// negotiation trouble).
inline constexpr const char* kLogCategory = "webrtc";

// A new element of the factory, or nullptr (and an error in the log) when its plugin is missing.
using gst::make;
// Whether the adapter's debug lines are written.
bool debugEnabled();
// Steady-clock nanoseconds.
std::int64_t nowNs();

IceConnectionState toIceState(GstWebRTCICEConnectionState state);
SignalingState toSignalingState(GstWebRTCSignalingState state);
IceGatheringState toGatheringState(GstWebRTCICEGatheringState state);
GstWebRTCSDPType toGstType(SdpType type);

// The caps of the first codec of the first audio section of an offer, as webrtcbin reads it,
// without what only describes the offerer's own sending (payload type, "sprop-" fields).
GstCaps* offeredAudioCaps(const std::string& sdp);

// A watch of the pipeline's bus on the given context: recalculates latency when asked, reports
// errors when debugging. Attached; the caller destroys and unrefs it.
GSource* attachBusWatch(GstElement* pipeline, GMainContext* context);

}  // namespace platform::webrtc::detail
