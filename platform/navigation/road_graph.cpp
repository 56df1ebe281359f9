/*
 * Turns an OpenStreetMap extract into a compact routing graph and answers nearest-road queries on
 * it. loadRoadGraph maps the file once, and build parses it twice. The first pass collects usable
 * highway ways and turn restrictions with the node ids they use; the second takes locations and
 * barrier tags of just those nodes, keeping nodes that some segment uses. finish contracts
 * segments into edges between junctions, numbering junctions before shape-only nodes and building
 * per-junction adjacency lists, then indexes runs of segments in an R-tree. visitNearby walks that
 * tree nearest first, projecting the query point onto segments and letting the caller stop or
 * widen.
 */
#include "platform/navigation/road_graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include "platform/navigation/extract_file.h"
#include "platform/navigation/geo.h"

namespace platform::navigation::detail {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Bounding boxes of runs of up to kRun segments of one edge, in degrees, longitude scaled by
// the extract's mean latitude so that both axes measure about the same distance. Runs rather than
// single segments: a third or less of the memory, and a query projects onto a few more segments.
class SegmentIndex {
public:
    using Point = bg::model::point<float, 2, bg::cs::cartesian>;
    using Box = bg::model::box<Point>;
    using Value = std::pair<Box, std::uint32_t>;  // the run's first segment
    using Tree = bgi::rtree<Value, bgi::quadratic<16>>;
    // A run holds 1 to 8 consecutive segments and stops at the first segment that reaches a
    // junction, so each tree entry lies within one edge.
    static constexpr std::uint32_t kRun = 8;

    // lonScale is cos(mean latitude), 0.5 at 60°, so a scaled longitude degree spans about as many
    // metres as a latitude degree. lonScale_ is declared before tree_, so it is set when boxes
    // reads it.
    SegmentIndex(const RoadGraph& graph, double meanLatitude)
        : lonScale_(std::cos(toRadians(meanLatitude))), tree_(boxes(graph, lonScale_)) {}

    double lonScale() const { return lonScale_; }
    const Tree& tree() const { return tree_; }

    // One past the last segment of the run that begins at `first`.
    static std::uint32_t runEnd(const RoadGraph& graph, std::uint32_t first) {
        // Extends while the segment just added ends at a shape-only node (index at or above
        // junctionCount), stopping after kRun segments. Needs the numbering contract produces.
        std::uint32_t end = first + 1;
        while (end - first < kRun && graph.segments[end - 1].to >= graph.junctionCount) ++end;
        return end;
    }

private:
    static std::vector<Value> boxes(const RoadGraph& graph, double lonScale) {
        std::vector<Value> values;
        for (const RoadEdge& edge : graph.edges) {
            const std::uint32_t last = edge.firstSegment + edge.segmentCount;
            for (std::uint32_t first = edge.firstSegment; first < last;) {
                const std::uint32_t end = runEnd(graph, first);
                // Each box covers both endpoints of every segment in the run, in scaled longitude
                // and latitude, as floats.
                float minX = std::numeric_limits<float>::max(), minY = minX;
                float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
                for (std::uint32_t k = first; k < end; ++k) {
                    for (const std::uint32_t n : {graph.segments[k].from, graph.segments[k].to}) {
                        const auto x = static_cast<float>(graph.nodes[n].longitude() * lonScale);
                        const auto y = static_cast<float>(graph.nodes[n].latitude());
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minY = std::min(minY, y), maxY = std::max(maxY, y);
                    }
                }
                // The value is the run's first segment only; runEnd recomputes the run's end at
                // query time.
                values.emplace_back(Box(Point(minX, minY), Point(maxX, maxY)), first);
                first = end;
            }
        }
        return values;  // the range constructor packs the tree in one go
    }

