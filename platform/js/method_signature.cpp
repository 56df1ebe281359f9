/*
 * Parses a method's signature text: the name before the first colon, then the type inside each
 * pair of parentheses after it, whose last one or two types pick the call kind.
 */
#include "platform/js/method_signature.h"

namespace platform::js {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

MethodSignature parseMethodSignature(const MethodEntry& entry) {
    MethodSignature sig;
    const std::string& text = entry.signature;
    const auto colon = text.find(':');
    sig.jsName = entry.jsName.empty() ? trim(text.substr(0, colon)) : entry.jsName;
    if (colon == std::string::npos) return sig;

    // Each parameter is written "label:(type)name"; only the types matter here.
    for (std::size_t pos = text.find('(', colon); pos != std::string::npos;
         pos = text.find('(', pos)) {
        // An unclosed parenthesis ends the list.
        const auto close = text.find(')', pos);
        if (close == std::string::npos) break;
        sig.parameterTypes.push_back(trim(text.substr(pos + 1, close - pos - 1)));
        pos = close + 1;
    }

    // "get:(object)opts callback:(callback)cb" gives types object and callback, a Callback method
    // with one plain argument; parentheses before the colon are never read.
    const auto& types = sig.parameterTypes;
    const std::size_t n = types.size();
    // Resolve/reject is tested first, so "(callback)(resolve)(reject)" makes a Promise method with
    // the callback counted as a plain argument.
    if (n >= 2 && types[n - 2] == "resolve" && types[n - 1] == "reject") {
        sig.kind = MethodSignature::Kind::Promise;
        sig.plainArgumentCount = n - 2;
    } else if (n >= 1 && types[n - 1] == "callback") {
        sig.kind = MethodSignature::Kind::Callback;
        sig.plainArgumentCount = n - 1;
    } else {
        sig.plainArgumentCount = n;
    }
    return sig;
}

}  // namespace platform::js
