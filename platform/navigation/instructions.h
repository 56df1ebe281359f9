#pragma once

// The words of routes and route errors, in English and German; English for any other language.

#include <string>
#include <string_view>

#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_error.h"

namespace platform::navigation::detail {

enum class Language { English, German };

// "de", "de-DE", "de_AT" -> German; anything else -> English.
Language languageForLocale(std::string_view locale);
const char* languageCode(Language language);

// compass: "north", "northeast", ... ; modifier: "straight", "slight left", "left", "sharp left",
// "uturn" and their right-hand forms.
std::string departInstruction(Language language, const std::string& compass, const std::string& name);
std::string turnInstruction(Language language, const std::string& modifier, const std::string& name);
std::string arriveInstruction(Language language);
// What to call a road without a name or number: its kind ("secondary road", "Landstraße").
std::string roadClassName(Language language, RoadClass roadClass);

// An error of the route service with its description, reason and suggestion in the language;
// `detail` (may be empty) says more about the reason.
RouteError routeError(Language language, RouteError::Code code, const std::string& detail = {});

}  // namespace platform::navigation::detail