    double lonScale_;
    Tree tree_;
};

namespace {

constexpr double kMetresPerDegree = kEarthRadiusMetres * M_PI / 180.0;

// A missing tag (null) never matches.
bool equals(const char* value, std::string_view expected) {
    return value && expected == value;
}

std::optional<RoadClass> roadClassOf(std::string_view highway, bool& link) {
    static const std::pair<std::string_view, RoadClass> kClasses[] = {
        {"motorway", RoadClass::Motorway},       {"trunk", RoadClass::Trunk},
        {"primary", RoadClass::Primary},         {"secondary", RoadClass::Secondary},
        {"tertiary", RoadClass::Tertiary},       {"unclassified", RoadClass::Unclassified},
        {"residential", RoadClass::Residential}, {"living_street", RoadClass::LivingStreet},
        {"service", RoadClass::Service},         {"track", RoadClass::Track},
        {"road", RoadClass::Road},               {"pedestrian", RoadClass::Pedestrian},
        {"footway", RoadClass::Footway},         {"path", RoadClass::Path},
        {"steps", RoadClass::Steps},             {"cycleway", RoadClass::Cycleway},
        {"bridleway", RoadClass::Bridleway},
    };
    constexpr std::string_view kLink = "_link";
    // The suffix is stripped only from a longer value: "motorway_link" gives Motorway with link
    // set, while "_link" alone is looked up unchanged and matches nothing.
    link = highway.size() > kLink.size() && highway.ends_with(kLink);
    if (link) highway.remove_suffix(kLink.size());
    for (const auto& [name, roadClass] : kClasses) {
        // An unlisted value such as "construction" returns nullopt, and the caller drops the way.
        if (name == highway) return roadClass;
    }
    return std::nullopt;
}

Access accessOf(const char* value) {
    // Absent or unrecognised values are Unspecified, which callers treat as leaving the decision
    // to another key.
    if (!value) return Access::Unspecified;
    const std::string_view v(value);
    if (v == "no" || v == "private" || v == "agricultural" || v == "forestry" || v == "delivery")
        return Access::Denied;
    if (v == "designated" || v == "official") return Access::Designated;
    if (v == "destination" || v == "customers") return Access::Destination;
    if (v == "yes" || v == "permissive") return Access::Allowed;
    return Access::Unspecified;
}

// "50", "50 km/h", "30 mph"; 0 for anything else.
double maxSpeedOf(const char* value) {
    if (!value) return 0;
    const std::string_view v(value);
    double number = 0;
    // from_chars reads only the leading number: "30 mph" gives 30 with " mph" left as the unit,
    // while "walk" or "none" fail and give 0.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    // !(number > 0) also rejects NaN; values above 300 give 0 as well.
    if (ec != std::errc() || !(number > 0) || number > 300) return 0;
    const std::string_view unit(end, v.data() + v.size() - end);
    // Any unit containing mph converts to km/h, so 30 mph gives about 48.28; any other unit, or
    // none, is taken as km/h.
    return unit.find("mph") != std::string_view::npos ? number * 1.609344 : number;
}

// Names and numbers longer than this are cut: they only label instructions.
std::string labelOf(const char* value) {
    constexpr std::size_t kMaxLabel = 200;
    if (!value) return {};
    // strnlen stops after 201 bytes, enough to tell whether the value exceeds the 200-byte cap.
    std::size_t length = strnlen(value, kMaxLabel + 1);
    // The loop below steps back over continuation bytes (10xxxxxx) until value[length] starts a
    // character. A two-byte character at bytes 199–200 is therefore dropped whole, leaving 199
    // bytes.
    if (length > kMaxLabel) {
        length = kMaxLabel;  // not inside a UTF-8 sequence
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
    }
    return std::string(value, length);
}

WayAttributes attributesOf(const osmium::TagList& tags, RoadClass roadClass, bool link) {
    WayAttributes way;
    way.roadClass = roadClass;
    way.link = link;
    way.name = labelOf(tags.get_value_by_key("name"));
    way.ref = labelOf(tags.get_value_by_key("ref"));
    const char* oneway = tags.get_value_by_key("oneway");
    // Explicit tags decide first: yes/true/1 give 1, -1/reverse give -1. Otherwise, unless
    // oneway=no, roundabouts and non-link motorways become 1.
    if (equals(oneway, "yes") || equals(oneway, "true") || equals(oneway, "1")) {
        way.oneway = 1;
    } else if (equals(oneway, "-1") || equals(oneway, "reverse")) {
        way.oneway = -1;
    } else if (!equals(oneway, "no") &&
               (equals(tags.get_value_by_key("junction"), "roundabout") ||
                (roadClass == RoadClass::Motorway && !link))) {
        way.oneway = 1;
    }
    const char* cycleway = tags.get_value_by_key("cycleway");
    // strncmp over 8 characters matches every cycleway value beginning with "opposite", such as
    // opposite_lane.
    way.onewayExemptsBicycles = equals(tags.get_value_by_key("oneway:bicycle"), "no") ||
                                (cycleway && std::strncmp(cycleway, "opposite", 8) == 0);
    way.cycleLane = equals(cycleway, "lane") || equals(cycleway, "track");
    way.general = accessOf(tags.get_value_by_key("access"));
    way.motorVehicle = accessOf(tags.get_value_by_key("motor_vehicle"));
    // motorcar, when given, overrides motor_vehicle; vehicle is consulted only when both are
    // unspecified.
    if (const Access car = accessOf(tags.get_value_by_key("motorcar")); car != Access::Unspecified)
        way.motorVehicle = car;
    if (way.motorVehicle == Access::Unspecified)
        way.motorVehicle = accessOf(tags.get_value_by_key("vehicle"));
    way.foot = accessOf(tags.get_value_by_key("foot"));
    // A bicycle is a vehicle: vehicle=* binds it unless bicycle=* says otherwise.
    way.bicycle = accessOf(tags.get_value_by_key("bicycle"));
    if (way.bicycle == Access::Unspecified) way.bicycle = accessOf(tags.get_value_by_key("vehicle"));
    way.maxSpeedKmh = maxSpeedOf(tags.get_value_by_key("maxspeed"));
    return way;
}

// Who a barrier stops, as established routers read barrier=*: bollards and the like stop cars
// only, stiles and turnstiles also bicycles, walls everyone; gates stop whoever their access
// tags shut out (a locked gate everyone). Access tags on the node may open it for one kind.
std::uint8_t barrierOf(const osmium::TagList& tags) {
    const char* barrier = tags.get_value_by_key("barrier");
    if (!barrier) return 0;
    const std::string_view b(barrier);
    // Holds kCarBit, kBicycleBit and kFootBit. An unlisted barrier value such as gate starts at 0
    // and stops only whom its tags deny.
    std::uint8_t stopped = 0;
    if (b == "bollard" || b == "block" || b == "chain" || b == "cycle_barrier" || b == "jersey_barrier" ||
        b == "motorcycle_barrier" || b == "log" || b == "bus_trap" || b == "sump_buster" || b == "planter") {
        stopped = kCarBit;
    } else if (b == "stile" || b == "turnstile" || b == "kissing_gate" || b == "full-height_turnstile" ||
               b == "horse_stile") {
        stopped = kCarBit | kBicycleBit;
    } else if (b == "wall" || b == "fence" || b == "hedge" || b == "retaining_wall" || b == "ditch") {
        stopped = kCarBit | kBicycleBit | kFootBit;
    }
    // locked=yes or a denying access tag closes the barrier to all three kinds. The per-kind keys
    // below may still reopen it: a locked gate with foot=yes lets walkers through.
    if (equals(tags.get_value_by_key("locked"), "yes")) stopped = kCarBit | kBicycleBit | kFootBit;
    const Access general = accessOf(tags.get_value_by_key("access"));
    if (general == Access::Denied) stopped = kCarBit | kBicycleBit | kFootBit;
    // Denied sets the kind's bits and any other recognised value clears them. For example,
    // access=private with bicycle=yes stops cars and walkers only.
    auto open = [&](const char* key, std::uint8_t bit) {
        const Access a = accessOf(tags.get_value_by_key(key));
        if (a == Access::Denied) stopped |= bit;
        else if (a != Access::Unspecified) stopped &= static_cast<std::uint8_t>(~bit);
    };
    open("vehicle", kCarBit | kBicycleBit);  // the more specific keys below decide after it
    open("motor_vehicle", kCarBit);
    open("motorcar", kCarBit);
    open("bicycle", kBicycleBit);
    open("foot", kFootBit);
    return stopped;
}

// Which travellers a restriction relation names: restriction=* binds every vehicle (not people
// on foot), restriction:motorcar and the like one kind; except=* frees some again.
std::optional<std::pair<bool, std::uint8_t>> restrictionOf(const osmium::TagList& tags) {
    if (!equals(tags.get_value_by_key("type"), "restriction")) return std::nullopt;
    static const std::pair<const char*, std::uint8_t> kKeys[] = {
        {"restriction", kCarBit | kBicycleBit},
        {"restriction:motor_vehicle", kCarBit},
        {"restriction:motorcar", kCarBit},
        {"restriction:vehicle", kCarBit | kBicycleBit},
        {"restriction:bicycle", kBicycleBit},
    };
    // Keys are tried in table order. The first whose value starts with no_ or only_ and still
    // names a traveller after except decides. The bool is true for only_.
    for (const auto& [key, travellers] : kKeys) {
        const char* value = tags.get_value_by_key(key);
        if (!value) continue;
        const std::string_view v(value);
        if (!v.starts_with("no_") && !v.starts_with("only_")) continue;
        std::uint8_t bits = travellers;
        if (const char* except = tags.get_value_by_key("except")) {
            const std::string_view e(except);
            // except is searched as text, so "bicycle;motorcar" frees both: restriction=no_u_turn
            // then names nobody, and the next key is tried.
            if (e.find("bicycle") != std::string_view::npos) bits &= static_cast<std::uint8_t>(~kBicycleBit);
            if (e.find("motorcar") != std::string_view::npos || e.find("motor_vehicle") != std::string_view::npos)
                bits &= static_cast<std::uint8_t>(~kCarBit);
        }
        if (bits) return std::make_pair(v.starts_with("only_"), bits);
    }
    return std::nullopt;
}

// Marks a node or way without an index: not found in the extract, not yet numbered, or not used by
// any segment.
constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();

// First pass: the usable roads and the turn restrictions, with the ids of the nodes they use.
class WayCollector : public osmium::handler::Handler {
public:
    explicit WayCollector(const ExtractLimits& limits) : limits_(limits), uses_(kUseBuckets, 0) {}

