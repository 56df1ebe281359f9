/*
 * Produces the user-facing text of routes and route errors in English or German. Compass points
 * and turn modifiers arrive as English keywords and are mapped to phrases through small static
 * tables; a keyword missing from a table passes through unchanged. Road names are appended with a
 * language-specific joiner only when present. routeError fills a RouteError's description, reason
 * and suggestion per code, attaching the caller's detail to the reason.
 */
#include "platform/navigation/instructions.h"

#include <cctype>
#include <map>

namespace platform::navigation::detail {
namespace {

// Built once on first call and shared by later calls; the keys are the English compass words
// departInstruction receives.
const std::map<std::string, std::string>& germanCompass() {
    static const std::map<std::string, std::string> names = {
        {"north", "Norden"}, {"northeast", "Nordosten"}, {"east", "Osten"}, {"southeast", "Südosten"},
        {"south", "Süden"},  {"southwest", "Südwesten"}, {"west", "Westen"}, {"northwest", "Nordwesten"},
    };
    return names;
}

// A key missing from the table comes back as the key itself, so an unknown compass word or
// modifier still yields readable, untranslated text.
std::string lookup(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    return it != table.end() ? it->second : key;
}

// An empty name leaves the phrase alone; otherwise joiner and name follow it, e.g. "Turn left" + "
// onto " + "Main St".
std::string withName(std::string text, const std::string& joiner, const std::string& name) {
    return name.empty() ? text : text + joiner + name;
}

}  // namespace

Language languageForLocale(std::string_view locale) {
    // Only the part before the first '-' or '_' counts; without either, find_first_of gives npos
    // and substr keeps the whole string.
    const auto end = locale.find_first_of("-_");
    const auto language = locale.substr(0, end);
    // The language must be exactly two letters, compared case-insensitively: "DE-ch" is German,
    // while "deu" and an empty locale are English.
    if (language.size() == 2 && std::tolower(static_cast<unsigned char>(language[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(language[1])) == 'e')
        return Language::German;
    return Language::English;
}

const char* languageCode(Language language) { return language == Language::German ? "de" : "en"; }

std::string departInstruction(Language language, const std::string& compass, const std::string& name) {
    // German puts the verb last: "northeast" with "Hauptstraße" gives "Richtung Nordosten auf
    // Hauptstraße starten", and no name gives "Richtung Nordosten starten".
    if (language == Language::German)
        return withName("Richtung " + lookup(germanCompass(), compass), " auf ", name) + " starten";
    // English uses the compass word as given: "Head north on Main St", or "Head north" without a
    // name.
    return withName("Head " + compass, " on ", name);
}

std::string turnInstruction(Language language, const std::string& modifier, const std::string& name) {
    if (language == Language::German) {
        // Function-local statics are initialised once, on the first German call.
        static const std::map<std::string, std::string> phrases = {
            {"straight", "Geradeaus weiter"},       {"uturn", "Wenden"},
            {"slight left", "Leicht links abbiegen"}, {"slight right", "Leicht rechts abbiegen"},
            {"left", "Links abbiegen"},             {"right", "Rechts abbiegen"},
            {"sharp left", "Scharf links abbiegen"}, {"sharp right", "Scharf rechts abbiegen"},
        };
        return withName(lookup(phrases, modifier), " auf ", name);
    }
    static const std::map<std::string, std::string> phrases = {
        {"straight", "Continue"},                 {"uturn", "Make a U-turn"},
        {"slight left", "Make a slight left"},    {"slight right", "Make a slight right"},
        {"left", "Turn left"},                    {"right", "Turn right"},
        {"sharp left", "Make a sharp left"},      {"sharp right", "Make a sharp right"},
    };
    // An unknown modifier becomes the phrase itself: "fork" with "Main St" gives "fork onto Main
    // St".
    return withName(lookup(phrases, modifier), " onto ", name);
}

// One fixed sentence per language; arrival takes no road name.
std::string arriveInstruction(Language language) {
    return language == Language::German ? "Sie haben Ihr Ziel erreicht"
                                        : "You have arrived at your destination";
}

std::string roadClassName(Language language, RoadClass roadClass) {
    struct Names {
        RoadClass roadClass;
        const char* english;
        const char* german;
    };
    static const Names kNames[] = {
        {RoadClass::Motorway, "motorway", "Autobahn"},
        {RoadClass::Trunk, "trunk road", "Schnellstraße"},
        {RoadClass::Primary, "primary road", "Hauptverkehrsstraße"},
        {RoadClass::Secondary, "secondary road", "Landstraße"},
        {RoadClass::Tertiary, "tertiary road", "Kreisstraße"},
        {RoadClass::Unclassified, "minor road", "Nebenstraße"},
        {RoadClass::Residential, "residential street", "Wohnstraße"},
        {RoadClass::LivingStreet, "living street", "verkehrsberuhigter Bereich"},
        {RoadClass::Service, "service road", "Zufahrtsweg"},
        {RoadClass::Track, "track", "Feldweg"},
        {RoadClass::Road, "road", "Straße"},
        {RoadClass::Pedestrian, "pedestrian street", "Fußgängerzone"},
        {RoadClass::Footway, "footway", "Fußweg"},
        {RoadClass::Path, "path", "Pfad"},
        {RoadClass::Steps, "steps", "Treppe"},
        {RoadClass::Cycleway, "cycleway", "Radweg"},
        {RoadClass::Bridleway, "bridleway", "Reitweg"},
    };
    // A linear scan over the seventeen entries; a class absent from the table falls through to the
    // generic word for road.
    for (const auto& n : kNames) {
        if (n.roadClass == roadClass) return language == Language::German ? n.german : n.english;
    }
    return language == Language::German ? "Straße" : "road";
}

RouteError routeError(Language language, RouteError::Code code, const std::string& detail) {
    const bool de = language == Language::German;
    RouteError error;
    error.code = code;
    // detail is appended after a colon only when non-empty: "Unknown profile" with detail "truck"
    // gives "Unknown profile: truck".
    auto reason = [&](const std::string& text) { return detail.empty() ? text : text + ": " + detail; };
    switch (code) {
        // This code's reason and suggestion ignore detail.
        case RouteError::Code::NoExtract:
            error.localizedDescription = de ? "Für die Routenberechnung ist keine Karte eingerichtet."
                                            : "No map is set up for route calculation.";
            error.failureReason = de ? "Es ist kein OpenStreetMap-Auszug angegeben."
                                     : "No OpenStreetMap extract is configured.";
            error.recoverySuggestion =
                de ? "Den Pfad eines OpenStreetMap-Auszugs in ZEVOZID_MAP_EXTRACT oder unter NavigationMapExtract in der Info.plist angeben."
                   : "Set ZEVOZID_MAP_EXTRACT or the Info.plist key NavigationMapExtract to the path of an OpenStreetMap extract.";
            break;
        case RouteError::Code::UnreadableExtract:
            error.localizedDescription = de ? "Die Karte für die Routenberechnung kann nicht gelesen werden."
                                            : "The map for route calculation cannot be read.";
            error.failureReason = reason(de ? "Der OpenStreetMap-Auszug ist nicht lesbar"
                                            : "The OpenStreetMap extract is not readable");
            break;
        case RouteError::Code::InvalidWaypoint:
            error.localizedDescription = de ? "Ein Wegpunkt ist keine gültige Koordinate."
                                            : "A waypoint is not a valid coordinate.";
            error.failureReason = reason(de ? "Breite muss zwischen -90 und 90, Länge zwischen -180 und 180 Grad liegen"
                                            : "Latitude must lie between -90 and 90 and longitude between -180 and 180 degrees");
            break;
        case RouteError::Code::TooFewWaypoints:
            error.localizedDescription = de ? "Eine Route braucht mindestens zwei Wegpunkte."
                                            : "A route needs at least two waypoints.";
            error.failureReason = reason(de ? "Weniger als zwei Wegpunkte angegeben"
                                            : "Fewer than two waypoints were given");
            error.recoverySuggestion = de ? "Start und Ziel angeben." : "Give an origin and a destination.";
            break;
        case RouteError::Code::NoRoadNearby:
            error.localizedDescription = de ? "In der Nähe eines Wegpunkts gibt es keine passende Straße."
                                            : "There is no suitable road near a waypoint.";
            error.failureReason = reason(de ? "Kein Weg dieses Profils in Reichweite"
                                            : "No way open to this profile is within reach");
            error.recoverySuggestion = de ? "Einen Ort näher an einer Straße oder einem Weg wählen."
                                          : "Choose a place closer to a road or path.";
            break;
        // Only the description is set here; reason and suggestion keep whatever a default
        // RouteError holds.
        case RouteError::Code::NoRoute:
            error.localizedDescription = de ? "Zwischen den Wegpunkten wurde keine Route gefunden."
                                            : "No route was found between the waypoints.";
            break;
        case RouteError::Code::UnknownProfile:
            error.localizedDescription = de ? "Das Routing-Profil ist unbekannt." : "The routing profile is unknown.";
            error.failureReason = reason(de ? "Unbekanntes Profil" : "Unknown profile");
            break;
    }
    // Set after the switch, so errorDescription mirrors localizedDescription for every code.
    error.errorDescription = error.localizedDescription;
    return error;
}

}  // namespace platform::navigation::detail
