/*
 * Turns a route error into the object and the JSON text the bundle receives. Absent optional
 * fields become null, and a serialization failure is caught, so some JSON text always comes back.
 */
#include "navigation/route_error_text.h"

#include <exception>

namespace {

platform::js::Value orNull(const std::optional<std::string>& text) {
    // An absent field becomes null rather than being left out, so all five keys are always
    // present.
    return text ? platform::js::Value(*text) : platform::js::Value(nullptr);
}

}  // namespace

platform::js::Value routeErrorObject(const platform::navigation::RouteError& error) {
    return {{"localizedDescription", error.localizedDescription},
            {"errorDescription", orNull(error.errorDescription)},
            {"failureReason", orNull(error.failureReason)},
            {"recoverySuggestion", orNull(error.recoverySuggestion)},
            {"helpAnchor", orNull(error.helpAnchor)}};
}

std::string routeErrorText(const platform::navigation::RouteError& error) {
    try {
        return routeErrorObject(error).dump();
    } catch (const std::exception&) {  // text that is not UTF-8
        return "{}";
    }
}
