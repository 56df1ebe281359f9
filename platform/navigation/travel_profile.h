#pragma once

// Who may use which way, in which direction and how fast, for each routing profile; and how much
// a profile's preferences favour a way.

#include <cstdint>
#include <optional>

#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_options.h"

namespace platform::navigation::detail {

class TravelProfile {
public:
    enum class Mode { Car, CarInTraffic, Foot, Bicycle };

    // Nullopt for an unknown profile identifier.
    static std::optional<TravelProfile> forOptions(const NavigationRouteOptions& options);

    Mode mode() const { return mode_; }
    // Metres per second along `way` in its drawing direction (forward) or against it; nullopt
    // when this traveller may not go that way.
    std::optional<double> speed(const WayAttributes& way, bool forward) const;
    // Multiplies a way's travel time when choosing a route (below 1 favours the way).
    double preference(const WayAttributes& way) const;
    // Whether this traveller may use `way` only to reach a place on it (access=destination),
    // so only at either end of a route, never to pass through.
    bool destinationOnly(const WayAttributes& way) const;
    // The TravellerBits of barriers and turn restrictions that stop this traveller.
    std::uint8_t travellerBit() const;
    // Tells the settings that change costs apart (for caching them per profile).
    bool sameCosts(const TravelProfile& other) const;
    // Bounds of speed() and preference(), for the search's estimate.
    double fastestSpeed() const;
    double lowestPreference() const;

private:
    TravelProfile(Mode mode, double walkingSpeed, double walkwayPriority, bool prefersCycleways)
        : mode_(mode), walkingSpeed_(walkingSpeed), walkwayPriority_(walkwayPriority),
          prefersCycleways_(prefersCycleways) {}
    bool allowed(const WayAttributes& way) const;

    Mode mode_;
    double walkingSpeed_;
    double walkwayPriority_;
    bool prefersCycleways_;
};

}  // namespace platform::navigation::detail
