#include "live_tours/join_request.h"

#include <array>

namespace zevozid {

std::vector<std::string> splitPackages(const std::string& packages) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (true) {
        auto comma = packages.find(',', start);
        if (comma == std::string::npos) {
            names.push_back(packages.substr(start));
            return names;
        }
        names.push_back(packages.substr(start, comma - start));
        start = comma + 1;
    }
}

std::variant<AvailableTour, InvalidJoinEntry> joinRequestFromDictionary(
    const platform::js::Value& dictionary) {
    static constexpr std::array<const char*, 5> kKeys = {"tour", "guide", "ipAddress",
                                                         "serviceName", "packages"};
    std::array<std::string, 5> values;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!dictionary.is_object()) return InvalidJoinEntry{kKeys[i]};
        auto it = dictionary.find(kKeys[i]);
        if (it == dictionary.end() || !it->is_string()) return InvalidJoinEntry{kKeys[i]};
        const auto& text = it->get_ref<const std::string&>();
        if (text.size() > kMaxJoinEntryBytes) return InvalidJoinEntry{kKeys[i]};
        values[i] = text;
    }
    return AvailableTour(values[0], values[1], values[2], values[3], splitPackages(values[4]));
}

}  // namespace zevozid