    void way(const osmium::Way& way) {
        const char* highway = way.tags().get_value_by_key("highway");
        if (!highway) return;
        bool link = false;
        auto roadClass = roadClassOf(highway, link);
        if (!roadClass) return;
        const auto& refs = way.nodes();
        // Fewer than two nodes form no segment. Overlong ways are skipped rather than failing the
        // load.
        if (refs.size() < 2 || refs.size() > limits_.maxWayNodes) return;
        // maxNodes caps the total node references over all kept ways, repeats included.
        if (refs_.size() + refs.size() > limits_.maxNodes) throw ExtractError("the extract holds too many way nodes");
        // first and count locate this way's ids in refs_, which holds every kept way's node ids
        // back to back.
        ways.push_back({way.id(), attributesOf(way.tags(), *roadClass, link), refs_.size(), refs.size()});
        for (const auto& ref : refs) {
            refs_.push_back(ref.ref());
            // Real junctions join a handful of roads; a file that piles up copies of one road
            // would make every search at that node walk all of them. Counted per bucket of
            // node ids, which real maps fill a few dozen times at most.
            const auto bucket = (static_cast<std::uint64_t>(ref.ref()) * 0x9E3779B97F4A7C15ull) >> (64 - kUseBits);
            // The bucket is the id times a fixed constant with the top kUseBits bits kept, so it
            // lies in [0, 2^20). Distinct ids can share a bucket, and the count is of references:
            // a node on three ways adds 3.
            if (++uses_[bucket] > limits_.maxWaysAtNode)
                throw ExtractError("more than " + std::to_string(limits_.maxWaysAtNode) + " roads meet at one node");
        }
    }

