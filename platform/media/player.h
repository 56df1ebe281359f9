#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/player_item.h"

namespace platform::media {

enum class PlayerStatus { Unknown, ReadyToPlay, Failed };

// Plays one item to the audio output. Every operation may be called from any thread; changes take
// effect in call order on the media layer's thread, while rate(), volume() and the like answer at
// once with the value last set.
class Player {
public:
    // nullptr when no player can be made for the item (no playback elements, or the item already
    // belongs to another player).
    static std::shared_ptr<Player> playerWithPlayerItem(std::shared_ptr<PlayerItem> item);
    virtual ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    PlayerStatus status() const;
    std::optional<std::string> error() const;
    std::shared_ptr<PlayerItem> currentItem() const { return item_; }

    // play() is setRate(1), pause() setRate(0). Reaching the end sets the rate to 0.
    void play();
    void pause();
    float rate() const;
    void setRate(float rate);
    float volume() const;
    void setVolume(float volume);
    double currentTime() const;

    void cancelPendingPrerolls();
    // Kept as set; this player never holds playback back to buffer first, whatever the value.
    bool automaticallyWaitsToMinimizeStalling() const;
    void setAutomaticallyWaitsToMinimizeStalling(bool waits);

protected:
    // Check usable() afterwards: false when the player could not be made.
    explicit Player(std::shared_ptr<PlayerItem> item);
    bool usable() const { return engine_ != nullptr; }

private:
    const std::shared_ptr<PlayerItem> item_;
    std::atomic<bool> waitsToMinimizeStalling_{true};
    std::shared_ptr<detail::PlaybackEngine> engine_;
};

}  // namespace platform::media
