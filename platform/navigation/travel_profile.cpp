/*
 * Turns route options into a TravelProfile, then answers for each way whether its traveller may
 * use it, how fast in each direction and how strongly the way is favoured. forOptions picks one of
 * four modes from the profile identifier and clamps the walking speed and walkway priority.
 * speed() first calls allowed(), which resolves access tags through permitted(), and then applies
 * the mode's oneway and speed rules. fastestSpeed() and lowestPreference() are bounds on speed()
 * and preference() for the search's estimate, so a change to either rule must keep those bounds
 * true.
 */
#include "platform/navigation/travel_profile.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::navigation::detail {
namespace {

// Used when the options give no usable walking speed. A speed that is given is capped at
// kMaxWalkingSpeed instead.
constexpr double kDefaultWalkingSpeed = 1.42;  // m/s
constexpr double kMaxWalkingSpeed = 5.0;
// 15 km/h in metres per second, about 4.17 m/s.
constexpr double kCyclingSpeed = 15.0 / 3.6;
// Caps a tagged maxspeed in speed() and gives fastestSpeed() for cars, so no car speed can exceed
// that bound.
constexpr double kMaxCarSpeedKmh = 130.0;

// The walkway classes that preference() and lowestPreference() favour for walking.
bool isWalkway(RoadClass c) {
    return c == RoadClass::Footway || c == RoadClass::Path || c == RoadClass::Pedestrian ||
           c == RoadClass::Steps || c == RoadClass::LivingStreet;
}

// Zero marks a class cars may never use, because allowed() rejects it before looking at any access
// tag. Track has a speed here, but allowed() decides tracks separately.
double carSpeedKmh(RoadClass c) {
    switch (c) {
        case RoadClass::Motorway: return 110;
        case RoadClass::Trunk: return 90;
        case RoadClass::Primary: return 65;
        case RoadClass::Secondary: return 55;
        case RoadClass::Tertiary: return 45;
        case RoadClass::Unclassified: return 35;
        case RoadClass::Residential: return 30;
        case RoadClass::Road: return 30;
        case RoadClass::Service: return 15;
        case RoadClass::Track: return 15;
        case RoadClass::LivingStreet: return 10;
        default: return 0;
    }
}

// Without live traffic data: the usual slowing of busy roads.
double trafficFactor(RoadClass c) {
    // Every factor is at most 1, so traffic-mode speeds stay under fastestSpeed(). For example,
    // Primary at 65 km/h becomes 45.5 km/h.
    switch (c) {
        case RoadClass::Motorway:
        case RoadClass::Trunk:
        case RoadClass::Primary: return 0.7;
        case RoadClass::Secondary:
        case RoadClass::Tertiary: return 0.85;
        default: return 1.0;
    }
}

// An explicit tag decides; otherwise the general access tag, then the default.
bool permitted(Access specific, Access general, bool byDefault) {
    // A specific tag overrides the general one. foot=Allowed with general Denied gives true,
    // Unspecified with general Denied gives false, and both Unspecified fall back to byDefault.
    // Any specific value except Denied, Destination included, permits.
    if (specific == Access::Denied) return false;
    if (specific != Access::Unspecified) return true;
    if (general == Access::Denied) return false;
    return byDefault;
}

// Tracks are farm and forest roads: closed to cars unless a tag opens them.
bool carMayUseTrack(const WayAttributes& way) {
    // A motor-vehicle tag settles it. Otherwise only an Allowed, Designated or Destination general
    // tag opens the track, so an untagged track stays closed.
    if (way.motorVehicle != Access::Unspecified) return way.motorVehicle != Access::Denied;
    return way.general == Access::Allowed || way.general == Access::Designated ||
           way.general == Access::Destination;
}

}  // namespace

std::optional<TravelProfile> TravelProfile::forOptions(const NavigationRouteOptions& options) {
    const std::string& id = options.profileIdentifier;
    // A missing, non-finite, zero or negative speed falls back to 1.42 m/s. A larger one is
    // capped, so 7 becomes 5.
    const double speed = options.walkingSpeed && std::isfinite(*options.walkingSpeed) && *options.walkingSpeed > 0
                             ? std::min(*options.walkingSpeed, kMaxWalkingSpeed)
                             : kDefaultWalkingSpeed;
    // Clamped to [-1, 1], for example 3 becomes 1. A missing or non-finite value becomes 0, which
    // leaves walkways neutral.
    const double priority = options.walkwayPriority && std::isfinite(*options.walkwayPriority)
                                ? std::clamp(*options.walkwayPriority, -1.0, 1.0)
                                : 0.0;
    Mode mode;
    if (id == kProfileAutomobile) {
        mode = Mode::Car;
    } else if (id == kProfileAutomobileAvoidingTraffic) {
        mode = Mode::CarInTraffic;
    } else if (id == kProfileWalking) {
        mode = Mode::Foot;
    } else if (id == kProfileCycling) {
        mode = Mode::Bicycle;
    } else {
        return std::nullopt;
    }
    // The constructor is private, so every TravelProfile comes through here with its values
    // already clamped.
    return TravelProfile(mode, speed, priority, options.prefersCycleways);
}

