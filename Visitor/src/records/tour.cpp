/*
 * Builds Tour records from JSON through the lenient accessors and writes them back in one of two
 * shapes. The detailed shape carries type, network and slides. The summary shape carries the guide
 * name instead. Both shapes gain a "dates" entry when findDate picks a date, and that choice
 * depends on the current system time. getImages lists the tour's and slides' asset URLs, and
 * addOrUpdateSlide merges a slide into the list by id.
 */
#include "Visitor/tour.h"

#include <chrono>

#include "platform/json/lenient.h"
#include "records/tour_json.h"

namespace lenient = platform::json;

namespace {

// Now, cast to TourDate::Date's duration. toJSON reads the clock twice, once through findDate to
// choose the date and once to move that date onto today.
TourDate::Date currentDate() {
    return std::chrono::time_point_cast<TourDate::Date::duration>(std::chrono::system_clock::now());
}

}  // namespace

Tour::Tour(std::string id, std::string name, std::string language, std::int64_t type,
           Location location, Metadata metadata, Network network, std::vector<TourDate> dates,
           std::vector<TourSlide> slides, bool started, std::string guideName)
    : id(std::move(id)),
      name(std::move(name)),
      language(std::move(language)),
      type(type),
      location(std::move(location)),
      metadata(std::move(metadata)),
      network(std::move(network)),
      dates(std::move(dates)),
      slides(std::move(slides)),
      started(started),
      guideName(std::move(guideName)) {}

// The JSON key "guide" fills guideName, and only the summary shape of toJSON writes it back. A
// detailed round trip therefore loses the guide name, and a summary round trip loses type, network
// and slides.
Tour Tour::parse(const nlohmann::json& json) {
    Tour tour;
    tour.id = lenient::string(json, "id");
    tour.name = lenient::string(json, "name");
    tour.language = lenient::string(json, "language");
    tour.type = lenient::int64(json, "type");
    tour.started = lenient::boolean(json, "started");
    tour.guideName = lenient::string(json, "guide");
    tour.location = Location::parse(lenient::member(json, "location"));
    tour.metadata = Metadata::parse(lenient::member(json, "metadata"));
    tour.network = Network::parse(lenient::member(json, "network"));
    tour.dates = TourDate::parseDates(lenient::member(json, "dates"));
    tour.slides = TourSlide::parseSlides(lenient::member(json, "slides"));
    return tour;
}

// A missing or non-array "items" gives an empty list; each array element is parsed whatever its
// JSON type.
std::vector<Tour> Tour::parseTours(const nlohmann::json& json) {
    std::vector<Tour> tours;
    const auto& items = lenient::member(json, "items");
    if (!items.is_array()) return tours;
    tours.reserve(items.size());
    for (const auto& item : items) tours.push_back(parse(item));
    return tours;
}

nlohmann::json Tour::toJSON(bool details) const {
    nlohmann::json json;
    if (details) {
        json = {
            {"id", id},
            {"name", name},
            {"language", language},
            {"type", type},
            {"started", started},
            {"location", location.toJSON()},
            {"metadata", metadata.toJSON(true)},
            {"network", network.toJSON()},
            {"slides", TourSlide::toJSON(slides)},
        };
    } else {
        json = {
            {"started", started},
            {"id", id},
            {"name", name},
            {"language", language},
            {"guide", guideName},
            {"location", location.toJSON()},
            {"metadata", metadata.toJSON(false)},
        };
    }
    // Present exactly when dates is non-empty, because findTourDate falls back to the first date
    // when none is in range.
    if (auto date = findDate()) {
        json["dates"] = visitor::tour_json::datesEntry(*date, currentDate());
    }
    return json;
}

std::optional<TourDate> Tour::findDate() const {
    return visitor::tour_json::findTourDate(dates, currentDate());
}

// The metadata image comes first, then slide images in slide order. Empty assets are skipped, so a
// URL's position need not match its slide's index.
std::vector<std::string> Tour::getImages() const {
    std::vector<std::string> images;
    if (!metadata.asset.empty()) images.push_back(metadata.getAssetUrl());
    for (const auto& slide : slides) {
        if (!slide.asset.empty()) images.push_back(slide.getAssetUrl());
    }
    return images;
}

// Only the first slide with a matching id is updated, and only its title, description, asset and
// picture bytes change; its other fields stay. An unknown id is appended at the end.
void Tour::addOrUpdateSlide(const TourSlide& tourSlide) {
    for (auto& slide : slides) {
        if (slide.id == tourSlide.id) {
            slide.title = tourSlide.title;
            slide.description = tourSlide.description;
            slide.asset = tourSlide.asset;
            slide.assetBinary = tourSlide.assetBinary;
            return;
        }
    }
    slides.push_back(tourSlide);
}
