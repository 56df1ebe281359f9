/*
 * Forwards engine messages to the RNUnityAR bridge given at construction, and drops them when that
 * bridge is null.
 */
#include "unity_ar/rn_unity_message_receiver.h"

#include "unity_ar/rn_unity_ar.h"

RNUnityMessageReceiver::RNUnityMessageReceiver(std::shared_ptr<RNUnityAR> rnUnityAR)
    : rnUnityAR(std::move(rnUnityAR)) {}

void RNUnityMessageReceiver::receiveMessageFromUnity(const platform::js::Value& message) {
    if (rnUnityAR) rnUnityAR->receiveMessageFromUnity(message);
}