    void relation(const osmium::Relation& relation) {
        auto kind = restrictionOf(relation.tags());
        if (!kind) return;
        std::optional<osmium::object_id_type> from, via, to;
        // Only the first from and first to ways are taken; members with other roles are ignored.
        for (const auto& member : relation.members()) {
            const std::string_view role(member.role());
            if (role == "from" && member.type() == osmium::item_type::way && !from) from = member.ref();
            else if (role == "to" && member.type() == osmium::item_type::way && !to) to = member.ref();
            else if (role == "via") {
                if (member.type() != osmium::item_type::node || via) return;  // via ways: not followed
                via = member.ref();
            }
        }
        // A restriction missing any of its three parts is dropped quietly, while too many complete
        // ones fail the load.
        if (!from || !via || !to) return;
        if (restrictions.size() >= limits_.maxRestrictions) throw ExtractError("the extract holds too many turn restrictions");
        restrictions.push_back({*from, *via, *to, kind->first, kind->second});
    }

    // A way as read in the first pass, before its nodes have locations; first and count index the
    // vector takeRefs returns.
    struct PendingWay {
        osmium::object_id_type id;
        WayAttributes attributes;
        std::size_t first;
        std::size_t count;
    };
    struct PendingRestriction {
        osmium::object_id_type from, via, to;
        bool only;
        std::uint8_t travellers;
    };

    // Leaves refs_ moved-from, so it is taken once, after the first pass.
    std::vector<osmium::object_id_type> takeRefs() { return std::move(refs_); }

    std::vector<PendingWay> ways;
    std::vector<PendingRestriction> restrictions;

private:
    static constexpr unsigned kUseBits = 20;
    static constexpr std::size_t kUseBuckets = std::size_t{1} << kUseBits;

    const ExtractLimits& limits_;
    std::vector<osmium::object_id_type> refs_;
    std::vector<std::uint32_t> uses_;  // way nodes per bucket of node ids
};

// Second pass: the locations (and barriers) of just the nodes the roads use.
class NodeCollector : public osmium::handler::Handler {
public:
    // ids must be sorted and unique: node() finds a node's slot by binary search, and locations,
    // found and barriers share that slot.
    explicit NodeCollector(const std::vector<osmium::object_id_type>& ids)
        : ids_(ids), locations(ids.size()), found(ids.size(), false), barriers(ids.size(), 0) {}

    void node(const osmium::Node& node) {
        auto it = std::lower_bound(ids_.begin(), ids_.end(), node.id());
        if (it == ids_.end() || *it != node.id()) return;
        const auto location = node.location();
        // A node with an invalid location stays not found, like a node missing from the extract.
        if (!location.valid()) return;
        const auto i = static_cast<std::size_t>(it - ids_.begin());
        // RoadNode takes latitude (y) first, then longitude (x).
        locations[i] = {location.y(), location.x()};
        found[i] = true;
        barriers[i] = barrierOf(node.tags());
    }

