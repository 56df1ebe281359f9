#pragma once

#include <cstdint>

#include "platform/js/native_module.h"

// The bridge kept for an embedded 3D engine. No engine is loaded; the bridge keeps the process
// arguments for it and turns the engine's "close" message into an event.
class RNUnityAR : public platform::js::EventEmitter {
public:
    static void setArgsWithArgc(std::int32_t argc, char** argv);
    static std::int32_t argc();
    static char** argv();

    std::vector<std::string> supportedEvents() const override { return {"ON_UNITY_NAVIGATION"}; }
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
    bool requiresMainQueue() const override { return true; }

    void receiveMessageFromUnity(const platform::js::Value& message);
};
