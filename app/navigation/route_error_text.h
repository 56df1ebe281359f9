#pragma once

#include <string>

#include "platform/js/native_module.h"
#include "platform/navigation/route_error.h"

// The route error as the bundle receives it: {"localizedDescription", "errorDescription",
// "failureReason", "recoverySuggestion", "helpAnchor"}, each a string or null.
platform::js::Value routeErrorObject(const platform::navigation::RouteError& error);
// That object as compact JSON text; "{}" when it cannot be written as UTF-8 text.
std::string routeErrorText(const platform::navigation::RouteError& error);
