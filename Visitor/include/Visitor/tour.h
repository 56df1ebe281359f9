#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Visitor/tour_slide.h"
#include "Visitor/visitor_export.h"

class VISITOR_EXPORT Location {
public:
    std::string label, addressLine, city, country, postalCode;
};

class VISITOR_EXPORT Metadata {
public:
    std::string title;
    std::string description;
    std::string asset;
    std::int64_t numberOfParticipants = 0;
    double price = 0;
    std::optional<std::vector<std::uint8_t>> assetBinary;
};

class VISITOR_EXPORT Network {
public:
    std::string ssid;
    std::string password;
};

class VISITOR_EXPORT Tour {
public:
    std::string id;
    std::string name;
    std::string language;
    std::int64_t type = 0;
    Location location;
    Metadata metadata;
    Network network;
    std::vector<TourSlide> slides;
    bool started = false;
    std::string guideName;
};
