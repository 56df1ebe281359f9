#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Visitor/available_tour.h"
#include "platform/js/native_module.h"

// Splits at every comma; empty pieces stay and nothing is trimmed ("" gives one empty name).
std::vector<std::string> splitPackages(const std::string& packages);

// Longest entry accepted; a join never needs more, and a runaway bundle must not make the library
// hold millions of part names.
inline constexpr std::size_t kMaxJoinEntryBytes = 64 * 1024;

// The join dictionary's entry that is missing, not text, or longer than kMaxJoinEntryBytes.
struct InvalidJoinEntry {
    std::string key;
};

// The tour to join from the bundle's join dictionary: "tour", "guide", "ipAddress",
// "serviceName" and "packages", all text.
std::variant<AvailableTour, InvalidJoinEntry> joinRequestFromDictionary(
    const platform::js::Value& dictionary);
