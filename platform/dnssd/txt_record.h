#pragma once

#include <map>
#include <string>

namespace platform {

// DNS TXT record bytes (a sequence of length-prefixed strings) to a map from key to value bytes.
// A string without "=" gives its key an empty value; strings with an empty key and a truncated
// last string are skipped; of repeated keys the first wins (RFC 6763, 6.4).
std::map<std::string, std::string> dictionaryFromTXTRecordData(const std::string& data);

}  // namespace platform
