#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform::media {

inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord =
    "AVAudioSessionCategoryPlayAndRecord";

using AudioSessionCategoryOptions = std::uint64_t;
inline constexpr AudioSessionCategoryOptions AVAudioSessionCategoryOptionMixWithOthers = 1;
inline constexpr AudioSessionCategoryOptions AVAudioSessionCategoryOptionDuckOthers = 2;
inline constexpr AudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowBluetooth = 4;

using AudioSessionSetActiveOptions = std::uint64_t;
inline constexpr AudioSessionSetActiveOptions AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1;

// The process's audio session: how its audio behaves towards other audio, and whether it is
// active. Playback and recording register their running I/O here; starting I/O activates the
// session, and the session cannot be deactivated while I/O runs. Thread-safe.
class AudioSession {
public:
    static AudioSession& shared();

    // Each returns the failure's description, or nothing on success.
    std::optional<std::string> setCategory(const std::string& category,
                                           AudioSessionCategoryOptions options = 0);
    std::optional<std::string> setActive(bool active, AudioSessionSetActiveOptions options = 0);

    std::string category() const;
    AudioSessionCategoryOptions categoryOptions() const;
    bool isActive() const;
    // Whether the last deactivation told other audio that it may resume.
    bool notifiedOthersOnDeactivation() const;

    // I/O of a player or recorder (any identity) starting or stopping; idempotent.
    void setIORunning(const void* owner, bool running);
    bool isIORunning() const;

private:
    AudioSession() = default;
    mutable std::mutex mutex_;
    std::string category_ = AVAudioSessionCategorySoloAmbient;
    AudioSessionCategoryOptions options_ = 0;
    bool active_ = false;
    bool notifiedOthers_ = false;
    std::set<const void*> running_;
};

}  // namespace platform::media
