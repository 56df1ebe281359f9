#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GstElement GstElement;

namespace platform::webrtc::detail {

class RemoteAudioTrack;

// What streaming threads touch: plain counters and the receive side's build state. Held by the
// connection and by every probe and handler, so none of them ever needs the connection itself.
struct StreamTaps {
    std::atomic<std::int64_t> lastPacketNs{0};  // steady clock, last datagram from the remote
    std::atomic<std::uint64_t> receivedSamples{0};
    std::shared_ptr<RemoteAudioTrack> remoteTrack;
    std::mutex buildMutex;  // a receive chain is built wholly before closing, or not at all
    bool closing = false;
    // Set before the pipeline starts; called on a streaming thread when a received stream ends.
    std::function<void(const std::string& reason)> stopped;
};

// Notes the arrival time of every datagram the pipeline's ICE transports receive. Returns the
// handler id on the pipeline.
unsigned long watchRemotePackets(GstElement* pipeline, std::shared_ptr<StreamTaps> taps);

// Decodes each stream webrtcbin outputs into the audio output (see audio_output.h), behind the
// remote track's valve, counting the samples that reach it; announce() runs once a chain stands.
// Returns the handler id on webrtcbin.
unsigned long decodeRemoteAudio(GstElement* webrtc, std::shared_ptr<StreamTaps> taps,
                                std::function<void()> announce);

}  // namespace platform::webrtc::detail
