/*
 * Player owns one PlaybackEngine made for its item. The constructor builds the engine and attaches
 * it to the item, and each other call forwards to it or answers a default when there is none.
 */
#include "platform/media/player.h"

#include "platform/media/playback_engine.h"

namespace platform::media {

// nullptr when the constructor kept no engine: a null item, missing elements, or an item already
// attached.
std::shared_ptr<Player> Player::playerWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<Player> player(new Player(std::move(item)));
    return player->usable() ? player : nullptr;
}

Player::Player(std::shared_ptr<PlayerItem> item) : item_(std::move(item)) {
    if (!item_) return;
    auto engine = detail::PlaybackEngine::create(item_);
    // attach refuses an item that already has an engine; the new engine is then dropped here.
    if (engine && item_->attach(engine)) {
        engine_ = std::move(engine);
        // A preferred duration set on the item before this player existed is applied now; 0 keeps
        // the engine's default.
        double forward = item_->preferredForwardBufferDuration();
        if (forward > 0) engine_->setForwardBufferDuration(forward);
    }
}

Player::~Player() = default;

PlayerStatus Player::status() const {
    // Failed exactly when there is no engine; a player from playerWithPlayerItem always has one.
    return engine_ ? PlayerStatus::ReadyToPlay : PlayerStatus::Failed;
}

std::optional<std::string> Player::error() const {
    if (engine_) return std::nullopt;
    return "The player could not be made for this item";
}

void Player::play() { setRate(1.0f); }

void Player::pause() { setRate(0.0f); }

float Player::rate() const { return engine_ ? engine_->rate() : 0.0f; }

void Player::setRate(float rate) {
    if (engine_) engine_->setRate(rate);
}

float Player::volume() const { return engine_ ? engine_->volume() : 1.0f; }

void Player::setVolume(float volume) {
    if (engine_) engine_->setVolume(volume);
}

double Player::currentTime() const { return engine_ ? engine_->currentTime() : 0; }

void Player::cancelPendingPrerolls() {}

bool Player::automaticallyWaitsToMinimizeStalling() const { return waitsToMinimizeStalling_; }

void Player::setAutomaticallyWaitsToMinimizeStalling(bool waits) { waitsToMinimizeStalling_ = waits; }

}  // namespace platform::media
