/*
 * Converts tour slides between JSON and TourSlide values and builds sized asset URLs. parse reads
 * one object field by field through the lenient readers. parseSlides runs parse over each array
 * element and orders the result by sequence. toJSON writes the fields back, adding the asset and
 * its base64 bytes only when details is set, and the array form always sets it.
 */
#include "Visitor/tour_slide.h"

#include <algorithm>

#include "platform/json/lenient.h"
#include "platform/text/base64.h"
#include "records/tour_json.h"

namespace lenient = platform::json;
using visitor::tour_json::decodeFormText;

TourSlide TourSlide::parse(const nlohmann::json& json) {
    TourSlide slide;
    slide.id = lenient::string(json, "id");
    slide.title = decodeFormText(lenient::string(json, "title"));
    slide.description = decodeFormText(lenient::string(json, "description"));
    slide.asset = visitor::tour_json::assetSource(json);
    // Without the key, assetBinary keeps its default, and toJSON then writes no assetBinary for
    // this slide.
    if (lenient::has(json, "assetBinary")) {
        const auto text = lenient::string(json, "assetBinary");
        slide.assetBinary = platform::text::base64DecodeLenient(text);
    }
    slide.sequence = lenient::int64(json, "sequence");
    slide.storage = lenient::boolean(json, "storage");
    slide.shareable = lenient::boolean(json, "shareable");
    return slide;
}

std::vector<TourSlide> TourSlide::parseSlides(const nlohmann::json& json) {
    std::vector<TourSlide> slides;
    // Anything but an array yields an empty list, not an error.
    if (!json.is_array()) return slides;
    slides.reserve(json.size());
    for (const auto& element : json) slides.push_back(parse(element));
    // Stable, so slides with equal sequence keep the order they arrived in.
    std::stable_sort(slides.begin(), slides.end(), [](const TourSlide& a, const TourSlide& b) {
        return a.sequence < b.sequence;
    });
    return slides;
}

nlohmann::json TourSlide::toJSON(bool details) const {
    nlohmann::json json = {
        {"id", id},
        {"title", title},
        {"description", description},
        {"sequence", sequence},
        {"storage", storage},
        {"shareable", shareable},
    };
    if (details) {
        if (!asset.empty()) json["asset"] = visitor::tour_json::assetObject(asset);
        if (assetBinary) json["assetBinary"] = platform::text::base64Encode(*assetBinary);
    }
    return json;
}

nlohmann::json TourSlide::toJSON(const std::vector<TourSlide>& slides) {
    auto array = nlohmann::json::array();
    for (const auto& slide : slides) array.push_back(slide.toJSON(true));
    return array;
}

std::string TourSlide::getAssetUrl() const { return getResizedAsset(1440, 800); }

std::string TourSlide::getResizedAsset(std::int64_t width, std::int64_t height) const {
    // An empty asset stays empty rather than becoming a bare query. For asset a.jpg at 1440 by 800
    // the result is a.jpg?width=1440&height=800&aspectRatio=true.
    if (asset.empty()) return asset;
    return asset + "?width=" + std::to_string(width) + "&height=" + std::to_string(height) +
           "&aspectRatio=true";
}
