/*
 * Location record with five strings. parse reads each one from its like-named key, and toJSON
 * writes the same five keys back.
 */
#include "Visitor/tour.h"
#include "platform/json/lenient.h"

namespace lenient = platform::json;

Location::Location(std::string label, std::string addressLine, std::string city,
                   std::string country, std::string postalCode)
    : label(std::move(label)),
      addressLine(std::move(addressLine)),
      city(std::move(city)),
      country(std::move(country)),
      postalCode(std::move(postalCode)) {}

Location Location::parse(const nlohmann::json& json) {
    // The arguments follow the constructor's parameter order, from label through postalCode.
    return Location(lenient::string(json, "label"), lenient::string(json, "addressLine"),
                    lenient::string(json, "city"), lenient::string(json, "country"),
                    lenient::string(json, "postalCode"));
}

nlohmann::json Location::toJSON() const {
    return {
        {"label", label},     {"addressLine", addressLine}, {"city", city},
        {"country", country}, {"postalCode", postalCode},
    };
}
