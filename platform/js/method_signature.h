#pragma once

// Reads a method table entry's signature text: the JavaScript name and how results come back.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/js/native_module.h"

namespace platform::js {

struct MethodSignature {
    enum class Kind { Plain, Callback, Promise };

    std::string jsName;
    std::vector<std::string> parameterTypes;  // as written: "object", "callback", ...
    Kind kind = Kind::Plain;
    std::size_t plainArgumentCount = 0;       // parameters before a trailing callback/resolve/reject
};

// jsName: the entry's own jsName when set, else the text before the first colon (the whole text,
// trimmed, when there is none). A trailing (callback) makes a Callback method, a trailing
// (resolve) (reject) pair a Promise method.
MethodSignature parseMethodSignature(const MethodEntry& entry);

}  // namespace platform::js
