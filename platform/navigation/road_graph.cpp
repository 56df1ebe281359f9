#include "platform/navigation/road_graph.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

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
    link = highway.size() > kLink.size() && highway.ends_with(kLink);
    if (link) highway.remove_suffix(kLink.size());
    for (const auto& [name, roadClass] : kClasses) {
        if (name == highway) return roadClass;
    }
    return std::nullopt;
}

Access accessOf(const char* value) {
    if (!value) return Access::Unspecified;
    const std::string_view v(value);
    if (v == "no" || v == "private" || v == "agricultural" || v == "forestry" || v == "delivery")
        return Access::Denied;
    if (v == "designated" || v == "official") return Access::Designated;
    if (v == "yes" || v == "permissive" || v == "destination" || v == "customers")
        return Access::Allowed;
    return Access::Unspecified;
}

// "50", "50 km/h", "30 mph"; 0 for anything else.
double maxSpeedOf(const char* value) {
    if (!value) return 0;
    const std::string_view v(value);
    double number = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    if (ec != std::errc() || !(number > 0) || number > 300) return 0;
    const std::string_view unit(end, v.data() + v.size() - end);
    return unit.find("mph") != std::string_view::npos ? number * 1.609344 : number;
}

WayAttributes attributesOf(const osmium::TagList& tags, RoadClass roadClass, bool link) {
    WayAttributes way;
    way.roadClass = roadClass;
    way.link = link;
    if (const char* name = tags.get_value_by_key("name")) way.name = name;
    const char* oneway = tags.get_value_by_key("oneway");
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
    way.onewayExemptsBicycles = equals(tags.get_value_by_key("oneway:bicycle"), "no") ||
                                (cycleway && std::strncmp(cycleway, "opposite", 8) == 0);
    way.cycleLane = equals(cycleway, "lane") || equals(cycleway, "track");
    way.general = accessOf(tags.get_value_by_key("access"));
    way.motorVehicle = accessOf(tags.get_value_by_key("motor_vehicle"));
    if (const Access car = accessOf(tags.get_value_by_key("motorcar")); car != Access::Unspecified)
        way.motorVehicle = car;
    if (way.motorVehicle == Access::Unspecified)
        way.motorVehicle = accessOf(tags.get_value_by_key("vehicle"));
    way.foot = accessOf(tags.get_value_by_key("foot"));
    way.bicycle = accessOf(tags.get_value_by_key("bicycle"));
    way.maxSpeedKmh = maxSpeedOf(tags.get_value_by_key("maxspeed"));
    return way;
}

// Keeps every node's location and the routable ways; segments are made once all is read, since
// a file need not list nodes before the ways that use them.
class Collector : public osmium::handler::Handler {
public:
    explicit Collector(const ExtractLimits& limits) : limits_(limits) {}

    void node(const osmium::Node& node) {
        const auto location = node.location();
        if (!location.valid()) return;
        if (locations_.size() >= limits_.maxNodes) throw ExtractError("the extract holds too many nodes");
        locations_[node.id()] = {location.lat(), location.lon()};
    }

    void way(const osmium::Way& way) {
        const char* highway = way.tags().get_value_by_key("highway");
        if (!highway) return;
        bool link = false;
        auto roadClass = roadClassOf(highway, link);
        if (!roadClass) return;
        const auto& refs = way.nodes();
        if (refs.size() < 2 || refs.size() > limits_.maxWayNodes) return;
        PendingWay pending{attributesOf(way.tags(), *roadClass, link), {}};
        pending.refs.reserve(refs.size());
        for (const auto& ref : refs) pending.refs.push_back(ref.ref());
        wayNodeCount_ += refs.size();
        if (wayNodeCount_ > limits_.maxNodes) throw ExtractError("the extract holds too many way nodes");
        ways_.push_back(std::move(pending));
    }

    std::shared_ptr<RoadGraph> build() {
        auto graph = std::make_shared<RoadGraph>();
        std::unordered_map<osmium::object_id_type, std::uint32_t> index;
        auto nodeIndex = [&](osmium::object_id_type id) -> std::optional<std::uint32_t> {
            if (auto it = index.find(id); it != index.end()) return it->second;
            auto location = locations_.find(id);
            if (location == locations_.end()) return std::nullopt;
            const auto at = static_cast<std::uint32_t>(graph->nodes.size());
            graph->nodes.push_back(location->second);
            index.emplace(id, at);
            return at;
        };
        for (auto& pending : ways_) {
            const auto wayIndex = static_cast<std::uint32_t>(graph->ways.size());
            bool used = false;
            // No optional here: GCC 12 takes an engaged optional's value for uninitialised.
            constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
            std::uint32_t previous = kNone;
            for (const auto id : pending.refs) {
                auto found = nodeIndex(id);
                if (!found) {  // a node the extract cut off: the way breaks there
                    previous = kNone;
                    continue;
                }
                const std::uint32_t current = *found;
                if (previous != kNone && previous != current) {
                    const auto& a = graph->nodes[previous];
                    const auto& b = graph->nodes[current];
                    graph->segments.push_back({previous, current, wayIndex,
                                               distanceMetres(a.latitude, a.longitude, b.latitude, b.longitude)});
                    used = true;
                }
                previous = current;
            }
            if (used) graph->ways.push_back(std::move(pending.attributes));
        }
        return graph;
    }

private:
    struct PendingWay {
        WayAttributes attributes;
        std::vector<osmium::object_id_type> refs;
    };

    const ExtractLimits& limits_;
    std::unordered_map<osmium::object_id_type, RoadNode> locations_;
    std::vector<PendingWay> ways_;
    std::size_t wayNodeCount_ = 0;
};

}  // namespace

std::shared_ptr<const RoadGraph> loadRoadGraph(const std::filesystem::path& path,
                                               const ExtractLimits& limits) {
    std::error_code ec;
    // An absolute path of a regular file: the reader takes "-" for standard input and a name
    // beginning with a URL scheme for a download.
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::is_regular_file(absolute, ec) || ec)
        throw ExtractError("the file does not exist or is not a regular file");
    const auto size = std::filesystem::file_size(absolute, ec);
    if (ec) throw ExtractError("the file cannot be read");
    if (size > limits.maxFileBytes) throw ExtractError("the file is too large");

    try {
        osmium::io::File file(absolute.string());
        if (file.format() == osmium::io::file_format::unknown)
            file.set_format(osmium::io::file_format::xml);
        osmium::io::Reader reader(file, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way);
        Collector collector(limits);
        osmium::apply(reader, collector);
        reader.close();
        auto graph = collector.build();
        if (graph->segments.empty()) throw ExtractError("the file holds no roads");
        return graph;
    } catch (const ExtractError&) {
        throw;
    } catch (const std::exception& e) {
        throw ExtractError(std::string("the file is not a readable OpenStreetMap file (") + e.what() + ")");
    }
}

}  // namespace platform::navigation::detail
