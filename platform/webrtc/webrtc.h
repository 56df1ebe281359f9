#pragma once

// The WebRTC stack as the visitor library sees it: factory, peer connections, session
// descriptions, ICE candidates and states, media streams with audio tracks, receivers and data
// channels. Every callback (observers and completions) runs on the adapter's own ordered executor
// (the "WebRTC thread"), never on a thread of the underlying media framework; no adapter lock is
// held while one runs, so callbacks may call back into the adapter.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::webrtc {

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPrAnswer, HaveRemotePrAnswer, Closed };
enum class IceGatheringState { New, Gathering, Complete };
enum class DataChannelState { Connecting, Open, Closing, Closed };
enum class SdpType { Offer, PrAnswer, Answer, Rollback };

const char* toString(IceConnectionState state);

// Runs `task` on the WebRTC thread after every callback queued so far: the messages and state
// changes that connections and channels have received by now reach their observers first.
void afterQueuedCallbacks(std::function<void()> task);

struct SessionDescription {
    SdpType type = SdpType::Offer;
    std::string sdp;
};

struct IceCandidate {
    std::string sdp;  // the candidate attribute text ("candidate:...")
    int sdpMLineIndex = 0;
    std::optional<std::string> sdpMid;
};

struct MediaConstraints {
    std::map<std::string, std::string> mandatory;
    std::map<std::string, std::string> optional;
};

struct Configuration {
    std::vector<std::string> iceServers;  // none by default: host candidates only
    // Local addresses for ICE host candidates. Empty: every interface's address is gathered.
    // Given (or loopback added), only these are used. libnice skips loopback, so 127.0.0.1 is
    // added by itself when no other interface is up or when remoteIsLoopback says the remote side
    // is reached over loopback.
    std::vector<std::string> localIceAddresses;
    bool remoteIsLoopback = false;
};

struct DataChannelInit {
    bool ordered = true;
    // A negotiated channel is agreed out of band and sends no open message to the remote side.
    bool negotiated = false;
    int id = -1;
};

using Bytes = std::string;

// Error text of a failed operation; nullopt means success.
using Error = std::optional<std::string>;

class AudioTrack {
public:
    virtual ~AudioTrack() = default;
    virtual std::string trackId() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class MediaStream {
public:
    virtual ~MediaStream() = default;
    virtual std::string streamId() const = 0;
    virtual std::vector<std::shared_ptr<AudioTrack>> audioTracks() const = 0;
    virtual void addAudioTrack(std::shared_ptr<AudioTrack> track) = 0;
    virtual void removeAudioTrack(const std::shared_ptr<AudioTrack>& track) = 0;
};

class RtpReceiver {
public:
    virtual ~RtpReceiver() = default;
    virtual std::shared_ptr<AudioTrack> track() const = 0;
};

class DataChannelObserver {
public:
    virtual ~DataChannelObserver() = default;
    virtual void dataChannelDidChangeState() = 0;
    // The message is handed over: a receiver may keep its bytes without copying them.
    virtual void dataChannelDidReceiveMessage(Bytes data, bool isBinary) = 0;
    virtual void dataChannelDidChangeBufferedAmount(std::uint64_t amount) {}
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual DataChannelState state() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    // The observer is held weakly: a channel never keeps its observer alive.
    virtual void setObserver(std::weak_ptr<DataChannelObserver> observer) = 0;
    virtual bool sendText(const std::string& text) = 0;
    virtual bool sendBinary(const Bytes& data) = 0;
    virtual void close() = 0;
};

class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void peerConnectionShouldNegotiate() {}
    virtual void peerConnectionDidChangeSignalingState(SignalingState state) {}
    virtual void peerConnectionDidChangeIceGatheringState(IceGatheringState state) {}
    virtual void peerConnectionDidGenerateIceCandidate(const IceCandidate& candidate) {}
    virtual void peerConnectionDidChangeIceConnectionState(IceConnectionState state) {}
    virtual void peerConnectionDidAddStream(std::shared_ptr<MediaStream> stream) {}
    virtual void peerConnectionDidRemoveStream(std::shared_ptr<MediaStream> stream) {}
    virtual void peerConnectionDidOpenDataChannel(std::shared_ptr<DataChannel> channel) {}
};

class PeerConnection {
public:
    using DescriptionCompletion =
        std::function<void(std::optional<SessionDescription> description, Error error)>;
    using Completion = std::function<void(Error error)>;

    virtual ~PeerConnection() = default;
    // The observer is held weakly: a connection never keeps its observer alive.
    virtual void setObserver(std::weak_ptr<PeerConnectionObserver> observer) = 0;

    virtual void addStream(std::shared_ptr<MediaStream> stream) = 0;
    virtual void removeStream(const std::shared_ptr<MediaStream>& stream) = 0;
    virtual void createOffer(const MediaConstraints& constraints, DescriptionCompletion done) = 0;
    virtual void createAnswer(const MediaConstraints& constraints, DescriptionCompletion done) = 0;
    virtual void setLocalDescription(const SessionDescription& description, Completion done) = 0;
    virtual void setRemoteDescription(const SessionDescription& description, Completion done) = 0;
    virtual void addIceCandidate(const IceCandidate& candidate) = 0;
    virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                           const DataChannelInit& init) = 0;
    virtual std::vector<std::shared_ptr<RtpReceiver>> receivers() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    virtual std::optional<SessionDescription> localDescription() const = 0;
    virtual void close() = 0;

    // Test and benchmark hook: decoded audio frames (per channel) of the remote side's voice that
    // reached the output so far; stays still while the receiving track is disabled.
    virtual std::uint64_t receivedAudioSamples() const { return 0; }
};

class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;
    static std::shared_ptr<PeerConnectionFactory> create();

    virtual std::shared_ptr<PeerConnection> createPeerConnection(
        const Configuration& configuration, const MediaConstraints& constraints) = 0;
    virtual std::shared_ptr<MediaStream> createLocalMediaStream(const std::string& streamId) = 0;
    // An audio track fed by the device's default audio source (silence on a machine without one).
    virtual std::shared_ptr<AudioTrack> createAudioTrack(const std::string& trackId) = 0;
    // An audio track carrying a steady sine tone (the guide simulator's voice).
    virtual std::shared_ptr<AudioTrack> createToneTrack(const std::string& trackId,
                                                        double frequencyHz) {
        return createAudioTrack(trackId);
    }
    // Why a new connection would refuse this remote offer (the checks setRemoteDescription makes
    // first), or nullopt when it may take it; lets a caller skip making a connection for it.
    virtual std::optional<std::string> remoteOfferProblem(const std::string& sdp) const {
        return std::nullopt;
    }
};

}  // namespace platform::webrtc
