#pragma once

#include <cstdint>
#include <functional>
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

// The caps of the opus codec of the first audio section of an offer, wherever the section lists
// it, as webrtcbin reads it, without what only describes the offerer's own sending (payload type,
// "sprop-" fields) or the stream (header extensions); nullptr when the section has no opus. The
// opus payload type goes to `payloadType` (-1 without opus).
GstCaps* offeredOpusCaps(const std::string& sdp, int* payloadType = nullptr);

// A watch of the pipeline's bus on the given context: recalculates latency when asked, hands
// every error (an element that stopped streaming) to `stopped` with its reason, and logs warnings
// when debugging. Attached; the caller destroys and unrefs it.
GSource* attachBusWatch(GstElement* pipeline, GMainContext* context,
                        std::function<void(const std::string&)> stopped);

}  // namespace platform::webrtc::detail
