#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Visitor/connection_config.h"
#include "Visitor/tour.h"
#include "platform/dispatch/timer.h"
#include "platform/json/lenient.h"
#include "platform/udp_socket/udp_socket.h"
#include "platform/webrtc/webrtc.h"
#include "signalling/peer.h"
#include "signalling/signal_inbox.h"

class TourStatistics;

namespace visitor {

// The signalling object of one joined tour: owns the UDP socket, the retry timer, the local media
// stream and the peers, and reports to the facade only through notifications.
//
// Threads: the facade's calling thread runs connect() and disconnect(); the main queue runs the
// socket's callbacks and the retry ticks (which may disconnect); the WebRTC stack's threads run
// the peers' callbacks. No thread owns a field: every field is guarded by one mutex. Steps copy
// what they need under it and call out (socket, WebRTC stack, notification centre) with it
// released, and each step changes the fields in one critical section, so a step on another thread
// sees it done or not begun, never half done.
class Communicator : public platform::UdpSocketDelegate,
                     public PeerDelegate,
                     public std::enable_shared_from_this<Communicator> {
public:
    static constexpr std::uint16_t udpPort = 3000;
    static constexpr const char* localStreamLabel = "ReroZurez";
    static constexpr double kRetryInterval = 2.0;
    static constexpr double kRetryWindow = 2700.0;
    static constexpr double kRejoinDelay = 3.0;
    // Room for bursts of datagrams while the main queue is busy; the kernel may grant less.
    static constexpr std::size_t kReceiveBufferBytes = 4 * 1024 * 1024;

    enum Tag : long { TagInit = 1, TagOffer = 2, TagAnswer = 3, TagCandidate = 4 };

    // factory: the WebRTC stack to use (null: the platform's default).
    static std::shared_ptr<Communicator> create(
        std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory = nullptr);
    ~Communicator() override;

    ConnectionConfig config() const;
    void setConfig(const ConnectionConfig& config);
    std::optional<Tour> tour() const;
    void setTour(std::optional<Tour> tour);

    void connect(const std::string& ip);
    void disconnect();
    std::shared_ptr<platform::webrtc::AudioTrack> getGuideMediaStream() const;
    void sendStatistics(const TourStatistics& statistics);

    // Inspection for tests and the facade.
    std::vector<std::shared_ptr<Peer>> peers() const;
    bool retry() const;
    bool hasSocket() const;
    std::shared_ptr<platform::UdpSocket> udpSocket() const;
    std::shared_ptr<platform::webrtc::MediaStream> localStream() const;
    bool retryTimerRunning() const;
    // Shortens the retry window of later connects (tests).
    void setRetryWindowForTesting(double seconds);

    // platform::UdpSocketDelegate (main queue). Only the guide's host is heard; its datagrams
    // are decoded off the main queue and handled back on it in arrival order.
    void udpSocketDidReceiveData(platform::UdpSocket& socket, const std::string& data,
                                 const platform::SocketAddress& fromAddress) override;
    void udpSocketDidClose(platform::UdpSocket& socket,
                           std::optional<std::error_code> error) override;

    // PeerDelegate (WebRTC thread)
    void didGenerateIceCandidate(Peer& peer,
                                 const platform::webrtc::IceCandidate& candidate) override;
    void didChangeIceConnectionState(Peer& peer,
                                     platform::webrtc::IceConnectionState newState) override;
    void didCreateSessionDescription(Peer& peer,
                                     const platform::webrtc::SessionDescription& sdp) override;
    void dataChannelDidChangeState(Peer& peer) override;
    void dataChannelDidReceiveMessage(Peer& peer, platform::webrtc::Bytes data) override;

private:
    explicit Communicator(std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory);

    std::error_code listenForSignals(const std::shared_ptr<platform::UdpSocket>& socket,
                                     std::uint16_t port);
    void setupLocalAudio(const std::shared_ptr<platform::webrtc::MediaStream>& stream);
    void startRetryTimer();
    void retryTick();
    void sendMessage(const platform::json::Json& message, const platform::SocketAddress* to,
                     long tag);
    bool isFromGuide(const platform::SocketAddress& address) const;
    // Whether a new connection could take this remote offer; an offer it could not makes no peer.
    static bool usableOffer(platform::webrtc::PeerConnectionFactory& factory,
                            const std::string& sdp);
    void handleMessage(signal_message::Received message, const platform::SocketAddress& from);

    // Negotiation (communicator_negotiation.cpp)
    void handleSignal(int type, const platform::json::Json& body,
                      const platform::SocketAddress& from);
    void handleInit(const platform::SocketAddress& from);
    void handleOffer(const platform::json::Json& body, const platform::SocketAddress& from);
    void handleAnswer(const platform::json::Json& body, const platform::SocketAddress& from);
    void handleCandidate(const platform::json::Json& body, const platform::SocketAddress& from);
    void clearPreviousPeer(const platform::SocketAddress& address);
    std::shared_ptr<Peer> addPeer(const platform::SocketAddress& address, std::uint16_t port);
    std::shared_ptr<platform::webrtc::PeerConnection> findPeerConnection(
        const platform::SocketAddress& address) const;
    // Removes a peer from peers_ and closes it, unless it has left already.
    void releasePeer(const std::shared_ptr<Peer>& peer);
    void closePeer(const std::shared_ptr<Peer>& peer,
                   const std::shared_ptr<platform::webrtc::MediaStream>& stream);
    void sendTour(const std::shared_ptr<Peer>& peer);
    // The guide's "stop": disconnects and reports it once what the data channel had received
    // before it has been handled.
    void stopAfterReceivedData();

    const std::shared_ptr<platform::webrtc::PeerConnectionFactory> factory_;
    const platform::webrtc::Configuration configuration_;
    const platform::webrtc::MediaConstraints constraints_;
    std::unique_ptr<SignalInbox> inbox_;  // set once by create()

    mutable std::mutex mutex_;
    std::optional<std::string> tourIP_;
    std::optional<std::string> tourHost_;  // tourIP_ normalised for sender checks
    std::shared_ptr<platform::webrtc::MediaStream> localStream_;
    std::shared_ptr<platform::UdpSocket> udpSocket_;
    std::vector<std::shared_ptr<Peer>> peers_;
    bool retry_ = true;
    std::optional<Tour> tour_;
    std::shared_ptr<platform::Timer> retryTimer_;
    std::optional<std::chrono::steady_clock::time_point> startRetryTimerTime_;
    ConnectionConfig config_;
    double retryWindow_ = kRetryWindow;
};

}  // namespace visitor
