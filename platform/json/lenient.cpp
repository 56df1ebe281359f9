/*
 * Parses outside JSON under a nesting limit and reads typed fields without throwing. Every getter
 * goes through find, which yields null for a missing key or a non-object, then converts the value
 * or returns the type's default. Integer reads clamp through toInt; member returns a reference
 * into the document, while object and array copy.
 */
#include "platform/json/lenient.h"

#include <cmath>
#include <limits>

namespace platform::json {
namespace {

// Clamps to Int's range. As int32, 3000000000 gives 2147483647, -2.7 truncates to -2, NaN gives 0
// and true gives 1. Strings, null or containers give 0.
template <typename Int>
Int toInt(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())
                       ? std::numeric_limits<Int>::max()
                       : static_cast<Int>(u);
        }
        auto i = v.get<std::int64_t>();
        if (i > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
        if (i < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
        return static_cast<Int>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) return 0;
        // The range is checked before the cast because a double outside it cannot be cast. For
        // int64, max rounds up to 2^63 as a double, and >= catches that value.
        if (d >= static_cast<double>(std::numeric_limits<Int>::max()))
            return std::numeric_limits<Int>::max();
        if (d <= static_cast<double>(std::numeric_limits<Int>::min()))
            return std::numeric_limits<Int>::min();
        return static_cast<Int>(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return 0;
}

}  // namespace

std::optional<Json> parse(std::string_view text, ParseError* why) {
    bool tooDeep = false;
    // Depth d is the level enclosing the opening container, so it sits at d + 1. With kMaxDepth
    // 256, 256 nested arrays pass and the 257th sets tooDeep. From then on, every callback returns
    // false.
    auto callback = [&](int d, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            if (d + 1 > kMaxDepth) tooDeep = true;
        }
        return !tooDeep;
    };
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    // Checked before is_discarded so that a deep document is reported as TooDeep rather than
    // Invalid.
    if (tooDeep) {
        // The cut-short parse cannot tell whether the rest was valid; the syntax check alone
        // builds nothing, so it is safe at any depth.
        if (why) {
            *why = Json::accept(text.begin(), text.end()) ? ParseError::TooDeep
                                                          : ParseError::Invalid;
        }
        return std::nullopt;
    }
    if (value.is_discarded()) {
        if (why) *why = ParseError::Invalid;
        return std::nullopt;
    }
    return value;
}

std::optional<Json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::string dump(const Json& value) {
    // Indent -1 gives compact output, and the false keeps non-ASCII text as UTF-8 instead of
    // escapes.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string string(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::int32_t int32(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v ? toInt<std::int32_t>(*v) : 0;
}

std::int64_t int64(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v ? toInt<std::int64_t>(*v) : 0;
}

double number(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
}

// Non-zero numbers read as true, so 0.5 is true, while the string "true" reads as false.
bool boolean(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

Json object(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v && v->is_object() ? *v : Json::object();
}

Json array(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v && v->is_array() ? *v : Json::array();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

bool has(const Json& object, std::string_view key) {
    auto* v = find(object, key);
    return v && !v->is_null();
}

const Json& member(const Json& object, std::string_view key) {
    static const Json missing;
    auto* v = find(object, key);
    return v ? *v : missing;
}

}  // namespace platform::json
