#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/webrtc.h"

namespace webrtctest {

namespace rtc = platform::webrtc;

// Records what one side hears; forwards its ICE candidates to the other side directly.
class Recorder : public rtc::PeerConnectionObserver,
                 public rtc::DataChannelObserver,
                 public std::enable_shared_from_this<Recorder> {
public:
    std::weak_ptr<rtc::PeerConnection> remote;

    void peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) override;
    void peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) override;
    void peerConnectionDidOpenDataChannel(std::shared_ptr<rtc::DataChannel> channel) override;
    void dataChannelDidChangeState() override;
    void dataChannelDidReceiveMessage(rtc::Bytes data, bool isBinary) override;

    // Sent from inside the observer call that reports the adopted or own channel open.
    void sendOnOpen(std::string text);
    void watch(const std::shared_ptr<rtc::DataChannel>& channel);

    std::vector<rtc::IceConnectionState> states() const;
    std::vector<std::pair<rtc::Bytes, bool>> messages() const;
    std::shared_ptr<rtc::DataChannel> channel() const;
    std::vector<rtc::IceCandidate> candidates() const;
    bool reached(rtc::IceConnectionState state) const;
    int channelsOpenedByRemote() const;

private:
    mutable std::mutex mutex_;
    std::vector<rtc::IceConnectionState> states_;
    std::vector<std::pair<rtc::Bytes, bool>> messages_;
    std::vector<rtc::IceCandidate> candidates_;
    std::shared_ptr<rtc::DataChannel> channel_;
    std::optional<std::string> openMessage_;
    int remoteChannels_ = 0;
};

struct Side {
    std::shared_ptr<rtc::PeerConnection> connection;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<rtc::MediaStream> stream;
    std::shared_ptr<rtc::AudioTrack> track;
};

// The visitor side: a silent, disabled track; the guide side: a tone.
Side makeVisitor(rtc::PeerConnectionFactory& factory);
Side makeGuide(rtc::PeerConnectionFactory& factory);
void link(Side& a, Side& b);
// The guide's data channel, watched by its recorder, sending `firstMessage` as soon as it opens;
// null when the connection refused to make it.
std::shared_ptr<rtc::DataChannel> openGuideChannel(Side& guide, std::string firstMessage);

rtc::MediaConstraints visitorConstraints();
// The visitor's offer rewrite: one opus payload type 101 with low-rate parameters, "b=AS:32", no
// rtcp-fb lines.
std::string rewriteOffer(const std::string& sdp);

// Runs one asynchronous operation and waits for its completion.
std::optional<rtc::SessionDescription> create(rtc::PeerConnection& connection, bool offer,
                                              rtc::Error* error = nullptr);
rtc::Error apply(rtc::PeerConnection& connection, bool local, const rtc::SessionDescription& d);

// offerer offers (rewritten through the function when given), answerer answers.
bool negotiate(Side& offerer, Side& answerer,
               const std::function<std::string(const std::string&)>& rewrite = {});

bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace webrtctest
