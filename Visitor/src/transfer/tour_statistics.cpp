/*
 * Builds the statistics record a visitor sends for a tour, turns it into and out of JSON, and
 * gathers the device fields it needs. makeVisitorStatistics first reads the main bundle's version
 * texts and the vendor identifier, returning nullopt if any is missing. It then reads the clock
 * once and fills the other fields from the screen, the preferred localizations and the hardware
 * identifier. modelNameForIdentifier maps that identifier through a fixed table to a shown name,
 * and displaySizeText turns screen bounds and scale into whole pixel counts.
 */
#include "transfer/tour_statistics.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/bundle/bundle.h"
#include "platform/device/device.h"
#include "platform/json/lenient.h"

// Every text is taken by value and moved into its field, so a caller passing temporaries or using
// std::move pays for no copy.
TourStatistics::TourStatistics(std::string id, std::string tourId, std::string guideId,
                               std::string deviceId, std::string deviceType,
                               std::string deviceModel, std::string deviceManufacturer,
                               std::string osVersion, std::string displaySize,
                               std::string appVersion, std::string preferredLanguage,
                               double latitude, double longitude, std::int64_t start,
                               std::int64_t end)
    : id(std::move(id)),
      tourId(std::move(tourId)),
      guideId(std::move(guideId)),
      deviceId(std::move(deviceId)),
      deviceType(std::move(deviceType)),
      deviceModel(std::move(deviceModel)),
      deviceManufacturer(std::move(deviceManufacturer)),
      osVersion(std::move(osVersion)),
      displaySize(std::move(displaySize)),
      appVersion(std::move(appVersion)),
      preferredLanguage(std::move(preferredLanguage)),
      latitude(latitude),
      longitude(longitude),
      start(start),
      end(end) {}

nlohmann::json TourStatistics::toDict() const {
    // The keys "model" and "language" differ from the field names deviceModel and
    // preferredLanguage. parse reads the same keys, so a renamed key here must also be renamed
    // there.
    return {{"id", id},
            {"tourId", tourId},
            {"guideId", guideId},
            {"deviceId", deviceId},
            {"deviceType", deviceType},
            {"model", deviceModel},
            {"deviceManufacturer", deviceManufacturer},
            {"osVersion", osVersion},
            {"displaySize", displaySize},
            {"appVersion", appVersion},
            {"language", preferredLanguage},
            {"start", start},
            {"end", end}};
}

TourStatistics TourStatistics::parse(const nlohmann::json& json) {
    namespace j = platform::json;
    // The arguments follow the constructor's order exactly. All fields are positional strings, so
    // swapping two of them here would still compile and would quietly mix up the fields.
    return TourStatistics(j::string(json, "id"), j::string(json, "tourId"),
                          j::string(json, "guideId"), j::string(json, "deviceId"),
                          j::string(json, "deviceType"), j::string(json, "model"),
                          j::string(json, "deviceManufacturer"), j::string(json, "osVersion"),
                          j::string(json, "displaySize"), j::string(json, "appVersion"),
                          j::string(json, "language"), j::number(json, "latitude"),
                          j::number(json, "longitude"), j::int64(json, "start"),
                          j::int64(json, "end"));
}

