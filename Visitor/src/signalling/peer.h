#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Visitor/connection_config.h"
#include "platform/udp_socket/socket_address.h"
#include "platform/webrtc/webrtc.h"
#include "signalling/peer_delegate.h"

namespace visitor {

// One WebRTC peer connection with the guide's device: receives the stack's callbacks for the
// connection and its data channel and reports them, with itself, to its delegate. It sends nothing
// over the network itself. Neither the connection nor the channel keeps the peer alive, and pending
// offer/answer completions refer to it weakly.
// Threads: the communicator creates it and sets its delegate on the facade's thread or the main
// queue; the WebRTC stack's threads deliver its callbacks. The connection, address, port and role
// never change; the rest is guarded by the mutex, which no callback holds while calling out.
class Peer : public platform::webrtc::PeerConnectionObserver,
             public platform::webrtc::DataChannelObserver,
             public std::enable_shared_from_this<Peer> {
public:
    static constexpr const char* kDataChannelLabel = "ReroZurez data";

    static std::shared_ptr<Peer> create(std::shared_ptr<platform::webrtc::PeerConnection> connection,
                                        platform::SocketAddress remoteAddress,
                                        std::uint16_t remotePort, bool isServer,
                                        ConnectionConfig config);

    std::shared_ptr<platform::webrtc::DataChannel> dataChannel() const;
    void setDataChannel(std::shared_ptr<platform::webrtc::DataChannel> channel);
    const std::shared_ptr<platform::webrtc::PeerConnection>& peerConnection() const {
        return peerConnection_;
    }
    const platform::SocketAddress& remoteAddress() const { return remoteAddress_; }
    std::uint16_t remotePort() const { return remotePort_; }
    std::shared_ptr<PeerDelegate> delegate() const;
    void setDelegate(std::shared_ptr<PeerDelegate> delegate);
    platform::webrtc::IceConnectionState inIceState() const;
    bool isServer() const { return isServer_; }
    std::string statisticsId() const;
    void setStatisticsId(std::string id);
    ConnectionConfig config() const;

    void sendOffer(const platform::webrtc::MediaConstraints& constraints);
    void sendAnswer(const platform::webrtc::MediaConstraints& constraints);

    // platform::webrtc::PeerConnectionObserver
    void peerConnectionDidGenerateIceCandidate(const platform::webrtc::IceCandidate& candidate) override;
    void peerConnectionDidChangeIceConnectionState(platform::webrtc::IceConnectionState state) override;
    void peerConnectionDidOpenDataChannel(std::shared_ptr<platform::webrtc::DataChannel> channel) override;
    // platform::webrtc::DataChannelObserver
    void dataChannelDidChangeState() override;
    void dataChannelDidReceiveMessage(platform::webrtc::Bytes data, bool isBinary) override;

private:
    Peer(std::shared_ptr<platform::webrtc::PeerConnection> connection,
         platform::SocketAddress remoteAddress, std::uint16_t remotePort, bool isServer,
         ConnectionConfig config);
    static void setLocalAndReport(std::weak_ptr<Peer> weak,
                                  platform::webrtc::SessionDescription description);

    const std::shared_ptr<platform::webrtc::PeerConnection> peerConnection_;
    const platform::SocketAddress remoteAddress_;
    const std::uint16_t remotePort_;
    const bool isServer_;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::webrtc::DataChannel> dataChannel_;
    std::shared_ptr<PeerDelegate> delegate_;
    platform::webrtc::IceConnectionState inIceState_ = platform::webrtc::IceConnectionState::Closed;
    std::string statisticsId_;
    ConnectionConfig config_;
};

}  // namespace visitor
