/*
 * Metadata record: parse reads text, participant count, price and the asset's source URL. toJSON
 * writes price never and the asset only in the detailed shape, and getResizedAsset builds a sized
 * image URL from the asset.
 */
#include "Visitor/tour.h"
#include "platform/json/lenient.h"
#include "records/tour_json.h"

namespace lenient = platform::json;

Metadata::Metadata(std::string title, std::string description, std::string asset,
                   std::int64_t numberOfParticipants, double price,
                   std::optional<SharedBytes> assetBinary)
    : title(std::move(title)),
      description(std::move(description)),
      asset(std::move(asset)),
      numberOfParticipants(numberOfParticipants),
      price(price),
      assetBinary(std::move(assetBinary)) {}

// The constructor's picture bytes (assetBinary) are not read from JSON, so a parsed record has
// none.
Metadata Metadata::parse(const nlohmann::json& json) {
    Metadata metadata;
    metadata.title = lenient::string(json, "title");
    metadata.description = lenient::string(json, "description");
    metadata.asset = visitor::tour_json::assetSource(json);
    metadata.numberOfParticipants = lenient::int64(json, "numberOfParticipants");
    metadata.price = lenient::number(json, "price");
    return metadata;
}

nlohmann::json Metadata::toJSON(bool details) const {
    nlohmann::json json = {
        {"title", title},
        {"description", description},
        {"numberOfParticipants", numberOfParticipants},
    };
    // Written even when empty, unlike a slide's.
    if (details) json["asset"] = visitor::tour_json::assetObject(asset);
    return json;
}

std::string Metadata::getAssetUrl() const { return getResizedAsset(375, 203); }

// An empty asset gives an empty URL. Otherwise the query is appended, so asset "a" with 375 and
// 203 gives "a?width=375&height=203&aspectRatio=true&fill=true".
std::string Metadata::getResizedAsset(std::int64_t width, std::int64_t height) const {
    if (asset.empty()) return {};
    return asset + "?width=" + std::to_string(width) + "&height=" + std::to_string(height) +
           "&aspectRatio=true&fill=true";
}
