#include "audio/react_player.h"

#include "platform/notification_center/notification_center.h"

std::shared_ptr<ReactPlayerItem> ReactPlayerItem::playerItemWithAsset(
    std::shared_ptr<platform::media::Asset> asset) {
    return std::make_shared<ReactPlayerItem>(std::move(asset));
}

ReactPlayerItem::~ReactPlayerItem() {
    // Whoever watched this item for its end watched under its address; a later item may reuse it.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::optional<double> ReactPlayerItem::reactPlayerId() const {
    if (!hasId_) return std::nullopt;
    return id_.load();
}

void ReactPlayerItem::setReactPlayerId(double id) {
    id_ = id;
    hasId_ = true;
}

std::shared_ptr<ReactPlayer> ReactPlayer::playerWithPlayerItem(std::shared_ptr<ReactPlayerItem> item) {
    std::shared_ptr<ReactPlayer> player(new ReactPlayer(std::move(item)));
    return player->usable() ? player : nullptr;
}