    const std::vector<osmium::object_id_type>& ids_;
    std::vector<RoadNode> locations;
    std::vector<bool> found;
    std::vector<std::uint8_t> barriers;
};

// The extract's bytes for the reader, in the format its name gives (XML when it gives none).
osmium::io::File openFile(const std::filesystem::path& absolute, const MappedFile& mapped) {
    // This File is built from the name only, to learn format and compression; the reader gets the
    // mapped bytes, so roads.osm.pbf reads as PBF.
    const osmium::io::File named(absolute.string());
    osmium::io::File file(mapped.data(), mapped.size());
    file.set_format(named.format() == osmium::io::file_format::unknown ? osmium::io::file_format::xml : named.format());
    file.set_compression(named.compression());
    return file;
}

std::shared_ptr<RoadGraph> build(const std::filesystem::path& absolute, const ExtractLimits& limits) {
    // Both passes parse this one mapping, which lives until build returns.
    const MappedFile mapped(absolute, limits.maxFileBytes);
    WayCollector wayCollector(limits);
    {
        // Ways and relations are read first so that the node pass can keep only the nodes those
        // ways reference.
        osmium::io::Reader reader(openFile(absolute, mapped),
                                  osmium::osm_entity_bits::way | osmium::osm_entity_bits::relation);
        osmium::apply(reader, wayCollector);
        reader.close();
    }
    std::vector<osmium::object_id_type> refs = wayCollector.takeRefs();
    // refs keeps each way's node order for building segments; ids is its sorted, deduplicated
    // copy, giving each referenced node one slot.
    std::vector<osmium::object_id_type> ids = refs;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ids.shrink_to_fit();

    NodeCollector nodeCollector(ids);
    {
        osmium::io::Reader reader(openFile(absolute, mapped), osmium::osm_entity_bits::node);
        osmium::apply(reader, nodeCollector);
        reader.close();
    }

    auto graph = std::make_shared<RoadGraph>();
    // Node indices in order of first use, so that nodes of one way lie close together.
    std::vector<std::uint32_t> nodeIndex(ids.size(), kNone);
    auto positionOf = [&](osmium::object_id_type id) -> std::uint32_t {
        const auto i = static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
        // ids comes from refs, so lower_bound always lands on the id; the result is kNone only
        // when the node pass found no valid location.
        return nodeCollector.found[i] ? i : kNone;
    };
    auto indexOf = [&](std::uint32_t position) -> std::uint32_t {  // kept once a segment uses it
        if (nodeIndex[position] == kNone) {
            nodeIndex[position] = static_cast<std::uint32_t>(graph->nodes.size());
            graph->nodes.push_back(nodeCollector.locations[position]);
            graph->barriers.push_back(nodeCollector.barriers[position]);
        }
        return nodeIndex[position];
    };
    std::vector<std::pair<osmium::object_id_type, std::uint32_t>> wayIds;
    for (auto& pending : wayCollector.ways) {
        const auto wayIndex = static_cast<std::uint32_t>(graph->ways.size());
        bool used = false;
        std::uint32_t previous = kNone;
        for (std::size_t k = 0; k < pending.count; ++k) {
            const std::uint32_t current = positionOf(refs[pending.first + k]);
            if (current == kNone) {  // a node the extract cut off: the way breaks there
                previous = kNone;
                continue;
            }
            // previous != current drops repeats of one node: refs A, A, B give the single segment
            // A–B.
            if (previous != kNone && previous != current) {
                const std::uint32_t from = indexOf(previous), to = indexOf(current);
                const RoadNode& a = graph->nodes[from];
                const RoadNode& b = graph->nodes[to];
                // Segments are appended way by way in node order; contract relies on consecutive
                // segments of one way sharing a node.
                graph->segments.push_back({from, to, wayIndex,
                                           static_cast<float>(distanceMetres(a.latitude(), a.longitude(),
                                                                             b.latitude(), b.longitude()))});
                used = true;
            }
            previous = current;
        }
        // A way that yielded no segment is not stored, and the next way reuses its index.
        if (used) {
            graph->ways.push_back(std::move(pending.attributes));
            wayIds.emplace_back(pending.id, wayIndex);
        }
    }
    std::sort(wayIds.begin(), wayIds.end());
    // Only stored ways are in wayIds, so a restriction naming a dropped or absent way gets kNone.
    auto wayOf = [&](osmium::object_id_type id) -> std::uint32_t {
        auto it = std::lower_bound(wayIds.begin(), wayIds.end(), std::make_pair(id, std::uint32_t{0}));
        return it != wayIds.end() && it->first == id ? it->second : kNone;
    };
    for (const auto& r : wayCollector.restrictions) {
        auto it = std::lower_bound(ids.begin(), ids.end(), r.via);
        if (it == ids.end() || *it != r.via) continue;
        // nodeIndex is set only for nodes some segment uses, so a via node outside every segment
        // is kNone.
        const std::uint32_t via = nodeIndex[static_cast<std::size_t>(it - ids.begin())];
        const std::uint32_t from = wayOf(r.from), to = wayOf(r.to);
        if (via == kNone || from == kNone || to == kNone) continue;
        graph->restrictions.push_back({via, from, to, r.only, r.travellers});
        // The via bit makes the node count as a barrier, which keeps contract from making it
        // shape-only; it stays a junction where the restriction can be checked.
        graph->barriers[via] |= kRestrictionViaBit;
    }
    return graph;
}

// Numbers the junctions first, then joins each way's segments between two junctions into one
// edge: on real maps most nodes only shape a road, and the search need not stop at them.
void contract(RoadGraph& graph) {
    const auto nodeCount = graph.nodes.size();
    const auto segmentCount = graph.segments.size();
    std::vector<std::uint8_t> degree(nodeCount, 0);
    for (const RoadSegment& s : graph.segments) {
        // Counts segment ends at each node, capped at 3 so the byte cannot overflow; only whether
        // the count is exactly 2 matters.
        degree[s.from] = static_cast<std::uint8_t>(std::min(degree[s.from] + 1, 3));
        degree[s.to] = static_cast<std::uint8_t>(std::min(degree[s.to] + 1, 3));
    }
    std::vector<bool> shaping(nodeCount, false);
    for (std::size_t k = 0; k + 1 < segmentCount; ++k) {
        const std::uint32_t node = graph.segments[k].to;
        // Shape-only means the node ends segment k and starts segment k+1 of the same way, no
        // other segment touches it, and it carries no barrier or via bit.
        if (graph.segments[k + 1].from == node && graph.segments[k + 1].way == graph.segments[k].way &&
            degree[node] == 2 && graph.barriers[node] == 0)
            shaping[node] = true;
    }
    std::vector<std::uint32_t> renumbered(nodeCount);
    std::uint32_t next = 0;
    for (std::size_t n = 0; n < nodeCount; ++n) {
        // Junctions take indices 0..junctionCount-1 in their old order and shape-only nodes
        // follow, so an index below junctionCount means a junction. Nodes A, B, C with B
        // shape-only become A=0, C=1, B=2, with junctionCount 2.
        if (!shaping[n]) renumbered[n] = next++;
    }
    graph.junctionCount = next;
    for (std::size_t n = 0; n < nodeCount; ++n) {
        if (shaping[n]) renumbered[n] = next++;
    }
    std::vector<RoadNode> nodes(nodeCount);
    std::vector<std::uint8_t> barriers(nodeCount);
    for (std::size_t n = 0; n < nodeCount; ++n) {
        nodes[renumbered[n]] = graph.nodes[n];
        barriers[renumbered[n]] = graph.barriers[n];
    }
    graph.nodes = std::move(nodes);
    graph.barriers = std::move(barriers);
    for (RoadSegment& s : graph.segments) {
        s.from = renumbered[s.from];
        s.to = renumbered[s.to];
    }
    for (TurnRestriction& r : graph.restrictions) r.via = renumbered[r.via];
    // Sorted by via after renumbering, so restrictionsAt can binary-search the new indices.
    std::sort(graph.restrictions.begin(), graph.restrictions.end(),
              [](const TurnRestriction& a, const TurnRestriction& b) { return a.via < b.via; });

    const std::uint32_t junctions = graph.junctionCount;
    for (std::uint32_t k = 0; k < segmentCount; ++k) {
        if (graph.segments[k].from >= junctions) continue;  // inside an edge begun before
        RoadEdge edge{graph.segments[k].from, 0, k, 0, 0};
        double length = 0;
        std::uint32_t j = k;
        // A shape-only node is always followed by its way's next segment, so this walk stays on
        // one way and stops at a segment ending at a junction.
        for (;; ++j) {
            length += graph.segments[j].length;
            // Lengths are summed in double and stored as float once per edge.
            if (graph.segments[j].to < junctions) break;
        }
        edge.to = graph.segments[j].to;
        edge.segmentCount = j - k + 1;
        edge.length = static_cast<float>(length);
        graph.edges.push_back(edge);
    }
    graph.edges.shrink_to_fit();
    // firstEdge becomes a prefix sum of edge ends per junction: junction n's edges are
    // adjacency[firstEdge[n]] up to adjacency[firstEdge[n+1]].
    graph.firstEdge.assign(junctions + 1, 0);
    for (const RoadEdge& e : graph.edges) {
        ++graph.firstEdge[e.from + 1];
        ++graph.firstEdge[e.to + 1];
    }
    for (std::size_t i = 1; i < graph.firstEdge.size(); ++i) graph.firstEdge[i] += graph.firstEdge[i - 1];
    graph.adjacency.resize(graph.edges.size() * 2);
    std::vector<std::uint32_t> fill(graph.firstEdge.begin(), graph.firstEdge.end() - 1);
    for (std::uint32_t i = 0; i < graph.edges.size(); ++i) {
        // Each edge appears in both end junctions' lists, its index shifted left with low bit 0 at
        // from and 1 at to. Edges 0 (0→1) and 1 (1→2) give firstEdge [0,1,3,4] and adjacency
        // [0,1,2,3].
        graph.adjacency[fill[graph.edges[i].from]++] = i << 1;
        graph.adjacency[fill[graph.edges[i].to]++] = (i << 1) | 1u;
    }
}

void finish(RoadGraph& graph) {
    // Shrinks the build-time vectors; contract then adds edges, firstEdge and adjacency at their
    // final sizes.
    graph.nodes.shrink_to_fit();
    graph.ways.shrink_to_fit();
    graph.segments.shrink_to_fit();
    graph.barriers.shrink_to_fit();
    graph.restrictions.shrink_to_fit();
    contract(graph);
    double latitudeSum = 0;
    for (const RoadNode& n : graph.nodes) {
        latitudeSum += n.latitude();
        graph.maxAbsLatitude = std::max(graph.maxAbsLatitude, std::fabs(n.latitude()));
    }
    // The caller ensures segments is non-empty, so nodes is too and the mean is defined; the index
    // reads edges, so it is built after contract.
    graph.index = std::make_shared<SegmentIndex>(graph, latitudeSum / static_cast<double>(graph.nodes.size()));
}

}  // namespace

RoadGraph::RoadGraph() = default;
RoadGraph::~RoadGraph() = default;
RoadGraph::RoadGraph(RoadGraph&&) noexcept = default;
RoadGraph& RoadGraph::operator=(RoadGraph&&) noexcept = default;

std::pair<const TurnRestriction*, const TurnRestriction*> RoadGraph::restrictionsAt(std::uint32_t node) const {
    // Binary search over restrictions sorted by via in contract; first == last means the node has
    // none. Returned as pointers into restrictions.
    auto [first, last] = std::equal_range(restrictions.begin(), restrictions.end(), TurnRestriction{node, 0, 0, false, 0},
                                          [](const TurnRestriction& a, const TurnRestriction& b) { return a.via < b.via; });
    return {restrictions.data() + (first - restrictions.begin()), restrictions.data() + (last - restrictions.begin())};
}

void RoadGraph::visitNearby(double latitude, double longitude, double maxMetres,
                            const std::function<bool(const Projection&)>& visit,
                            const std::function<bool(double reached)>& widen) const {
    // Without an index (before finish) or without segments nothing is visited.
    if (!index || segments.empty()) return;
    const double scale = index->lonScale();
    // The point is scaled like the tree's boxes, so plane distances are in degrees of latitude.
    const double px = longitude * scale, py = latitude;
    const SegmentIndex::Point point(static_cast<float>(px), static_cast<float>(py));
    const auto& tree = index->tree();

    // Projects the point onto each segment of a run; false once `visit` has had enough.
    auto visitRun = [&](std::uint32_t first, double boxDistance) {
        for (std::uint32_t k = first, end = SegmentIndex::runEnd(*this, first); k < end; ++k) {
            const RoadSegment& s = segments[k];
            const RoadNode& a = nodes[s.from];
            const RoadNode& b = nodes[s.to];
            const double ax = a.longitude() * scale, ay = a.latitude();
            const double dx = b.longitude() * scale - ax, dy = b.latitude() - ay;
            const double squared = dx * dx + dy * dy;
            // t is the point's position along the segment, clamped to its ends; a zero-length
            // segment projects to its start. Segment (0,0)–(1,0) and point (0.5, 0.001) give t 0.5
            // and a distance of about 111 m.
            double t = squared > 0 ? ((px - ax) * dx + (py - ay) * dy) / squared : 0;
            t = std::clamp(t, 0.0, 1.0);
            Projection projection;
            projection.segment = k;
            projection.fraction = t;
            projection.latitude = a.latitude() + t * (b.latitude() - a.latitude());
            projection.longitude = a.longitude() + t * (b.longitude() - a.longitude());
            projection.distance = std::hypot(px - (ax + t * dx), py - (ay + t * dy)) * kMetresPerDegree;
            // Capped at this projection's distance, so the value never exceeds it even where the
            // float box rounds outward.
            projection.boxDistance = std::min(boxDistance, projection.distance);
            if (!visit(projection)) return false;
        }
        return true;
    };

    // A few runs at a time, nearest first: a query for all of them sorts every candidate
    // into one long list at each step. Runs nearer than the last batch's farthest were seen.
    double seenBelow = -1;
    // First the 16 nearest runs, then the 256 nearest. The second batch skips runs nearer than the
    // first batch's farthest, which were already visited.
    for (const unsigned k : {16u, 256u}) {
        double farthest = seenBelow;
        unsigned count = 0;
        for (auto it = tree.qbegin(bgi::nearest(point, k)); it != tree.qend(); ++it, ++count) {
            // The box is never farther than its segments; a float's rounding is far below a metre.
            const double boxDistance = bg::distance(point, it->first) * kMetresPerDegree;
            // Runs arrive nearest first, so once one lies beyond maxMetres plus a metre of slack,
            // none after it is within reach.
            if (boxDistance > maxMetres + 1) return;
            farthest = boxDistance;
            if (boxDistance < seenBelow) continue;
            if (!visitRun(it->second, boxDistance)) return;
        }
        // Fewer than k results means the tree is exhausted. Otherwise widen, given the farthest
        // box distance reached, decides whether to go on.
        if (count < k || !widen(farthest)) return;  // every run visited, or enough found
        seenBelow = farthest;
    }
    // Still nothing: every run within reach, sorted once, however many there are.
    const float reach = static_cast<float>((maxMetres + 1) / kMetresPerDegree);
    // reach turns maxMetres plus the slack into degrees for a square around the point; its x side
    // is in scaled longitude like the boxes.
    const SegmentIndex::Box around(SegmentIndex::Point(point.get<0>() - reach, point.get<1>() - reach),
                                   SegmentIndex::Point(point.get<0>() + reach, point.get<1>() + reach));
    std::vector<std::pair<double, std::uint32_t>> runs;
    for (auto it = tree.qbegin(bgi::intersects(around)); it != tree.qend(); ++it) {
        const double boxDistance = bg::distance(point, it->first) * kMetresPerDegree;
        // Runs below seenBelow were visited by the batches; the square's corners lie beyond
        // maxMetres, hence the distance check.
        if (boxDistance >= seenBelow && boxDistance <= maxMetres + 1) runs.emplace_back(boxDistance, it->second);
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& [boxDistance, first] : runs) {
        if (!visitRun(first, boxDistance)) return;
    }
}

std::size_t RoadGraph::memoryBytes() const {
    // Counts vector capacities, not sizes; firstEdge and adjacency at 4 bytes an entry, barriers
    // at one.
    std::size_t bytes = nodes.capacity() * sizeof(RoadNode) + segments.capacity() * sizeof(RoadSegment) +
                        ways.capacity() * sizeof(WayAttributes) + firstEdge.capacity() * 4 +
                        adjacency.capacity() * 4 + barriers.capacity() + edges.capacity() * sizeof(RoadEdge) +
                        restrictions.capacity() * sizeof(TurnRestriction);
    for (const auto& w : ways) {
        // A label's buffer is added only when its capacity exceeds 15, counting shorter ones as
        // held inside the string object.
        if (w.name.capacity() > 15) bytes += w.name.capacity();
        if (w.ref.capacity() > 15) bytes += w.ref.capacity();
    }
    return bytes;
}

std::shared_ptr<const RoadGraph> loadRoadGraph(const std::filesystem::path& path,
                                               const ExtractLimits& limits) {
    std::error_code ec;
    // The name decides the format; the reader itself never sees the path.
    const auto absolute = std::filesystem::absolute(path, ec);
    // Only a failure of absolute() is reported here; a missing file is reported when MappedFile
    // opens it.
    if (ec) throw ExtractError("the file does not exist or is not a regular file");

    try {
        auto graph = build(absolute, limits);
        // A file that parses but yields no usable road segment is an error too.
        if (graph->segments.empty()) throw ExtractError("the file holds no roads");
        // Edges and segments are numbered below 2^30 (the search keeps flags beside them).
        if (graph->segments.size() >= (1u << 30)) throw ExtractError("the extract holds too many road segments");
        finish(*graph);
        return graph;
    } catch (const ExtractError&) {
        throw;
    } catch (const std::exception& e) {
        throw ExtractError(std::string("the file is not a readable OpenStreetMap file (") + e.what() + ")");
    }
}

}  // namespace platform::navigation::detail