namespace visitor {
namespace {

// One row of the lookup table: the hardware identifier the device reports, and the name shown for
// it.
struct ModelRow {
    const char* identifier;
    const char* name;
};

// Several identifiers share one name. Lookup is an exact, case-sensitive comparison, so any
// identifier not in this table is passed through unchanged.
constexpr ModelRow kModels[] = {
    {"iPod5,1", "iPod Touch 5"},       {"iPod7,1", "iPod Touch 6"},
    {"iPhone3,1", "iPhone 4"},         {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4"},         {"iPhone4,1", "iPhone 4s"},
    {"iPhone5,1", "iPhone 5"},         {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},        {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},        {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,2", "iPhone 6"},         {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},        {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},        {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},         {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},        {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},   {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},        {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},             {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},             {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},             {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},             {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},             {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},           {"iPad4,3", "iPad Air"},
    {"iPad5,3", "iPad Air 2"},         {"iPad5,4", "iPad Air 2"},
    {"iPad2,5", "iPad Mini"},          {"iPad2,6", "iPad Mini"},
    {"iPad2,7", "iPad Mini"},          {"iPad4,4", "iPad Mini 2"},
    {"iPad4,5", "iPad Mini 2"},        {"iPad4,6", "iPad Mini 2"},
    {"iPad4,7", "iPad Mini 3"},        {"iPad4,8", "iPad Mini 3"},
    {"iPad4,9", "iPad Mini 3"},        {"iPad5,1", "iPad Mini 4"},
    {"iPad5,2", "iPad Mini 4"},        {"iPad6,3", "iPad Pro 9.7"},
    {"iPad6,4", "iPad Pro 9.7"},       {"iPad6,7", "iPad Pro"},
    {"iPad6,8", "iPad Pro"},           {"iPad6,11", "iPad 5"},
    {"iPad6,12", "iPad 5"},            {"iPad7,1", "iPaf Pro 2"},
    {"iPad7,2", "iPaf Pro 2"},         {"iPad7,3", "iPad Pro 10.5"},
    {"iPad7,4", "iPad Pro 10.5"},      {"AppleTV5,3", "Apple TV"},
    {"i386", "Simulator"},             {"x86_64", "Simulator"},
};

std::int64_t truncatedPixels(double value) {
    // Dropping the fraction; out-of-range values (a careless setter) clamp instead of overflowing.
    if (std::isnan(value)) return 0;
    // 9.0e18 is just below the int64 maximum of about 9.22e18, so any value between the two bounds
    // converts without overflow. Values at or beyond a bound clamp.
    if (value >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero: 749.9 gives 749, and -0.5 gives 0.
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string modelNameForIdentifier(const std::string& identifier) {
    // A linear scan in table order; the first row whose identifier matches wins.
    for (const auto& row : kModels)
        if (identifier == row.identifier) return row.name;
    return identifier;
}

std::string modelName() { return modelNameForIdentifier(platform::device::machine()); }

std::string displaySizeText(double width, double height, double scale) {
    // Example: width 375, height 667 and scale 2 give "750x1334"; width 414, height 896 and scale
    // 3 give "1242x2688".
    return std::to_string(truncatedPixels(scale * width)) + "x" +
           std::to_string(truncatedPixels(scale * height));
}

std::optional<TourStatistics> makeVisitorStatistics(const std::string& tourId) {
    const auto bundle = platform::Bundle::main();
    auto info = bundle.infoDictionary();
    // Without an info dictionary there is no app version to report, so no record is made.
    if (!info) return std::nullopt;
    auto shortVersion = platform::json::optionalString(*info, "CFBundleShortVersionString");
    auto build = platform::json::optionalString(*info, "CFBundleVersion");
    // Both texts are needed because appVersion joins them as "<short>-b<build>". For example,
    // "2.1" and "45" give "2.1-b45".
    if (!shortVersion || !build) return std::nullopt;

    auto deviceId = platform::device::identifierForVendor();
    // The vendor identifier becomes the record's deviceId and the first half of its id, so no
    // record can be built without it.
    if (!deviceId) return std::nullopt;

    // One reading of the clock for both start and the end of id.
    const std::int64_t start =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();

    const auto screen = platform::device::mainScreen();
    const auto localizations = platform::device::preferredLocalizations();

    // The id is "<deviceId>-<start seconds>". guideId is empty, the device type is "I", latitude
    // and longitude are -1 and end is 0, so start is the only time set. The language is the first
    // preferred localization, or "en" when the list is empty.
    return TourStatistics(*deviceId + "-" + std::to_string(start), tourId, "", *deviceId, "I",
                          modelName(), "Apple", platform::device::systemVersion(),
                          displaySizeText(screen.width, screen.height, screen.scale),
                          *shortVersion + "-b" + *build,
                          localizations.empty() ? "en" : localizations.front(), -1, -1, start, 0);
}

}  // namespace visitor
