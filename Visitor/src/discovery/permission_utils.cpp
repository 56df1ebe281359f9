/*
 * Creates the location manager on demand and calls the completion handler once authorisation is
 * decided.
 */
#include "discovery/permission_utils.h"

namespace visitor {

LocationManager& PermissionUtils::Location::locationManager() {
    if (!locationManager_) {
        locationManager_ = std::make_unique<LocationManager>();
        locationManager_->delegate = this;
    }
    return *locationManager_;
}

void PermissionUtils::Location::locationManagerDidChangeAuthorization(
    LocationManager&, LocationAuthorizationStatus status) {
    if (status == LocationAuthorizationStatus::notDetermined) return;
    // The handler is never cleared, so each later decided change calls it again.
    if (completionHandler) completionHandler();
}

}  // namespace visitor
