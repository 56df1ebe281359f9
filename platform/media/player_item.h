#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/asset.h"
#include "platform/media/media_time.h"

namespace platform::media {

namespace detail {
class PlaybackEngine;
}

enum class PlayerItemStatus { Unknown, ReadyToPlay, Failed };

// Posted on the default notification centre, with the item as the object, when an item has played
// to its end. Posted on the media layer's own thread.
inline constexpr const char* AVPlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";

// One presentation of an asset: its loading state, duration, loaded ranges and seeking. An item
// starts loading when a player is made with it; one item serves one player.
class PlayerItem {
public:
    explicit PlayerItem(std::shared_ptr<Asset> asset);
    virtual ~PlayerItem();
    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    const std::shared_ptr<Asset>& asset() const { return asset_; }
    PlayerItemStatus status() const;
    // The failure's description once the status is Failed.
    std::optional<std::string> error() const;
    // Seconds: NaN while unknown, +infinity for a live stream.
    double duration() const;
    double currentTime() const;
    // Empty until the first media has loaded.
    std::vector<TimeRange> loadedTimeRanges() const;

    void setPreferredForwardBufferDuration(double seconds);
    double preferredForwardBufferDuration() const;

    // Moves the play position (exactly). The completion runs once, on the media layer's thread:
    // true when the seek finished, false when it could not be done or a later seek overtook it.
    void seekToTime(MediaTime time, std::function<void(bool finished)> completion = {});
    void cancelPendingSeeks();

private:
    friend class Player;
    std::shared_ptr<detail::PlaybackEngine> engine() const;
    bool attach(const std::shared_ptr<detail::PlaybackEngine>& engine);

    const std::shared_ptr<Asset> asset_;
    mutable std::mutex mutex_;
    std::weak_ptr<detail::PlaybackEngine> engine_;
    bool attached_ = false;
    double forwardBuffer_ = 0;
};

}  // namespace platform::media
