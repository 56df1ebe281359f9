/*
 * Holds the process-wide chain watch and the audio tracks and stream behind the adapter's media
 * API. ElementRef keeps a GStreamer element alive through its own reference. A local track mutes
 * every volume element it is attached to, a remote track drives the drop property of one valve,
 * and a stream keeps a list of tracks. The tracks and the stream read and write their state under
 * their own mutex.
 */
#include "platform/webrtc/media.h"

#include <gst/gst.h>

#include <algorithm>

namespace platform::webrtc::detail {
namespace {

std::mutex watchMutex;
std::shared_ptr<const ChainWatch> currentWatch;

}  // namespace

void setChainWatch(std::shared_ptr<const ChainWatch> watch) {
    std::lock_guard lock(watchMutex);
    currentWatch = std::move(watch);
}

// Returns a copy of the pointer, so the caller's watch stays alive even if another is set
// meanwhile.
std::shared_ptr<const ChainWatch> chainWatch() {
    std::lock_guard lock(watchMutex);
    return currentWatch;
}

ElementRef::ElementRef(GstElement* element)
    : element_(GST_ELEMENT(gst_object_ref(element))) {}

ElementRef::~ElementRef() { gst_object_unref(element_); }

LocalAudioTrack::LocalAudioTrack(std::string trackId, Source source, double frequencyHz)
    : trackId_(std::move(trackId)), source_(source), frequencyHz_(frequencyHz) {}

bool LocalAudioTrack::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void LocalAudioTrack::setEnabled(bool enabled) {
    // Setting a property calls nothing of ours, so doing it under the lock keeps the elements in
    // the order the flag changed.
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    // Volumes are held weakly, so ones already destroyed are pruned before the rest are muted or
    // unmuted.
    std::erase_if(volumes_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : volumes_) {
        if (auto volume = weak.lock()) g_object_set(volume->get(), "mute", !enabled, nullptr);
    }
}

void LocalAudioTrack::attachVolume(const std::shared_ptr<ElementRef>& volume) {
    std::lock_guard lock(mutex_);
    std::erase_if(volumes_, [](const auto& weak) { return weak.expired(); });
    volumes_.push_back(volume);
    // The current flag applies at once, so a volume attached after setEnabled(false) starts muted.
    g_object_set(volume->get(), "mute", !enabled_, nullptr);
}

RemoteAudioTrack::RemoteAudioTrack(std::string trackId) : trackId_(std::move(trackId)) {}

bool RemoteAudioTrack::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void RemoteAudioTrack::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    if (valve_) g_object_set(valve_->get(), "drop", !enabled, nullptr);
}

void RemoteAudioTrack::attachValve(const std::shared_ptr<ElementRef>& valve) {
    std::lock_guard lock(mutex_);
    valve_ = valve;
    g_object_set(valve->get(), "drop", !enabled_, nullptr);
}

void RemoteAudioTrack::detachValve() {
    // Declared before the lock, so the valve reference swapped out is dropped after the mutex is
    // released.
    std::shared_ptr<ElementRef> valve;
    std::lock_guard lock(mutex_);
    valve.swap(valve_);
}

std::vector<std::shared_ptr<AudioTrack>> MediaStreamImpl::audioTracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

void MediaStreamImpl::addAudioTrack(std::shared_ptr<AudioTrack> track) {
    if (!track) return;
    std::lock_guard lock(mutex_);
    // A track added twice is kept once; a null track is ignored.
    if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) {
        tracks_.push_back(std::move(track));
    }
}

void MediaStreamImpl::removeAudioTrack(const std::shared_ptr<AudioTrack>& track) {
    std::lock_guard lock(mutex_);
    // Removes every entry equal to the track; a track that is absent changes nothing.
    std::erase(tracks_, track);
}

}  // namespace platform::webrtc::detail
