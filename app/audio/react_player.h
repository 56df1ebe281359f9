#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/media/player.h"

// A player item that knows the id its player is pooled under.
class ReactPlayerItem : public platform::media::PlayerItem {
public:
    static std::shared_ptr<ReactPlayerItem> playerItemWithAsset(
        std::shared_ptr<platform::media::Asset> asset);
    explicit ReactPlayerItem(std::shared_ptr<platform::media::Asset> asset)
        : PlayerItem(std::move(asset)) {}
    ~ReactPlayerItem() override;

    std::optional<double> reactPlayerId() const;
    void setReactPlayerId(double id);

private:
    std::atomic<bool> hasId_{false};
    std::atomic<double> id_{0};
};

// A player with the module's playback choices.
class ReactPlayer : public platform::media::Player {
public:
    // nullptr when no player can be made for the item.
    static std::shared_ptr<ReactPlayer> playerWithPlayerItem(std::shared_ptr<ReactPlayerItem> item);

    std::atomic<bool> autoDestroy{false};
    std::atomic<bool> looping{false};
    // A new player plays at normal speed (at 0 it would make no sound until the bundle set one).
    std::atomic<float> speed{1.0f};

private:
    explicit ReactPlayer(std::shared_ptr<ReactPlayerItem> item) : Player(std::move(item)) {}
};
