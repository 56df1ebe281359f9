#pragma once

#include <memory>

#include "platform/js/native_module.h"

class RNUnityAR;

// Where an embedded engine would deliver its messages: forwards each one to the bridge module.
class RNUnityMessageReceiver {
public:
    explicit RNUnityMessageReceiver(std::shared_ptr<RNUnityAR> rnUnityAR);

    void receiveMessageFromUnity(const platform::js::Value& message);

    const std::shared_ptr<RNUnityAR> rnUnityAR;
};
