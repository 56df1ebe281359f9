#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Visitor/shared_bytes.h"
#include "Visitor/visitor_export.h"

// One page of a live tour.
class VISITOR_EXPORT TourSlide {
public:
    std::string id;
    std::string title;
    std::string description;
    std::string asset;
    // The picture itself, when it came; copies of the slide share its bytes.
    std::optional<SharedBytes> assetBinary;
    std::int64_t sequence = 0;
    bool storage = false;
    bool shareable = false;

    // Never fails: a value that is not an object gives a slide with every field at its default.
    static TourSlide parse(const nlohmann::json& json);
    // Sorted stably by sequence; a value that is not an array gives no slides.
    static std::vector<TourSlide> parseSlides(const nlohmann::json& json);

    // With details, also "asset" (when set) and "assetBinary" (when present, as base64).
    nlohmann::json toJSON(bool details) const;
    static nlohmann::json toJSON(const std::vector<TourSlide>& slides);

    // The picture address sized for 1440 by 800; empty when the slide has no picture.
    std::string getAssetUrl() const;

private:
    std::string getResizedAsset(std::int64_t width, std::int64_t height) const;
};
