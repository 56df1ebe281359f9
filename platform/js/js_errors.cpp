/*
 * Turns a thrown value into log text: describeError joins String(value) with a stack, and
 * takePendingException takes the pending exception and its saved stack and hands them to it.
 */
#include "platform/js/js_errors.h"

#include <js/Exception.h>
#include <js/PropertyAndElement.h>
#include <js/Stack.h>

#include "platform/js/js_values.h"

namespace platform::js {

std::string describeError(JSContext* cx, JS::HandleValue value, JS::HandleObject savedStack) {
    std::string text = toUtf8(cx, value);
    std::string stack;
    if (value.isObject()) {
        JS::RootedObject obj(cx, &value.toObject());
        JS::RootedValue stackValue(cx);
        if (JS_GetProperty(cx, obj, "stack", &stackValue) && stackValue.isString()) {
            stack = toUtf8(cx, stackValue);
        }
        // Reading "stack" may run a getter that throws; clearing it keeps the context free of
        // exceptions.
        JS_ClearPendingException(cx);
    }
    if (stack.empty() && savedStack) {
        JS::RootedString str(cx);
        if (JS::BuildStackString(cx, nullptr, savedStack, &str) && str) {
            JS::RootedValue v(cx, JS::StringValue(str));
            stack = toUtf8(cx, v);
        }
        JS_ClearPendingException(cx);
    }
    while (!stack.empty() && stack.back() == '\n') stack.pop_back();
    if (!stack.empty()) text += "\n" + stack;
    return text;
}

std::string takePendingException(JSContext* cx) {
    // A failed call with nothing pending means the engine ended the script in a way no catch can
    // see.
    if (!JS_IsExceptionPending(cx)) {
        return "script terminated (interrupted or out of memory)";
    }
    JS::ExceptionStack exception(cx);
    if (!JS::StealPendingExceptionStack(cx, &exception)) {
        JS_ClearPendingException(cx);
        return "exception that cannot be read";
    }
    return describeError(cx, exception.exception(), exception.stack());
}

}  // namespace platform::js
