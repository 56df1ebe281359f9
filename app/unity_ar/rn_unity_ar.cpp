#include "unity_ar/rn_unity_ar.h"

#include <atomic>

#include "platform/js/module_registry.h"

ZZ_EXPORT_MODULE(RNUnityAR, "")

namespace {
// Kept as given (the process's own vector, not copied) for the engine should one be embedded.
std::atomic<std::int32_t> gArgc{0};
std::atomic<char**> gArgv{nullptr};
}  // namespace

void RNUnityAR::setArgsWithArgc(std::int32_t argc, char** argv) {
    gArgc = argc;
    gArgv = argv;
}

std::int32_t RNUnityAR::argc() { return gArgc; }
char** RNUnityAR::argv() { return gArgv; }

std::vector<platform::js::MethodEntry> RNUnityAR::methodTable() const {
    return {{"", "runEmbeddedWithParams:(object)params", false}};
}

void RNUnityAR::invoke(const std::string& jsName, platform::js::Invocation invocation) {
    // runEmbeddedWithParams: there is no engine to run.
}

void RNUnityAR::receiveMessageFromUnity(const platform::js::Value& message) {
    if (!message.is_object()) return;
    auto type = message.find("type");
    if (type != message.end() && type->is_string() && *type == "close")
        sendEventWithName("ON_UNITY_NAVIGATION", {{"action", "close"}});
}
