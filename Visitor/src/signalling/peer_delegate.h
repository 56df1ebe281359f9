#pragma once

#include "platform/webrtc/webrtc.h"

namespace visitor {

class Peer;

// How a peer reports to its owner (the communicator). Calls arrive on the WebRTC thread.
class PeerDelegate {
public:
    virtual ~PeerDelegate() = default;
    virtual void didGenerateIceCandidate(Peer& peer, const platform::webrtc::IceCandidate& candidate) = 0;
    // During this call the peer's inIceState() still holds the state before the change.
    virtual void didChangeIceConnectionState(Peer& peer,
                                             platform::webrtc::IceConnectionState newState) = 0;
    virtual void didCreateSessionDescription(Peer& peer,
                                             const platform::webrtc::SessionDescription& sdp) = 0;
    virtual void dataChannelDidChangeState(Peer& peer) = 0;
    virtual void dataChannelDidReceiveMessage(Peer& peer, platform::webrtc::Bytes data) = 0;
};

}  // namespace visitor
