/*
 * Turns the bundle's join dictionary into the tour to join, checking its five text entries in a
 * fixed order.
 */
#include "live_tours/join_request.h"

#include <array>

#include "platform/text/split.h"

std::vector<std::string> splitPackages(const std::string& packages) {
    return platform::text::split(packages, ',');
}

std::variant<AvailableTour, InvalidJoinEntry> joinRequestFromDictionary(
    const platform::js::Value& dictionary) {
    static constexpr std::array<const char*, 5> kKeys = {"tour", "guide", "ipAddress",
                                                         "serviceName", "packages"};
    std::array<std::string, 5> values;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Checks run in key order, so the first bad entry is the one reported, and a dictionary
        // that is not an object reports "tour".
        if (!dictionary.is_object()) return InvalidJoinEntry{kKeys[i]};
        auto it = dictionary.find(kKeys[i]);
        if (it == dictionary.end() || !it->is_string()) return InvalidJoinEntry{kKeys[i]};
        const auto& text = it->get_ref<const std::string&>();
        if (text.size() > kMaxJoinEntryBytes) return InvalidJoinEntry{kKeys[i]};
        values[i] = text;
    }
    // Values are passed by position in kKeys order; only "packages" is split.
    return AvailableTour(values[0], values[1], values[2], values[3], splitPackages(values[4]));
}
