#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Visitor/shared_bytes.h"
#include "Visitor/tour_date.h"
#include "Visitor/tour_slide.h"
#include "Visitor/visitor_export.h"

// Every parse() below never fails: missing keys, values of another kind and values that are not
// objects read as defaults.

class VISITOR_EXPORT Location {
public:
    std::string label, addressLine, city, country, postalCode;

    Location() = default;
    Location(std::string label, std::string addressLine, std::string city, std::string country,
             std::string postalCode);

    static Location parse(const nlohmann::json& json);
    nlohmann::json toJSON() const;
};

class VISITOR_EXPORT Metadata {
public:
    std::string title;
    std::string description;
    std::string asset;
    std::int64_t numberOfParticipants = 0;
    double price = 0;
    // The picture itself, when it came; copies of the tour share its bytes.
    std::optional<SharedBytes> assetBinary;

    Metadata() = default;
    Metadata(std::string title, std::string description, std::string asset,
             std::int64_t numberOfParticipants, double price,
             std::optional<SharedBytes> assetBinary);

    // Library-internal: the picture bytes are never read; "price" is read but never written.
    static Metadata parse(const nlohmann::json& json);
    nlohmann::json toJSON(bool details) const;

    // The picture address sized for 375 by 203; empty when there is no picture.
    std::string getAssetUrl() const;

private:
    std::string getResizedAsset(std::int64_t width, std::int64_t height) const;
};

class VISITOR_EXPORT Network {
public:
    std::string ssid;
    // Plain text; the JSON that is read carries it as base64.
    std::string password;

    Network() = default;
    Network(std::string ssid, std::string password);

    static Network parse(const nlohmann::json& json);
    nlohmann::json toJSON() const;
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
    std::vector<TourDate> dates;
    std::vector<TourSlide> slides;
    bool started = false;
    std::string guideName;

    Tour() = default;
    Tour(std::string id, std::string name, std::string language, std::int64_t type,
         Location location, Metadata metadata, Network network, std::vector<TourDate> dates,
         std::vector<TourSlide> slides, bool started, std::string guideName);

    static Tour parse(const nlohmann::json& json);
    // One tour per element of "items", whatever the element holds.
    static std::vector<Tour> parseTours(const nlohmann::json& json);

    // details: the full form (with type, network and slides) or the short form (with guide).
    // Both carry "dates" with the date that applies now, moved to today, when there are dates.
    nlohmann::json toJSON(bool details) const;

    // The sized addresses of the tour picture and of every slide picture, in that order.
    std::vector<std::string> getImages() const;

    // Updates the first slide with the same id in place, or appends the slide.
    void addOrUpdateSlide(const TourSlide& tourSlide);

private:
    std::optional<TourDate> findDate() const;
};
