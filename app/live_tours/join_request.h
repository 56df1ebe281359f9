#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Visitor/available_tour.h"
#include "platform/js/native_module.h"

namespace zevozid {

// Splits at every comma; empty pieces stay and nothing is trimmed ("" gives one empty name).
std::vector<std::string> splitPackages(const std::string& packages);

// The join dictionary's entry that is missing or not text.
struct InvalidJoinEntry {
    std::string key;
};

// The tour to join from the bundle's join dictionary: "tour", "guide", "ipAddress",
// "serviceName" and "packages", all text.
std::variant<AvailableTour, InvalidJoinEntry> joinRequestFromDictionary(
    const platform::js::Value& dictionary);

}  // namespace zevozid
