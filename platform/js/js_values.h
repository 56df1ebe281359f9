#pragma once

// JSON <-> JavaScript values, on the JavaScript thread only.

#include <cstddef>
#include <string>

#include <jsapi.h>

#include "platform/js/native_module.h"

namespace platform::js {

struct ConversionLimits {
    int maxDepth = 64;
    std::size_t maxNodes = 1u << 20;  // values visited per conversion; the rest become null
};

// Like JSON.stringify without toJSON: functions, undefined and symbols are null in arrays and left
// out of objects; non-finite numbers, values nested deeper than maxDepth and cycles (which hit the
// depth limit) become null. Never leaves an exception pending.
Value toJson(JSContext* cx, JS::HandleValue value, const ConversionLimits& limits);

// False (with an exception pending) only when the engine is out of memory.
bool fromJson(JSContext* cx, const Value& value, JS::MutableHandleValue out);

// UTF-8 text of any value as String(value) gives it; never leaves an exception pending.
std::string toUtf8(JSContext* cx, JS::HandleValue value);

}  // namespace platform::js
