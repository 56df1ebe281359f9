#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/webrtc/webrtc.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GObject GObject;

namespace platform::webrtc::detail {

class ElementRef;
class LocalAudioTrack;

// Caps every sender announces before negotiation: opus at 48000/2, as the visitor's offer says.
inline constexpr const char* kSendCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
    "encoding-params=(string)2,payload=96";
inline constexpr int kDefaultPayloadType = 96;

// One local track's sending chain in a connection's pipeline: source, opus encoder and payloader
// feeding a webrtcbin sink pad.
struct SendChain {
    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<ElementRef> volume;
    std::shared_ptr<ElementRef> payloader;
    GObject* transceiver = nullptr;
    GstPad* webrtcPad = nullptr;
    int payloadType = kDefaultPayloadType;  // guarded by the owning connection's mutex
    // The payload type the negotiation settled on; -1 until then. Only packets that carry it
    // leave the payloader: the first buffer, held by webrtcbin until the session is negotiated,
    // would otherwise go out with the payloader's default type.
    std::shared_ptr<std::atomic<int>> agreedPayloadType = std::make_shared<std::atomic<int>>(-1);
    SendChain() = default;
    SendChain(const SendChain&) = delete;
    SendChain& operator=(const SendChain&) = delete;
    ~SendChain();
};

// Called on a streaming thread when a chain's stream ends (end of stream reaching webrtcbin).
using ChainStopped = std::function<void(const std::string& reason)>;

// Builds, links and starts the chain for a track; nullptr when an element is missing.
std::shared_ptr<SendChain> startSendChain(GstElement* pipeline, GstElement* webrtc,
                                          const LocalAudioTrack& track,
                                          std::shared_ptr<MediaStream> stream,
                                          ChainStopped stopped);

}  // namespace platform::webrtc::detail