bool TravelProfile::allowed(const WayAttributes& way) const {
    const RoadClass c = way.roadClass;
    switch (mode_) {
        case Mode::Car:
        case Mode::CarInTraffic:
            // Checked before the speed table, because the table gives tracks 15 km/h but they stay
            // closed unless carMayUseTrack opens them.
            if (c == RoadClass::Track) return carMayUseTrack(way);
            return carSpeedKmh(c) > 0 && permitted(way.motorVehicle, way.general, true);
        case Mode::Foot: {
            // Walking defaults to allowed except on motorways, trunks, cycleways and links. A foot
            // tag such as Allowed can still open them.
            const bool byDefault = c != RoadClass::Motorway && c != RoadClass::Trunk &&
                                   c != RoadClass::Cycleway && !way.link;
            return permitted(way.foot, way.general, byDefault);
        }
        case Mode::Bicycle: {
            // Cycling defaults to allowed except on motorways, trunks, footways, pedestrian areas,
            // steps, bridleways and links. A bicycle tag can still open them.
            const bool byDefault = c != RoadClass::Motorway && c != RoadClass::Trunk &&
                                   c != RoadClass::Footway && c != RoadClass::Pedestrian &&
                                   c != RoadClass::Steps && c != RoadClass::Bridleway && !way.link;
            return permitted(way.bicycle, way.general, byDefault);
        }
    }
    return false;
}

std::optional<double> TravelProfile::speed(const WayAttributes& way, bool forward) const {
    if (!allowed(way)) return std::nullopt;
    // oneway 1 allows only the drawing direction and -1 only the opposite one. Walking never
    // checks this flag, so walkers may use oneway ways both ways.
    const bool against = (way.oneway == 1 && !forward) || (way.oneway == -1 && forward);
    switch (mode_) {
        case Mode::Car:
        case Mode::CarInTraffic: {
            if (against) return std::nullopt;
            double kmh = carSpeedKmh(way.roadClass);
            // A tagged maxspeed replaces the class default. A Primary way tagged 80 gives 80 km/h,
            // which traffic mode makes 56 km/h, or about 15.6 m/s.
            if (way.maxSpeedKmh > 0) kmh = std::min(way.maxSpeedKmh, kMaxCarSpeedKmh);
            if (mode_ == Mode::CarInTraffic) kmh *= trafficFactor(way.roadClass);
            return kmh / 3.6;
        }
        case Mode::Foot:
            // Steps halve the speed, so the default 1.42 m/s becomes 0.71 m/s.
            return way.roadClass == RoadClass::Steps ? walkingSpeed_ * 0.5 : walkingSpeed_;
        case Mode::Bicycle:
            // Cyclists may go against a oneway only where the way exempts bicycles.
            if (against && !way.onewayExemptsBicycles) return std::nullopt;
            return kCyclingSpeed;
    }
    return std::nullopt;
}

double TravelProfile::preference(const WayAttributes& way) const {
    // Priority 1 gives 0.5, halving a walkway's cost, while -1 gives 1.5, making walkways dearer.
    if (mode_ == Mode::Foot && isWalkway(way.roadClass)) return 1.0 - 0.5 * walkwayPriority_;
    // Only applies when the rider asked for cycleways. A dedicated class, a designated bicycle tag
    // or a cycle lane each qualify.
    if (mode_ == Mode::Bicycle && prefersCycleways_ &&
        (way.roadClass == RoadClass::Cycleway || way.bicycle == Access::Designated || way.cycleLane))
        return 0.6;
    return 1.0;
}

bool TravelProfile::destinationOnly(const WayAttributes& way) const {
    if (mode_ != Mode::Car && mode_ != Mode::CarInTraffic) return false;
    // A motor-vehicle tag takes precedence over the general one.
    if (way.motorVehicle != Access::Unspecified) return way.motorVehicle == Access::Destination;
    return way.general == Access::Destination;
}

std::uint8_t TravelProfile::travellerBit() const {
    switch (mode_) {
        case Mode::Car:
        // Both car modes share one bit, so barriers and turn restrictions treat them alike.
        case Mode::CarInTraffic: return kCarBit;
        case Mode::Foot: return kFootBit;
        case Mode::Bicycle: return kBicycleBit;
    }
    return kCarBit;
}

bool TravelProfile::sameCosts(const TravelProfile& other) const {
    // Compares the doubles exactly. Two option sets that clamp to the same values count as the
    // same costs.
    return mode_ == other.mode_ && walkingSpeed_ == other.walkingSpeed_ &&
           walkwayPriority_ == other.walkwayPriority_ && prefersCycleways_ == other.prefersCycleways_;
}

double TravelProfile::fastestSpeed() const {
    switch (mode_) {
        case Mode::Car:
        // About 36.1 m/s, matching the cap applied in speed().
        case Mode::CarInTraffic: return kMaxCarSpeedKmh / 3.6;
        case Mode::Foot: return walkingSpeed_;
        case Mode::Bicycle: return kCyclingSpeed;
    }
    return 1.0;
}

double TravelProfile::lowestPreference() const {
    // Capped at 1 because non-walkways always cost 1. With priority -1, walkways cost 1.5, yet the
    // lowest preference is still 1.
    if (mode_ == Mode::Foot) return std::min(1.0, 1.0 - 0.5 * walkwayPriority_);
    if (mode_ == Mode::Bicycle && prefersCycleways_) return 0.6;
    return 1.0;
}

}  // namespace platform::navigation::detail
