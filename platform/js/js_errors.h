#pragma once

// Turns JavaScript exceptions into log text, on the JavaScript thread only.

#include <string>

#include <jsapi.h>

namespace platform::js {

// The message and stack of the pending exception, which is cleared. Without one pending the
// engine stopped the script itself (interrupted, or out of memory).
std::string takePendingException(JSContext* cx);

// String(value) followed by its stack: the value's own "stack" property when it is an Error,
// else the given saved-frame stack (may be null).
std::string describeError(JSContext* cx, JS::HandleValue value, JS::HandleObject savedStack);

}  // namespace platform::js
