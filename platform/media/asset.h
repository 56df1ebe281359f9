#pragma once

#include <memory>

#include "platform/media/url.h"

namespace platform::media {

// A piece of timed media at an address. Loading happens in the player item that plays it.
class Asset {
public:
    static std::shared_ptr<Asset> assetWithUrl(Url url) {
        return std::shared_ptr<Asset>(new Asset(std::move(url)));
    }
    const Url& url() const { return url_; }

private:
    explicit Asset(Url url) : url_(std::move(url)) {}
    Url url_;
};

}  // namespace platform::media
