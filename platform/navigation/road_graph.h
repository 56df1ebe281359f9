#pragma once

// The road network read from an extract: nodes, the ways' routing attributes and the segments
// between consecutive nodes of each way. Internal to the navigation layer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::navigation::detail {

enum class RoadClass : std::uint8_t {
    Motorway, Trunk, Primary, Secondary, Tertiary, Unclassified, Residential, LivingStreet,
    Service, Track, Road, Pedestrian, Footway, Path, Steps, Cycleway, Bridleway,
};

// An explicit access tag for one kind of traveller, or none.
enum class Access : std::uint8_t { Unspecified, Allowed, Designated, Denied };

struct WayAttributes {
    std::string name;
    RoadClass roadClass = RoadClass::Road;
    bool link = false;                 // *_link ramps
    std::int8_t oneway = 0;            // 1 along the way's direction, -1 against it, 0 both
    bool onewayExemptsBicycles = false;
    Access general = Access::Unspecified;  // access=*
    Access motorVehicle = Access::Unspecified;
    Access foot = Access::Unspecified;
    Access bicycle = Access::Unspecified;
    bool cycleLane = false;            // cycleway=lane/track beside the road
    double maxSpeedKmh = 0;            // 0 when not tagged
};

struct RoadNode {
    double latitude = 0;
    double longitude = 0;
};

struct RoadSegment {
    std::uint32_t from = 0;  // in the way's drawing direction
    std::uint32_t to = 0;
    std::uint32_t way = 0;
    double length = 0;       // metres
};

struct RoadGraph {
    std::vector<RoadNode> nodes;
    std::vector<WayAttributes> ways;
    std::vector<RoadSegment> segments;
};

// Why an extract could not be used.
class ExtractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds on what one extract may hold.
struct ExtractLimits {
    std::uintmax_t maxFileBytes = 256u << 20;
    std::size_t maxNodes = 20'000'000;
    std::size_t maxWayNodes = 20'000;
};

// Reads the routable ways of an OpenStreetMap file (XML, PBF, optionally gzip or bzip2
// compressed); throws ExtractError.
std::shared_ptr<const RoadGraph> loadRoadGraph(const std::filesystem::path& path,
                                               const ExtractLimits& limits = {});

}  // namespace platform::navigation::detail
