/*
 * Converts between JavaScript values and JSON. toJson walks a value with one Converter, which
 * spends a node budget per value and tracks depth, so cycles and huge inputs end as null. Arrays,
 * typed arrays, boxed primitives and plain objects each take their own branch, and engine failures
 * along the way are cleared rather than left pending. fromJson goes the other way by printing the
 * JSON and letting the engine parse it, and toUtf8 gives String(value).
 */
#include "platform/js/js_values.h"

#include <cmath>

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>

namespace platform::js {
namespace {

// UTF-8 copy of a string; an encoding failure is cleared and gives an empty string.
std::string encode(JSContext* cx, JS::HandleString str) {
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
    if (!chars) {
        JS_ClearPendingException(cx);
        return {};
    }
    return chars.get();
}

class Converter {
public:
    Converter(JSContext* cx, const ConversionLimits& limits)
        : cx_(cx), maxDepth_(limits.maxDepth), budget_(limits.maxNodes) {}

    // Sets omit for values an object leaves out (undefined, functions, symbols).
    Value convert(JS::HandleValue v, int depth, bool* omit) {
        *omit = false;
        // Every visit costs one node, even for null; once the budget is spent the value is null
        // and the loops below stop adding entries.
        if (budget_ == 0) return nullptr;
        --budget_;
        if (v.isNull()) return nullptr;
        if (v.isUndefined() || v.isSymbol()) {
            *omit = true;
            return nullptr;
        }
        if (v.isBoolean()) return v.toBoolean();
        if (v.isInt32()) return v.toInt32();
        if (v.isDouble()) return number(v.toDouble());
        if (v.isString()) {
            JS::RootedString s(cx_, v.toString());
            return encode(cx_, s);
        }
        if (!v.isObject()) return nullptr;  // BigInt
        JS::RootedObject obj(cx_, &v.toObject());
        if (JS::IsCallable(obj)) {
            *omit = true;
            return nullptr;
        }
        // Checked after callables, so a function nested too deep is still left out of an object
        // rather than becoming null; a cycle ends here at maxDepth.
        if (depth >= maxDepth_) return nullptr;
        // Objects whose size is known without listing their keys are read only as far as the
        // budget goes: listing a string object's or a typed array's indices first would cost
        // time and memory in proportion to its length, whatever the budget.
        ::js::ESClass kind = ::js::ESClass::Other;
        if (!JS::GetBuiltinClass(cx_, obj, &kind)) return failed();
        if (kind == ::js::ESClass::String || kind == ::js::ESClass::Number ||
            kind == ::js::ESClass::Boolean)
            return unboxed(obj);
        if (JS_IsTypedArrayObject(obj)) return typedArray(obj, depth);
        bool isArray = false;
        if (!JS::IsArrayObject(cx_, obj, &isArray)) return failed();
        return isArray ? array(obj, depth) : object(obj, depth);
    }

private:
    static Value number(double d) {
        if (!std::isfinite(d)) return nullptr;
        // Whole numbers no larger than 2^53 in size are exact as int64, so they are written
        // without a fraction: 3.0 gives 3, while 2.5 and 1e300 stay doubles.
        if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) {
            return static_cast<std::int64_t>(d);
        }
        return d;
    }

    Value failed() {
        JS_ClearPendingException(cx_);
        return nullptr;
    }

    // A String, Number or Boolean object stands for its primitive value, as in JSON.
    Value unboxed(JS::HandleObject obj) {
        JS::RootedValue primitive(cx_);
        // ToPrimitive may call script code such as valueOf or toString; a throw there gives null.
        if (!JS::ToPrimitive(cx_, obj, JSTYPE_UNDEFINED, &primitive)) return failed();
        bool omit = false;
        if (primitive.isObject()) return nullptr;
        // Passing maxDepth_ is harmless, since a primitive never reaches the depth check.
        return convert(primitive, maxDepth_, &omit);
    }

    // Keyed by index, as JSON writes a typed array.
    Value typedArray(JS::HandleObject obj, int depth) {
        const std::size_t length = JS_GetTypedArrayLength(obj);
        Value out = Value::object();
        JS::RootedValue element(cx_);
        bool omit = false;
        for (std::size_t i = 0; i < length && budget_ > 0; ++i) {
            // A failed read turns the whole typed array into null, unlike array(), which nulls
            // only that element.
            if (!JS_GetElement(cx_, obj, static_cast<uint32_t>(i), &element)) return failed();
            // A Uint8Array holding 5 and 6 becomes {"0": 5, "1": 6}.
            out[std::to_string(i)] = convert(element, depth + 1, &omit);
        }
        return out;
    }

    Value array(JS::HandleObject obj, int depth) {
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx_, obj, &length)) return failed();
        Value out = Value::array();
        JS::RootedValue element(cx_);
        bool omit = false;
        for (uint32_t i = 0; i < length && budget_ > 0; ++i) {
            if (!JS_GetElement(cx_, obj, i, &element)) {
                JS_ClearPendingException(cx_);
                element.setNull();
            }
            // omit is ignored here, so a function or undefined element becomes null, as in JSON
            // arrays.
            out.push_back(convert(element, depth + 1, &omit));
        }
        return out;
    }

    Value object(JS::HandleObject obj, int depth) {
        JS::Rooted<JS::IdVector> ids(cx_, JS::IdVector(cx_));
        if (!JS_Enumerate(cx_, obj, &ids)) return failed();
        Value out = Value::object();
        JS::RootedId id(cx_);
        JS::RootedValue property(cx_);
        for (size_t i = 0; i < ids.length() && budget_ > 0; ++i) {
            id = ids[i];
            std::string key;
            if (id.isInt()) {
                key = std::to_string(id.toInt());
            } else if (id.isString()) {
                JS::RootedString s(cx_, id.toString());
                key = encode(cx_, s);
            } else {
                continue;  // symbol keys are not JSON
            }
            // A getter that throws leaves that key out, and the remaining keys are still read.
            if (!JS_GetPropertyById(cx_, obj, id, &property)) {
                JS_ClearPendingException(cx_);
                continue;
            }
            bool omit = false;
            Value converted = convert(property, depth + 1, &omit);
            if (!omit) out[key] = std::move(converted);
        }
        return out;
    }

    JSContext* cx_;
    int maxDepth_;
    std::size_t budget_;
};

}  // namespace

Value toJson(JSContext* cx, JS::HandleValue value, const ConversionLimits& limits) {
    Converter converter(cx, limits);
    bool omit = false;
    return converter.convert(value, 0, &omit);
}

bool fromJson(JSContext* cx, const Value& value, JS::MutableHandleValue out) {
    // Compact output; invalid UTF-8 inside a string is replaced rather than making dump throw.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JS::RootedString str(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
    if (!str) return false;
    // The engine's own parser builds the result from the printed text.
    return JS_ParseJSON(cx, str, out);
}

std::string toUtf8(JSContext* cx, JS::HandleValue value) {
    JS::RootedString str(cx, JS::ToString(cx, value));
    // ToString throws for a symbol or for an object whose toString throws; the exception is
    // cleared and a placeholder returned.
    if (!str) {
        JS_ClearPendingException(cx);
        return "<value that cannot be printed>";
    }
    return encode(cx, str);
}

}  // namespace platform::js
