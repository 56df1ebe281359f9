#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Visitor/visitor_export.h"

// Who joined a live tour and with what kind of device; sent once to the guide's device per join.
class VISITOR_EXPORT TourStatistics {
public:
    std::string id;
    std::string tourId;
    std::string guideId;
    std::string deviceId;
    std::string deviceType;
    std::string deviceModel;
    std::string deviceManufacturer;
    std::string osVersion;
    std::string displaySize;
    std::string appVersion;
    std::string preferredLanguage;
    double latitude = 0;
    double longitude = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;

    TourStatistics() = default;
    TourStatistics(std::string id, std::string tourId, std::string guideId, std::string deviceId,
                   std::string deviceType, std::string deviceModel,
                   std::string deviceManufacturer, std::string osVersion,
                   std::string displaySize, std::string appVersion,
                   std::string preferredLanguage, double latitude, double longitude,
                   std::int64_t start, std::int64_t end);

    // The 13 entries sent to the guide: deviceModel as "model", preferredLanguage as
    // "language"; latitude and longitude are not sent.
    nlohmann::json toDict() const;
    // Reads the dictionary's keys plus "latitude" and "longitude"; never fails.
    static TourStatistics parse(const nlohmann::json& json);
};
