/*
 * Builds the GStreamer-backed objects behind the public WebRTC factory and names ICE connection
 * states for logs. Connections come from PeerConnectionImpl::create, streams and tracks from the
 * media types. Offers can be checked without any connection.
 */
#include "platform/gst/gst_runtime.h"
#include "platform/webrtc/description_check.h"
#include "platform/webrtc/media.h"
#include "platform/webrtc/peer_connection_impl.h"
#include "platform/webrtc/webrtc.h"

namespace platform::webrtc {
namespace {

class GstPeerConnectionFactory : public PeerConnectionFactory {
public:
    // Touches the runtime singleton, so that it exists once the factory is made, before any
    // connection asks for it.
    GstPeerConnectionFactory() { gst::GstRuntime::instance(); }

    std::shared_ptr<PeerConnection> createPeerConnection(
        const Configuration& configuration, const MediaConstraints& constraints) override {
        return detail::PeerConnectionImpl::create(configuration, constraints);
    }

    std::shared_ptr<MediaStream> createLocalMediaStream(const std::string& streamId) override {
        return std::make_shared<detail::MediaStreamImpl>(streamId);
    }

    // The frequency is unused for a silent source, so 0.0 is passed.
    std::shared_ptr<AudioTrack> createAudioTrack(const std::string& trackId) override {
        // No capture device is used: the visitor's own track only ever carries silence.
        return std::make_shared<detail::LocalAudioTrack>(
            trackId, detail::LocalAudioTrack::Source::Silence, 0.0);
    }

    std::shared_ptr<AudioTrack> createToneTrack(const std::string& trackId,
                                                double frequencyHz) override {
        return std::make_shared<detail::LocalAudioTrack>(
            trackId, detail::LocalAudioTrack::Source::Tone, frequencyHz);
    }

    // Runs the same parse-and-check that applying a description does, with no connection involved.
    // The outline comparison against a local description is not made here. The parsed message is
    // freed, since only the verdict is returned.
    std::optional<std::string> remoteOfferProblem(const std::string& sdp) const override {
        auto checked = detail::checkDescription(sdp);
        if (auto* problem = std::get_if<std::string>(&checked)) return *problem;
        gst_sdp_message_free(std::get<detail::CheckedDescription>(checked).message);
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::create() {
    return std::make_shared<GstPeerConnectionFactory>();
}

// A value outside the enum gives "unknown".
const char* toString(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::New: return "new";
        case IceConnectionState::Checking: return "checking";
        case IceConnectionState::Connected: return "connected";
        case IceConnectionState::Completed: return "completed";
        case IceConnectionState::Failed: return "failed";
        case IceConnectionState::Disconnected: return "disconnected";
        case IceConnectionState::Closed: return "closed";
    }
    return "unknown";
}

}  // namespace platform::webrtc
