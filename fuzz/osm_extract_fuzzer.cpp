// The navigation layer's extract reader, search and step builder against arbitrary files. The
// first byte chooses the format (XML or PBF); the rest is the file.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/navigation/instructions.h"
#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_steps.h"
#include "platform/navigation/router.h"
#include "platform/navigation/travel_profile.h"

namespace {

namespace nav = platform::navigation;
// Set once in LLVMFuzzerInitialize; it stays empty when mkdtemp failed, and every input is then
// skipped.
std::filesystem::path gRoot;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char directory[] = "/tmp/zz-osm-fuzz-XXXXXX";
    if (::mkdtemp(directory)) gRoot = directory;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (gRoot.empty() || size == 0) return 0;
    // Only the lowest bit of the first byte counts: 0x01 or 0x03 picks "extract.osm.pbf", 0x00 or
    // 0x02 picks "extract.osm"; the file name is all loadRoadGraph is given.
    const auto path = gRoot / ((data[0] & 1) ? "extract.osm.pbf" : "extract.osm");
    {
        // The inner scope closes the stream, so the bytes are flushed before loadRoadGraph opens
        // the same path; trunc drops any longer tail left by the previous input.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    std::shared_ptr<const nav::detail::RoadGraph> graph;
    try {
        graph = nav::detail::loadRoadGraph(path);
    } catch (const nav::detail::ExtractError&) {
        return 0;
    }
    nav::detail::Router router(graph);
    for (const char* profileName : {nav::kProfileAutomobile, nav::kProfileWalking, nav::kProfileCycling}) {
        nav::NavigationRouteOptions options({}, profileName);
        auto profile = nav::detail::TravelProfile::forOptions(options);
        const auto& first = graph->nodes.front();
        const auto& last = graph->nodes.back();
        auto from = router.snap(*profile, first.latitude(), first.longitude(), 1e7);
        auto to = router.snap(*profile, last.latitude(), last.longitude(), 1e7);
        // A profile that finds no road near either end node is skipped rather than treated as a
        // failure.
        if (!from || !to) continue;
        auto route = router.route(*profile, *from, *to);
        if (route)
            nav::detail::buildLeg(*graph, *profile, *route, nav::detail::Language::German, {}, {});
    }
    return 0;
}
