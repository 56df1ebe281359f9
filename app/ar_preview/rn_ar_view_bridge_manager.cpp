/*
 * Exposes the bridge to the runtime with a string path and onPresent and onDismiss events;
 * createView makes a new bridge each time, and one fixed constant is exported.
 */
#include "ar_preview/rn_ar_view_bridge_manager.h"

#include "ar_preview/rn_ar_view_bridge.h"
#include "platform/js/module_registry.h"

ZZ_EXPORT_MODULE(RNARViewBridgeManager, "")

std::vector<platform::js::ViewProperty> RNARViewBridgeManager::viewProperties() const {
    return {{"path", "string"}, {"onPresent", "event"}, {"onDismiss", "event"}};
}

std::shared_ptr<platform::js::NativeView> RNARViewBridgeManager::createView() {
    return std::make_shared<RNARViewBridge>();
}

platform::js::Value RNARViewBridgeManager::constantsToExport() {
    return {{"EXAMPLE_CONSTANT", "example"}};
}
