#pragma once

#include <functional>
#include <memory>

namespace visitor {

// Location authorisation as the platform reports it.
enum class LocationAuthorizationStatus {
    notDetermined,
    restricted,
    denied,
    authorizedAlways,
    authorizedWhenInUse
};

class LocationManager;

// Told when the user's location authorisation changes.
class LocationManagerDelegate {
  public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorization(LocationManager& manager,
                                                       LocationAuthorizationStatus status) = 0;
};

// The platform's location manager; this system has no location service, so it only carries the
// delegate that hears authorisation changes.
class LocationManager {
  public:
    LocationManagerDelegate* delegate = nullptr;
};

// Permission helpers the library declares for its hosts; nothing in the library uses them and the
// library asks for no permission itself.
class PermissionUtils {
  public:
    class Location : public LocationManagerDelegate {
      public:
        // Called once the user has decided (any status but notDetermined).
        std::function<void()> completionHandler;

        // Created on first use, with this object as its delegate.
        LocationManager& locationManager();

        void locationManagerDidChangeAuthorization(LocationManager& manager,
                                                   LocationAuthorizationStatus status) override;

      private:
        std::unique_ptr<LocationManager> locationManager_;
    };

    class Microphone {};

    class LocalNetwork {};
};

}  // namespace visitor
