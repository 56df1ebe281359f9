#pragma once

// The road network read from an extract, kept compact: only the nodes of usable roads, the
// ways' routing attributes, the segments between consecutive nodes of each way, an adjacency
// list, the barriers and turn restrictions, and a spatial index of the segments. Internal to
// the navigation layer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::navigation::detail {

enum class RoadClass : std::uint8_t {
    Motorway, Trunk, Primary, Secondary, Tertiary, Unclassified, Residential, LivingStreet,
    Service, Track, Road, Pedestrian, Footway, Path, Steps, Cycleway, Bridleway,
};

// An explicit access tag for one kind of traveller, or none. Destination: only to reach a
// place on the way itself (access=destination or customers), never passing through.
enum class Access : std::uint8_t { Unspecified, Allowed, Designated, Destination, Denied };

struct WayAttributes {
    std::string name;
    std::string ref;                   // road number ("B 96"), shown when the way has no name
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

// Degrees in fixed point (1e-7), as OpenStreetMap stores them.
struct RoadNode {
    std::int32_t lat7 = 0;
    std::int32_t lon7 = 0;
    double latitude() const { return lat7 * 1e-7; }
    double longitude() const { return lon7 * 1e-7; }
};

struct RoadSegment {
    std::uint32_t from = 0;  // in the way's drawing direction
    std::uint32_t to = 0;
    std::uint32_t way = 0;
    float length = 0;        // metres
};

struct RoadEdge {
    std::uint32_t from = 0;  // junctions
    std::uint32_t to = 0;
    std::uint32_t firstSegment = 0;
    std::uint32_t segmentCount = 0;
    float length = 0;        // metres
};

// Who a barrier node or a turn restriction stops.
enum TravellerBits : std::uint8_t { kCarBit = 1, kBicycleBit = 2, kFootBit = 4 };
// Marks a node in RoadGraph::barriers that is the via node of a turn restriction.
inline constexpr std::uint8_t kRestrictionViaBit = 0x80;

// No turn (or, when `only`, no turn but this one) from `fromWay` into `toWay` at `via`.
struct TurnRestriction {
    std::uint32_t via = 0;
    std::uint32_t fromWay = 0;
    std::uint32_t toWay = 0;
    bool only = false;
    std::uint8_t travellers = 0;  // TravellerBits it applies to
};

class SegmentIndex;

struct RoadGraph {
    std::vector<RoadNode> nodes;
    std::vector<WayAttributes> ways;
    std::vector<RoadSegment> segments;
    // Nodes [0, junctionCount) are junctions: ends of ways, crossings, barriers, restriction
    // via nodes. The rest only shape a way between two of them, and the search skips them.
    std::uint32_t junctionCount = 0;
    // The stretches of a way between two junctions: segments [firstSegment, firstSegment +
    // segmentCount), which follow one another in `segments`.
    std::vector<RoadEdge> edges;
    // Adjacency of the junctions: the entries of junction n are adjacency[firstEdge[n] ..
    // firstEdge[n + 1]), each an edge index shifted left by one, the low bit set when the edge
    // runs into n (so it is left against its drawing direction).
    std::vector<std::uint32_t> firstEdge;
    std::vector<std::uint32_t> adjacency;
    // Per node: the TravellerBits its barrier stops (0 for most), and kRestrictionViaBit.
    std::vector<std::uint8_t> barriers;
    // Sorted by via node.
    std::vector<TurnRestriction> restrictions;
    std::shared_ptr<const SegmentIndex> index;
    double maxAbsLatitude = 0;  // of all nodes, for a distance estimate that never overshoots

    RoadGraph();
    ~RoadGraph();
    RoadGraph(RoadGraph&&) noexcept;
    RoadGraph& operator=(RoadGraph&&) noexcept;

    // The restrictions whose via node is `node`.
    std::pair<const TurnRestriction*, const TurnRestriction*> restrictionsAt(std::uint32_t node) const;

    // Visits segments roughly nearest first (by their bounding boxes) with the nearest point on
    // each: `fraction` along the segment's drawing direction, its distance in metres. Stops when
    // `visit` returns false or no further segment can lie within maxMetres. The index is asked
    // for a few segments at a time, for more only while `widen` says so, given how far the
    // boxes seen reach (nothing usable found yet, or nothing nearer than that); a segment at
    // the same distance as the last of one batch may be visited twice.
    struct Projection {
        std::uint32_t segment = 0;
        double fraction = 0;
        double latitude = 0;
        double longitude = 0;
        double distance = 0;
        double boxDistance = 0;  // never more than distance, never less than the one before
    };
    void visitNearby(double latitude, double longitude, double maxMetres,
                     const std::function<bool(const Projection&)>& visit,
                     const std::function<bool(double reached)>& widen) const;

    // Bytes held, roughly, for reports.
    std::size_t memoryBytes() const;
};

// Why an extract could not be used.
class ExtractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds on what one extract may hold.
struct ExtractLimits {
    std::uintmax_t maxFileBytes = 256u << 20;
    std::size_t maxNodes = 20'000'000;      // way nodes of usable roads
    std::size_t maxWayNodes = 20'000;
    std::size_t maxRestrictions = 1'000'000;
    std::uint32_t maxWaysAtNode = 250'000;  // roads through one node (real junctions: a handful)
};

// Reads the routable ways of an OpenStreetMap file (XML, PBF, optionally gzip or bzip2
// compressed); throws ExtractError.
std::shared_ptr<const RoadGraph> loadRoadGraph(const std::filesystem::path& path,
                                               const ExtractLimits& limits = {});

}  // namespace platform::navigation::detail
