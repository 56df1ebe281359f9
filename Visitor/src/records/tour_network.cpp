/*
 * Network record holding an ssid and a password. The password is base64-decoded on parse and kept
 * in decoded form.
 */
#include "Visitor/tour.h"
#include "platform/json/lenient.h"
#include "platform/text/base64.h"
#include "platform/text/utf8.h"

namespace lenient = platform::json;

namespace {

// The password travels as strict base64 of UTF-8 text; anything else reads as no password.
std::string decodePassword(const std::string& text) {
    auto bytes = platform::text::base64DecodeStrict(text);
    if (!bytes) return {};
    std::string password(bytes->begin(), bytes->end());
    return platform::text::isValidUtf8(password) ? password : std::string();
}

}  // namespace

Network::Network(std::string ssid, std::string password)
    : ssid(std::move(ssid)), password(std::move(password)) {}

Network Network::parse(const nlohmann::json& json) {
    return Network(lenient::string(json, "ssid"),
                   decodePassword(lenient::string(json, "password")));
}

// Writes the decoded password as it is held, without encoding it again as base64.
nlohmann::json Network::toJSON() const { return {{"ssid", ssid}, {"password", password}}; }
