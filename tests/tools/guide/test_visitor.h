/*
 * Declares the test visitor. It must be owned by a shared_ptr, because it hands weak_from_this to
 * its socket, its connections and its data channel. The usual order is construct, start, then
 * sendInit, with close at the end. Callbacks fill the lists and readers return copies of them
 * under mutex_, so tests can poll from the main thread while callbacks arrive elsewhere.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/lenient.h"
#include "platform/udp_socket/udp_socket.h"
#include "platform/webrtc/webrtc.h"

namespace guidetest {

namespace rtc = platform::webrtc;

// A bare visitor speaking the signalling protocol over a real UDP socket: sends "init", offers
// after the guide's "init" or answers the guide's "offer", trades candidates, adopts the guide's
// channel and sends its statistics message once the channel opens.
class TestVisitor : public platform::UdpSocketDelegate,
                    public rtc::PeerConnectionObserver,
                    public rtc::DataChannelObserver,
                    public std::enable_shared_from_this<TestVisitor> {
public:
    // The exact text sent as the first message on a newly opened channel; tests compare the
    // guide's first received visitor message against it.
    static constexpr const char* kStatistics =
        R"({"name":"tourStatistics","chunk":"{\"id\":\"v-1\",\"deviceType\":\"I\"}"})";

    explicit TestVisitor(std::string guideHost);
    void start();
    void sendInit();
    void close();

    std::vector<std::string> messages() const;
    std::vector<std::string> signalTypes() const;
    std::vector<rtc::IceConnectionState> states() const;
    // True if the state appeared at any point in the history, not only as the latest state.
    bool reached(rtc::IceConnectionState state) const;
    std::shared_ptr<rtc::DataChannel> channel() const;
    // Samples received so far on the current connection, or 0 without one.
    std::uint64_t receivedAudioSamples() const;

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const std::string& data,
                                 const platform::SocketAddress& from) override;
    void peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) override;
    void peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) override;
    void peerConnectionDidOpenDataChannel(std::shared_ptr<rtc::DataChannel> channel) override;
    void dataChannelDidChangeState() override;
    void dataChannelDidReceiveMessage(rtc::Bytes data, bool isBinary) override;

private:
    std::shared_ptr<rtc::PeerConnection> newConnection();
    void send(const platform::json::Json& message);
    void setLocalAndSend(std::shared_ptr<rtc::PeerConnection> connection,
                         std::optional<rtc::SessionDescription> description);

    // Used only as the destination of "init".
    const std::string guideHost_;
    const std::shared_ptr<rtc::PeerConnectionFactory> factory_;
    // Created once in the constructor and added to every new connection.
    std::shared_ptr<rtc::MediaStream> stream_;
    // Guards every field below it.
    mutable std::mutex mutex_;
    std::shared_ptr<platform::UdpSocket> socket_;
    std::shared_ptr<rtc::PeerConnection> connection_;
    std::shared_ptr<rtc::DataChannel> channel_;
    // The sender of the last parsed datagram, and the destination of every message except "init".
    platform::SocketAddress guideAddress_;
    // Reset by each new connection, so each connection sends statistics at most once.
    bool statisticsSent_ = false;
    std::vector<std::string> messages_;
    std::vector<std::string> signalTypes_;
    std::vector<rtc::IceConnectionState> states_;
};

}  // namespace guidetest
