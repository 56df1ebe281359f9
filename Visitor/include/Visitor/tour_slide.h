#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Visitor/visitor_export.h"

// One page of a live tour.
class VISITOR_EXPORT TourSlide {
public:
    std::string id;
    std::string title;
    std::string description;
    std::string asset;
    std::optional<std::vector<std::uint8_t>> assetBinary;
    std::int64_t sequence = 0;
    bool storage = false;
    bool shareable = false;
};
