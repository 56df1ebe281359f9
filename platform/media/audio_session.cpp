/*
 * Holds the process-wide audio session under one mutex: category, options, active flag and the set
 * of owners whose I/O runs. Starting I/O activates the session, and deactivation fails while any
 * owner is still registered.
 */
#include "platform/media/audio_session.h"

namespace platform::media {

AudioSession& AudioSession::shared() {
    // Allocated once and never deleted, so the session stays usable even while static objects are
    // destroyed at exit.
    static AudioSession* session = new AudioSession;
    return *session;
}

std::optional<std::string> AudioSession::setCategory(const std::string& category,
                                                     AudioSessionCategoryOptions options) {
    static const std::set<std::string> known = {
        AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient,
        AVAudioSessionCategoryPlayback, AVAudioSessionCategoryRecord,
        AVAudioSessionCategoryPlayAndRecord};
    // Unknown names are rejected before taking the lock; the options are stored as given,
    // unchecked.
    if (!known.count(category)) return "Unknown audio session category " + category;
    std::lock_guard lock(mutex_);
    category_ = category;
    options_ = options;
    return std::nullopt;
}

std::optional<std::string> AudioSession::setActive(bool active,
                                                   AudioSessionSetActiveOptions options) {
    std::lock_guard lock(mutex_);
    // Refused while any owner has running I/O, leaving every field unchanged.
    if (!active && !running_.empty())
        return "Deactivating an audio session that has running I/O. All I/O should be stopped or "
               "paused prior to deactivating the audio session.";
    active_ = active;
    // The notify flag is recorded only on deactivation; activating keeps the previous value.
    if (!active)
        notifiedOthers_ = (options & AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation) != 0;
    return std::nullopt;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

AudioSessionCategoryOptions AudioSession::categoryOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AudioSession::notifiedOthersOnDeactivation() const {
    std::lock_guard lock(mutex_);
    return notifiedOthers_;
}

void AudioSession::setIORunning(const void* owner, bool running) {
    std::lock_guard lock(mutex_);
    if (running) {
        // A set, so repeated starts by one owner count once and a single stop clears it.
        running_.insert(owner);
        active_ = true;
    } else {
        running_.erase(owner);
    }
}

bool AudioSession::isIORunning() const {
    std::lock_guard lock(mutex_);
    return !running_.empty();
}

}  // namespace platform::media
