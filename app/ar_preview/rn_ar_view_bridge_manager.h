#pragma once

#include "platform/js/view_manager.h"

// Registers the component RNARViewBridge: a model file path and the onPresent and onDismiss
// events.
class RNARViewBridgeManager : public platform::js::ViewManager {
public:
    std::vector<platform::js::ViewProperty> viewProperties() const override;
    std::shared_ptr<platform::js::NativeView> createView() override;
    platform::js::Value constantsToExport() override;
};
