#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webrtc/webrtc.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace platform::webrtc::detail {

// A GStreamer element held by reference; released on any thread.
class ElementRef {
public:
    explicit ElementRef(GstElement* element);  // takes a new reference
    ~ElementRef();
    ElementRef(const ElementRef&) = delete;
    ElementRef& operator=(const ElementRef&) = delete;
    GstElement* get() const { return element_; }

private:
    GstElement* element_;
};

// The visitor's (or the guide simulator's) own audio: each connection carrying the track builds its
// own source chain and registers its volume element, which follows the enabled flag.
class LocalAudioTrack : public AudioTrack {
public:
    enum class Source { Silence, Tone };
    LocalAudioTrack(std::string trackId, Source source, double frequencyHz);

    std::string trackId() const override { return trackId_; }
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    Source source() const { return source_; }
    double frequencyHz() const { return frequencyHz_; }
    void attachVolume(const std::shared_ptr<ElementRef>& volume);

private:
    const std::string trackId_;
    const Source source_;
    const double frequencyHz_;
    mutable std::mutex mutex_;
    bool enabled_ = true;
    std::vector<std::weak_ptr<ElementRef>> volumes_;
};

// The remote side's voice on one connection. Disabling it closes a valve in front of the sink, so
// no decoded sample reaches the output.
class RemoteAudioTrack : public AudioTrack {
public:
    explicit RemoteAudioTrack(std::string trackId);

    std::string trackId() const override { return trackId_; }
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // Called when the receive chain is built; the valve is set to the current flag.
    void attachValve(const std::shared_ptr<ElementRef>& valve);
    void detachValve();

private:
    const std::string trackId_;
    mutable std::mutex mutex_;
    bool enabled_ = true;
    std::shared_ptr<ElementRef> valve_;
};

class MediaStreamImpl : public MediaStream {
public:
    explicit MediaStreamImpl(std::string streamId) : streamId_(std::move(streamId)) {}

    std::string streamId() const override { return streamId_; }
    std::vector<std::shared_ptr<AudioTrack>> audioTracks() const override;
    void addAudioTrack(std::shared_ptr<AudioTrack> track) override;
    void removeAudioTrack(const std::shared_ptr<AudioTrack>& track) override;

private:
    const std::string streamId_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AudioTrack>> tracks_;
};

class RtpReceiverImpl : public RtpReceiver {
public:
    explicit RtpReceiverImpl(std::shared_ptr<AudioTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<AudioTrack> track() const override { return track_; }

private:
    const std::shared_ptr<AudioTrack> track_;
};

// Test and benchmark support: sees the chains as they are built, so that what flows through the
// real chains can be watched without building others. Called on the building thread (often a
// streaming thread); a watcher only adds probes or handlers and returns.
struct ChainWatch {
    // A local track's capture source, by its source pad, before the chain starts.
    std::function<void(const AudioTrack& track, GstPad* capturePad)> capture;
    // A remote track's output sink, before the chain starts.
    std::function<void(const AudioTrack& track, GstElement* sink)> output;
};
void setChainWatch(std::shared_ptr<const ChainWatch> watch);
std::shared_ptr<const ChainWatch> chainWatch();

}  // namespace platform::webrtc::detail
