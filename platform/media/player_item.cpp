/*
 * PlayerItem holds its asset and, once a Player attaches one, a weak pointer to its
 * PlaybackEngine. Each query locks that pointer and forwards to the engine, answering Unknown,
 * NaN, 0 or nothing when there is none. The preferred forward buffer is stored here too, so a
 * value set before attaching reaches the engine through Player and one set after is passed on
 * directly.
 */
#include "platform/media/player_item.h"

#include <limits>

#include "platform/media/gst_media.h"
#include "platform/media/playback_engine.h"

namespace platform::media {

PlayerItem::PlayerItem(std::shared_ptr<Asset> asset) : asset_(std::move(asset)) {}

PlayerItem::~PlayerItem() = default;

std::shared_ptr<detail::PlaybackEngine> PlayerItem::engine() const {
    std::lock_guard lock(mutex_);
    // The weak pointer never keeps the engine alive; the Player owns it.
    return engine_.lock();
}

bool PlayerItem::attach(const std::shared_ptr<detail::PlaybackEngine>& engine) {
    std::lock_guard lock(mutex_);
    // attached_ stays true even after the engine is gone, so an item can serve only one player.
    if (attached_) return false;
    attached_ = true;
    engine_ = engine;
    return true;
}

PlayerItemStatus PlayerItem::status() const {
    auto engine = this->engine();
    return engine ? engine->itemStatus() : PlayerItemStatus::Unknown;
}

std::optional<std::string> PlayerItem::error() const {
    auto engine = this->engine();
    return engine ? engine->itemError() : std::nullopt;
}

double PlayerItem::duration() const {
    auto engine = this->engine();
    return engine ? engine->duration() : std::numeric_limits<double>::quiet_NaN();
}

double PlayerItem::currentTime() const {
    auto engine = this->engine();
    return engine ? engine->currentTime() : 0;
}

std::vector<TimeRange> PlayerItem::loadedTimeRanges() const {
    auto engine = this->engine();
    return engine ? engine->loadedTimeRanges() : std::vector<TimeRange>{};
}

void PlayerItem::setPreferredForwardBufferDuration(double seconds) {
    std::shared_ptr<detail::PlaybackEngine> engine;
    {
        std::lock_guard lock(mutex_);
        forwardBuffer_ = seconds;
        engine = engine_.lock();
    }
    // Forwarded outside the item's lock.
    if (engine) engine->setForwardBufferDuration(seconds);
}

double PlayerItem::preferredForwardBufferDuration() const {
    std::lock_guard lock(mutex_);
    return forwardBuffer_;
}

void PlayerItem::seekToTime(MediaTime time, std::function<void(bool finished)> completion) {
    if (auto engine = this->engine()) {
        engine->seek(time, std::move(completion));
    } else if (completion) {
        // Without an engine the completion still runs once, with false, on the media queue,
        // matching the engine's own failures.
        detail::mediaQueue().async([completion = std::move(completion)] { completion(false); });
    }
}

void PlayerItem::cancelPendingSeeks() {
    // Without an engine no seek can be pending.
    if (auto engine = this->engine()) engine->cancelPendingSeeks();
}

}  // namespace platform::media
