/*
 * Declares a peer connection built on a GStreamer pipeline that holds a webrtcbin element. The
 * public methods implement the PeerConnection interface, and the on* handlers take events that
 * were copied from webrtcbin's threads. On the sending side, each local audio track gets its own
 * send chain. Those chains are kept in sendChains_ under mutex_, and setSendCodec later retunes
 * their payload type as negotiation settles it. StreamTaps are shared with the streaming-thread
 * probes, so those probes never need the connection itself.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/description_check.h"
#include "platform/webrtc/ice_state_tracker.h"
#include "platform/webrtc/webrtc.h"

// These are forward declarations of the GLib and GStreamer C types, so this header needs no
// GStreamer include.
typedef struct _GstElement GstElement;
typedef struct _GSource GSource;
typedef struct _GstCaps GstCaps;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace platform::webrtc::detail {

class DataChannelImpl;
struct SendChain;
struct StreamTaps;
class ElementRef;
class RemoteAudioTrack;

// A peer connection on one pipeline holding a webrtcbin. webrtcbin's signals and promise results
// are copied on its threads and handed to the WebRTC thread, where state is updated and observers
// and completions run without any lock of ours held.
class PeerConnectionImpl : public PeerConnection,
                           public std::enable_shared_from_this<PeerConnectionImpl> {
public:
    // The constructor is private, so every instance is owned by a shared_ptr, which
    // shared_from_this requires.
    static std::shared_ptr<PeerConnectionImpl> create(const Configuration& configuration,
                                                      const MediaConstraints& constraints);
    ~PeerConnectionImpl() override;

    void setObserver(std::weak_ptr<PeerConnectionObserver> observer) override;
    // Does nothing for a null stream or a closed connection; otherwise builds one send chain for
    // each audio track.
    void addStream(std::shared_ptr<MediaStream> stream) override;
    // Takes the matching chains out under mutex_ and mutes them after the lock is released; the
    // chains stay in the pipeline.
    void removeStream(const std::shared_ptr<MediaStream>& stream) override;
    void createOffer(const MediaConstraints& constraints, DescriptionCompletion done) override;
    void createAnswer(const MediaConstraints& constraints, DescriptionCompletion done) override;
    void setLocalDescription(const SessionDescription& description, Completion done) override;
    void setRemoteDescription(const SessionDescription& description, Completion done) override;
    void addIceCandidate(const IceCandidate& candidate) override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                   const DataChannelInit& init) override;
    std::vector<std::shared_ptr<RtpReceiver>> receivers() const override;
    IceConnectionState iceConnectionState() const override;
    std::optional<SessionDescription> localDescription() const override;
    void close() override;
    std::uint64_t receivedAudioSamples() const override;

    // WebRTC thread: events copied from webrtcbin's threads.
    void onStackIceState(IceConnectionState state);
    void onSignalingState(SignalingState state);
    void onGatheringState(IceGatheringState state);
    void onNegotiationNeeded();
    void onLocalCandidate(int mlineIndex, const std::string& candidate);
    void onRemoteChannel(std::shared_ptr<DataChannelImpl> channel);
    void onRemoteAudio();
    void onTick();
    void onDescriptionApplied(bool local, const SessionDescription& description);

private:
    PeerConnectionImpl(const Configuration& configuration);
    void start();
    void createDescription(bool offer, const MediaConstraints& constraints,
                           DescriptionCompletion done);
    void setDescription(bool local, const SessionDescription& description, Completion done);
    // Why webrtcbin could not use a description with these sections here; nullopt if it can.
    std::optional<std::string> unfitDescription(bool local, SdpType type,
                                                const MediaOutline& media);
    void noteCreated(bool offer, const std::string& sdp);
    void ensureOfferSections(const MediaConstraints& constraints);
    // Only a LocalAudioTrack gets a chain. The chain and hasAudioSection_ are recorded under
    // mutex_ once the chain has started.
    void buildSendChain(const std::shared_ptr<MediaStream>& stream,
                        const std::shared_ptr<AudioTrack>& track);
    // Ignores types outside the dynamic range 96–127. It passes no preferences, so each
    // transceiver keeps its own codec-preferences with only the payload rewritten.
    void applySendPayloadType(int payloadType);
    // Takes a reference to each pad under the lock and polls without it, every 2 ms, against a
    // single 3000 ms deadline shared by all pads.
    void waitForSendCaps();
    // Copies the transceiver and payloader references under mutex_ and sets their properties
    // unlocked. Storing the agreed type is what lets the payloader probe pass packets.
    void setSendCodec(GstCaps* preferences, int payloadType);
    // If the offer maps opus to 111, preferences and the payloader both switch to 111 before the
    // answer is created.
    void adoptOfferedAudioCodec(const std::string& sdp);
    void report(const std::vector<IceConnectionState>& states);
    // What a chain that stopped streaming calls, from whichever thread.
    std::function<void(const std::string&)> chainStopped();
    void onChainStopped(const std::string& reason);
    std::shared_ptr<PeerConnectionObserver> observer() const;
    bool isClosed() const;

    const Configuration configuration_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    // Shared with the probes, so it lives as long as the last of them.
    const std::shared_ptr<StreamTaps> taps_;

    // Guards sendChains_ and hasAudioSection_, and is never held across GStreamer property calls.
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::weak_ptr<PeerConnectionObserver> observer_;
    std::vector<unsigned long> handlers_;
    unsigned long pipelineHandler_ = 0;
    GSource* busWatch_ = nullptr;
    GSource* tick_ = nullptr;
    std::vector<std::shared_ptr<SendChain>> sendChains_;
    std::vector<std::shared_ptr<DataChannelImpl>> channels_;
    GstWebRTCDataChannel* placeholder_ = nullptr;
    // removeStream does not clear this flag.
    bool hasAudioSection_ = false;
    bool remoteDescriptionSet_ = false;
    std::vector<IceCandidate> pendingCandidates_;
    // For each section of the remote description, the section whose transport carries it.
    std::vector<unsigned> carriers_;
    std::optional<SessionDescription> localDescription_;
    std::string pendingLocalSdp_;
    std::optional<MediaOutline> createdOffer_, createdAnswer_, localOutline_;
    SdpType localType_ = SdpType::Offer;
    IceStateTracker tracker_;
};

}  // namespace platform::webrtc::detail
