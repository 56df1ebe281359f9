// Offline routing against Debian's routino, measured in the same run on the same extracts: a
// generated town and a generated city (streets of several kinds, some one-way, some footways).
// For walking (routino: foot, shortest) and driving (routino: motorcar, quickest, with our car
// speeds and no preference between kinds of road) it routes the same random pairs of points on
// both and reports the time per route (median, p95), the route lengths against routino's, and
// the memory held after loading. Our time is a whole calculation through the route service with
// the graph loaded; routino's is one router process per route, as its command line works, which
// includes starting the process and mapping its database: its "floor" (a route of a few metres)
// is reported too, and the ratio against routino's time above that floor.
//
// On a real extract (any OpenStreetMap file routino's splitter reads) the pairs are road nodes
// drawn with a fixed seed, cycling is routed too, and each route's steps are counted against
// the junctions routino's text output lists for the same pair.
//
//   nav_bench                          the town, then the city
//   nav_bench town|city [grid size] [pairs per profile]
//   nav_bench extract FILE [pairs per profile]
//   nav_bench copies [count...]         one route on an extract of `count` copies of one road
//                                       (default 128000 and 5000000), gzip compressed
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/navigation/extract_setting.h"
#include "platform/navigation/geo.h"
#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_service.h"

namespace nav = platform::navigation;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLat0 = 52.40, kLon0 = 13.20;
constexpr double kRowStep = 0.0009, kColumnStep = 0.0012;  // about 100 m by 81 m blocks

struct Point {
    double latitude, longitude;
};

// A grid of streets, each block side drawn with two shape nodes; every 30th line a primary
// road, every 10th a secondary, every 5th a tertiary, the rest residential (a fifth of those
// one-way, alternating direction); a few block sides missing; diagonal footways across some
// blocks and tracks along some edges. Returns the number of nodes written.
std::size_t writeCity(const fs::path& path, int size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.00008, 0.00008);
    std::ofstream out(path);
    out << std::fixed;
    out.precision(7);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"nav_bench\">\n";
    auto corner = [size](int r, int c) { return static_cast<long>(r) * size + c + 1; };
    std::vector<Point> corners(static_cast<std::size_t>(size) * size);
    std::size_t nodes = 0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            Point p{kLat0 + r * kRowStep + jitter(random), kLon0 + c * kColumnStep + jitter(random)};
            corners[static_cast<std::size_t>(corner(r, c) - 1)] = p;
            out << "<node id=\"" << corner(r, c) << "\" version=\"1\" lat=\"" << p.latitude << "\" lon=\""
                << p.longitude << "\"/>\n";
            ++nodes;
        }
    }
    long nextId = static_cast<long>(size) * size + 1;
    long wayId = 1;
    // Shape nodes between two corners, written as they are made.
    auto shape = [&](long a, long b) {
        std::vector<long> ids;
        const Point& p = corners[static_cast<std::size_t>(a - 1)];
        const Point& q = corners[static_cast<std::size_t>(b - 1)];
        for (const double t : {1.0 / 3, 2.0 / 3}) {
            out << "<node id=\"" << nextId << "\" version=\"1\" lat=\""
                << p.latitude + t * (q.latitude - p.latitude) + jitter(random) * 0.3 << "\" lon=\""
                << p.longitude + t * (q.longitude - p.longitude) + jitter(random) * 0.3 << "\"/>\n";
            ids.push_back(nextId++);
            ++nodes;
        }
        return ids;
    };
    auto kindOf = [](int line) -> const char* {
        if (line % 30 == 0) return "primary";
        if (line % 10 == 0) return "secondary";
        if (line % 5 == 0) return "tertiary";
        return "residential";
    };
    std::ostringstream ways;
    auto writeWay = [&](const std::vector<long>& refs, const std::string& kind, const std::string& name,
                        const char* oneway) {
        if (refs.size() < 2) return;
        ways << "<way id=\"" << wayId++ << "\" version=\"1\">";
        for (const long ref : refs) ways << "<nd ref=\"" << ref << "\"/>";
        ways << "<tag k=\"highway\" v=\"" << kind << "\"/>";
        if (!name.empty()) ways << "<tag k=\"name\" v=\"" << name << "\"/>";
        if (oneway) ways << "<tag k=\"oneway\" v=\"" << oneway << "\"/>";
        ways << "</way>\n";
    };
    // Streets along rows (across = true) and columns, broken into ways of up to six blocks.
    for (const bool across : {true, false}) {
        for (int line = 0; line < size; ++line) {
            const std::string kind = kindOf(line);
            const bool residential = kind == "residential";
            const char* oneway = residential && random() % 5 == 0 ? (line % 2 ? "yes" : "-1") : nullptr;
            const std::string name = std::string(across ? "Row " : "Column ") + std::to_string(line);
            std::vector<long> refs;
            for (int k = 0; k + 1 < size; ++k) {
                const long a = across ? corner(line, k) : corner(k, line);
                const long b = across ? corner(line, k + 1) : corner(k + 1, line);
                const bool missing = residential && random() % 20 == 0;
                if (missing) {
                    writeWay(refs, kind, name, oneway);
                    refs.clear();
                    continue;
                }
                if (refs.empty()) refs.push_back(a);
                for (const long s : shape(a, b)) refs.push_back(s);
                refs.push_back(b);
                if (refs.size() >= 18) {
                    writeWay(refs, random() % 40 == 0 ? "track" : kind, name, oneway);
                    refs = {b};
                }
            }
            writeWay(refs, kind, name, oneway);
        }
    }
    // Footways across one block in eight.
    for (int r = 0; r + 1 < size; ++r) {
        for (int c = 0; c + 1 < size; ++c) {
            if (random() % 8 != 0) continue;
            writeWay({corner(r, c), corner(r + 1, c + 1)}, "footway", "", nullptr);
        }
    }
    out << ways.str() << "</osm>\n";
    return nodes;
}

struct Outcome {
    bool ok = false;
    double metres = 0;
    double seconds = 0;   // travel time
    double wall = 0;      // of the calculation, seconds
    long maxRssKiB = 0;   // routino: the router process's peak
    int steps = 0;        // ours: the steps between departure and arrival; routino: its junctions
};

// One run of routino's router; the route's length and duration summed from its text output.
// With `junctions`, its short text output instead: the points where it says to choose a way.
Outcome routino(const fs::path& db, const std::string& prefix, const std::vector<std::string>& profileArgs, Point a,
                Point b, bool junctions = false) {
    std::vector<std::string> args{"routino-router", "--dir=" + db.string(), "--prefix=" + prefix,
                                  "--profiles=/usr/share/routino/profiles.xml",
                                  junctions ? "--output-text" : "--output-text-all", "--output-stdout"};
    args.insert(args.end(), profileArgs.begin(), profileArgs.end());
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "--lat1=%.7f", a.latitude);
    args.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "--lon1=%.7f", a.longitude);
    args.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "--lat2=%.7f", b.latitude);
    args.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "--lon2=%.7f", b.longitude);
    args.emplace_back(buffer);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        // Its complaints about points off its network: those pairs are left out of the comparison.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome outcome;
    outcome.wall = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.maxRssKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome;
    if (junctions) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#' && line.find("Waypt") == std::string::npos) ++outcome.steps;
        }
        outcome.ok = true;
        return outcome;
    }
    // Every point of the route: its length measured as ours is (routino's own figures are
    // rounded to metres per segment and come out about 1 % short).
    std::istringstream lines(text);
    std::optional<Point> last;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        double lat, lon, segmentKm, segmentMinutes, totalKm, totalMinutes;
        long node;
        char type[32];
        const int fields = std::sscanf(line.c_str(), "%lf %lf %ld%*[ *] %31s %lf %lf %lf %lf", &lat, &lon, &node, type,
                                       &segmentKm, &segmentMinutes, &totalKm, &totalMinutes);
        if (fields < 2) continue;
        if (last) outcome.metres += nav::detail::distanceMetres(last->latitude, last->longitude, lat, lon);
        last = Point{lat, lon};
        if (fields == 8) outcome.seconds = totalMinutes * 60;
        outcome.ok = true;
    }
    return outcome;
}

Outcome ours(nav::RouteService& service, const std::string& profile, Point a, Point b) {
    std::vector<nav::Waypoint> points(2);
    points[0].latitude = a.latitude;
    points[0].longitude = a.longitude;
    points[1].latitude = b.latitude;
    points[1].longitude = b.longitude;
    auto options = std::make_shared<nav::NavigationRouteOptions>(points, profile);
    if (profile == nav::kProfileWalking) {  // as the navigation launcher asks
        options->walkwayPriority = 0;
        options->walkingSpeed = 1.42;
    }
    const auto start = Clock::now();
    auto [response, error] = service.calculateAndWait(options);
    Outcome outcome;
    outcome.wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (response && !response->routes.empty()) {
        outcome.ok = true;
        outcome.metres = response->routes[0].distance;
        outcome.seconds = response->routes[0].expectedTravelTime;
        for (const auto& leg : response->routes[0].legs) {
            for (const auto& step : leg.steps) {
                if (step.maneuverType != nav::ManeuverType::Depart && step.maneuverType != nav::ManeuverType::Arrive)
                    ++outcome.steps;
            }
        }
    }
    return outcome;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::uintmax_t directoryBytes(const fs::path& dir) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir)) bytes += entry.file_size();
    return bytes;
}

enum class Mode { Walking, Driving, Cycling };

const char* modeName(Mode mode) {
    return mode == Mode::Walking ? "walking" : mode == Mode::Driving ? "driving" : "cycling";
}

// Our car speeds for routino, and no preference between kinds of road or their properties.
// Cycling: shortest, as ours is with one speed everywhere and no preference for cycleways.
std::vector<std::string> alignedArgs(Mode mode) {
    const bool driving = mode == Mode::Driving;
    std::vector<std::string> args;
    if (driving) {
        args = {"--transport=motorcar", "--quickest", "--speed-motorway=110", "--speed-trunk=90",
                "--speed-primary=65", "--speed-secondary=55", "--speed-tertiary=45", "--speed-unclassified=35",
                "--speed-residential=30", "--speed-service=15"};
    } else if (mode == Mode::Cycling) {
        args = {"--transport=bicycle", "--shortest"};
    } else {
        args = {"--transport=foot", "--shortest"};
    }
    for (const char* h : {"motorway", "trunk", "primary", "secondary", "tertiary", "unclassified", "residential",
                          "service", "cycleway", "path", "steps"})
        args.push_back(std::string("--highway-") + h + "=100");
    if (!driving) args.emplace_back("--highway-track=100");
    for (const char* p : {"paved", "multilane", "bridge", "tunnel", "footroute", "bicycleroute"})
        args.push_back(std::string("--property-") + p + "=50");
    return args;
}

struct Summary {
    std::string map, profile;
    int pairs = 0, compared = 0, longer = 0;
    double oursMedian = 0, oursP95 = 0, routinoMedian = 0, routinoP95 = 0, floorMedian = 0;
    double lengthMedian = 0, lengthWorst = 0;
    long ourSteps = 0, routinoJunctions = 0;  // over the compared routes, when counted
    std::vector<double> stepRatios;           // per route with junctions
};

Summary compare(nav::RouteService& service, const fs::path& db, const std::string& prefix, const std::string& map,
                Mode mode, const std::vector<std::pair<Point, Point>>& pairs, double floorSeconds, bool countSteps) {
    Summary s;
    s.map = map;
    s.profile = modeName(mode);
    std::vector<double> oursTimes, routinoTimes, lengthRatios;
    const auto args = alignedArgs(mode);
    const std::string profile = mode == Mode::Driving   ? nav::kProfileAutomobile
                                : mode == Mode::Cycling ? nav::kProfileCycling
                                                        : nav::kProfileWalking;
    for (const auto& [a, b] : pairs) {
        const Outcome mine = ours(service, profile, a, b);
        const Outcome theirs = routino(db, prefix, args, a, b);
        ++s.pairs;
        oursTimes.push_back(mine.wall);
        routinoTimes.push_back(theirs.wall);
        if (!mine.ok || !theirs.ok || theirs.metres < 50) continue;
        ++s.compared;
        // Walking: shortest against shortest. Driving: lengths of the quickest routes (same
        // speeds on both sides).
        const double ratio = mine.metres / theirs.metres;
        if (std::getenv("NAV_BENCH_VERBOSE"))
            std::fprintf(stderr, "%s %.6f,%.6f -> %.6f,%.6f ours %.1f m %.0f s, routino %.1f m %.0f s\n", s.profile.c_str(),
                         a.latitude, a.longitude, b.latitude, b.longitude, mine.metres, mine.seconds, theirs.metres,
                         theirs.seconds);
        lengthRatios.push_back(ratio);
        if (ratio > 1.01) ++s.longer;
        if (countSteps) {
            const Outcome junctions = routino(db, prefix, args, a, b, true);
            s.ourSteps += mine.steps;
            s.routinoJunctions += junctions.steps;
            if (junctions.steps > 0) s.stepRatios.push_back(static_cast<double>(mine.steps) / junctions.steps);
        }
    }
    s.oursMedian = percentile(oursTimes, 0.5);
    s.oursP95 = percentile(oursTimes, 0.95);
    s.routinoMedian = percentile(routinoTimes, 0.5);
    s.routinoP95 = percentile(routinoTimes, 0.95);
    s.floorMedian = floorSeconds;
    s.lengthMedian = percentile(lengthRatios, 0.5);
    s.lengthWorst = lengthRatios.empty() ? 0 : *std::max_element(lengthRatios.begin(), lengthRatios.end());
    return s;
}

struct MapRun {
    std::string name;
    std::size_t nodes = 0;
    double ourLoadSeconds = 0, splitterSeconds = 0;
    long ourKiB = 0, routinoPeakKiB = 0, routinoIdleKiB = 0;
    std::uintmax_t databaseBytes = 0, fileBytes = 0;
    std::vector<Summary> summaries;
};

// Routes the pairs on `osm` with both routers: walking and driving, and cycling too with steps
// counted on a real extract.
MapRun measure(const fs::path& dir, const std::string& name, const fs::path& osm,
               const std::vector<std::pair<Point, Point>>& pairs, bool real) {
    MapRun run;
    run.name = name;
    run.fileBytes = fs::file_size(osm);

    const fs::path db = dir / (name + "-db");
    fs::create_directories(db);
    // Without pruning: routino would otherwise drop shape nodes within 3 m of a straight line and
    // measure shorter routes on a simplified network.
    const std::string split = "planetsplitter --loggable --prune-none --dir=" + db.string() + " --prefix=" + name +
                              " --tagging=/usr/share/routino/tagging.xml " + osm.string() + " >/dev/null 2>&1";
    auto start = Clock::now();
    if (std::system(split.c_str()) != 0) {
        std::fprintf(stderr, "planetsplitter failed on %s\n", name.c_str());
        std::exit(1);
    }
    run.splitterSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.databaseBytes = directoryBytes(db);

    // Routino's floor: a route of a few metres, the process and its database mapping.
    std::vector<double> floors;
    const Point near = pairs[0].first;
    for (int i = 0; i < 9; ++i) {
        const Outcome o =
            routino(db, name, alignedArgs(Mode::Walking), near, {near.latitude + 0.00003, near.longitude});
        floors.push_back(o.wall);
        run.routinoIdleKiB = std::max(run.routinoIdleKiB, o.maxRssKiB);
    }
    const double floor = percentile(floors, 0.5);

    std::vector<Mode> modes{Mode::Walking, Mode::Driving};
    if (real) modes.push_back(Mode::Cycling);
    setenv(nav::kExtractEnvironmentVariable, osm.c_str(), 1);
    malloc_trim(0);  // what writing the map left behind is not ours to count
    const long before = residentKiB();
    {
        nav::RouteService service;
        start = Clock::now();
        ours(service, nav::kProfileAutomobile, pairs[0].first, pairs[0].second);  // loads the graph
        run.ourLoadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ours(service, nav::kProfileWalking, pairs[0].first, pairs[0].second);
        run.ourKiB = residentKiB() - before;
        for (const Mode mode : modes) run.summaries.push_back(compare(service, db, name, name, mode, pairs, floor, real));
    }
    // Routino's peak over the routes: rerun them to record it (the router maps its files).
    for (const auto& [a, b] : pairs) {
        for (const Mode mode : modes)
            run.routinoPeakKiB = std::max(run.routinoPeakKiB, routino(db, name, alignedArgs(mode), a, b).maxRssKiB);
    }
    return run;
}

MapRun runGenerated(const fs::path& dir, const std::string& name, int size, int pairCount) {
    const fs::path osm = dir / (name + ".osm");
    const std::size_t nodes = writeCity(osm, size, 42);
    std::mt19937 random(99);
    std::uniform_real_distribution<double> lat(kLat0 + kRowStep, kLat0 + (size - 2) * kRowStep);
    std::uniform_real_distribution<double> lon(kLon0 + kColumnStep, kLon0 + (size - 2) * kColumnStep);
    std::vector<std::pair<Point, Point>> pairs;
    for (int i = 0; i < pairCount; ++i) pairs.push_back({{lat(random), lon(random)}, {lat(random), lon(random)}});
    MapRun run = measure(dir, name, osm, pairs, false);
    run.nodes = nodes;
    return run;
}

// Pairs of road nodes of the extract, drawn with a fixed seed.
MapRun runExtract(const fs::path& dir, const fs::path& osm, int pairCount) {
    std::vector<std::pair<Point, Point>> pairs;
    std::size_t nodes = 0;
    {
        const auto graph = nav::detail::loadRoadGraph(osm);
        nodes = graph->nodes.size();
        std::mt19937 random(99);
        std::uniform_int_distribution<std::size_t> pick(0, nodes - 1);
        auto point = [&] {
            const auto& n = graph->nodes[pick(random)];
            return Point{n.latitude(), n.longitude()};
        };
        for (int i = 0; i < pairCount; ++i) pairs.push_back({point(), point()});
    }
    malloc_trim(0);
    MapRun run = measure(dir, "real", osm, pairs, true);
    run.nodes = nodes;
    return run;
}

// A hostile extract: `count` ways over the same two nodes.
void writeCopies(const fs::path& path, long count) {
    gzFile out = gzopen(path.c_str(), "wb6");
    gzprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\">\n"
                  "<node id=\"1\" version=\"1\" lat=\"52.5\" lon=\"13.4\"/>\n"
                  "<node id=\"2\" version=\"1\" lat=\"52.5\" lon=\"13.401\"/>\n");
    for (long i = 1; i <= count; ++i)
        gzprintf(out, "<way id=\"%ld\" version=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><tag k=\"highway\" v=\"residential\"/></way>\n", i);
    gzprintf(out, "</osm>\n");
    gzclose(out);
}

int runCopies(const fs::path& dir, const std::vector<long>& counts) {
    std::printf("\n%10s %9s | %10s | %s\n", "copies", "file MB", "route", "outcome");
    for (const long count : counts) {
        const fs::path osm = dir / ("copies-" + std::to_string(count) + ".osm.gz");
        writeCopies(osm, count);
        setenv(nav::kExtractEnvironmentVariable, osm.c_str(), 1);
        nav::RouteService service;
        std::vector<nav::Waypoint> points(2);
        points[0].latitude = 52.5001;
        points[0].longitude = 13.4002;
        points[1].latitude = 52.4999;
        points[1].longitude = 13.4008;
        const auto start = Clock::now();
        auto [response, error] =
            service.calculateAndWait(std::make_shared<nav::NavigationRouteOptions>(points, nav::kProfileWalking));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::string outcome = response ? "route of " + std::to_string(response->routes[0].distance) + " m"
                                       : (error && error->failureReason ? *error->failureReason : "error");
        std::printf("%10ld %9.1f | %8.3f s | %s\n", count, static_cast<double>(fs::file_size(osm)) / 1e6, seconds,
                    outcome.c_str());
        std::printf("{\"bench\":\"nav_copies\",\"copies\":%ld,\"seconds\":%.3f,\"routed\":%s}\n", count, seconds,
                    response ? "true" : "false");
        std::fflush(stdout);
        fs::remove(osm);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each map in a process of its own, so that one's memory does not hide in the other's figure.
    if (argc < 2) {
        for (const char* map : {"town", "city"}) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/proc/self/exe", argv[0], map, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        }
        return 0;
    }
    const std::string map = argv[1];
    const fs::path dir = fs::temp_directory_path() / ("nav_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<MapRun> runs;
    if (map == "copies") {
        std::vector<long> counts;
        for (int i = 2; i < argc; ++i) counts.push_back(std::atol(argv[i]));
        if (counts.empty()) counts = {128000, 5000000};
        const int status = runCopies(dir, counts);
        fs::remove_all(dir);
        return status;
    }
    if (map == "extract") {
        if (argc < 3) {
            std::fprintf(stderr, "usage: nav_bench extract FILE [pairs]\n");
            return 2;
        }
        runs.push_back(runExtract(dir, fs::absolute(argv[2]), argc > 3 ? std::max(5, std::atoi(argv[3])) : 100));
    } else {
        const bool town = map == "town";
        const int size = argc > 2 ? std::max(20, std::atoi(argv[2])) : town ? 45 : 300;
        const int pairs = argc > 3 ? std::max(5, std::atoi(argv[3])) : town ? 100 : 40;
        runs.push_back(runGenerated(dir, map, size, pairs));
    }
    if (!std::getenv("NAV_BENCH_KEEP")) fs::remove_all(dir);
    else std::fprintf(stderr, "kept %s\n", dir.c_str());

    std::printf("\n%-5s %8s %9s | %-7s %6s | %9s %9s | %9s %9s %9s | %7s %7s | %7s %7s %6s\n", "map", "nodes",
                "file MB", "profile", "pairs", "ours med", "ours p95", "rout med", "rout p95", "floor", "ratio",
                "r-floor", "len med", "len max", ">1%");
    for (const auto& run : runs) {
        for (const auto& s : run.summaries) {
            const double above = s.routinoMedian - s.floorMedian;
            std::printf("%-5s %8zu %9.1f | %-7s %6d | %7.2fms %7.2fms | %7.2fms %7.2fms %7.2fms | %7.3f %7.3f | %7.4f "
                        "%7.4f %3d/%-3d\n",
                        run.name.c_str(), run.nodes, static_cast<double>(run.fileBytes) / 1e6, s.profile.c_str(),
                        s.pairs, s.oursMedian * 1e3, s.oursP95 * 1e3, s.routinoMedian * 1e3, s.routinoP95 * 1e3,
                        s.floorMedian * 1e3, s.oursMedian / s.routinoMedian,
                        above > 0 ? s.oursMedian / above : 0.0, s.lengthMedian, s.lengthWorst, s.longer, s.compared);
        }
    }
    for (const auto& run : runs) {
        for (const auto& s : run.summaries) {
            if (s.stepRatios.empty()) continue;
            std::printf("%s steps %-7s: ours %ld, routino's junctions %ld over %d routes: %.3fx (per route median "
                        "%.2f, p95 %.2f)\n",
                        run.name.c_str(), s.profile.c_str(), s.ourSteps, s.routinoJunctions, s.compared,
                        static_cast<double>(s.ourSteps) / static_cast<double>(std::max(1L, s.routinoJunctions)),
                        percentile(s.stepRatios, 0.5), percentile(s.stepRatios, 0.95));
        }
    }
    std::printf("\n%-5s | %10s %10s | %12s %12s %12s | %8s %8s\n", "map", "our load", "splitter", "ours RSS+",
                "routino peak", "routino db", "vs peak", "vs db");
    for (const auto& run : runs) {
        std::printf("%-5s | %8.2f s %8.2f s | %9.1f MB %9.1f MB %9.1f MB | %8.2f %8.2f\n", run.name.c_str(),
                    run.ourLoadSeconds, run.splitterSeconds, run.ourKiB / 1024.0, run.routinoPeakKiB / 1024.0,
                    static_cast<double>(run.databaseBytes) / 1048576.0,
                    static_cast<double>(run.ourKiB) / static_cast<double>(run.routinoPeakKiB),
                    run.ourKiB * 1024.0 / static_cast<double>(run.databaseBytes));
    }
    std::printf("\n{\"bench\":\"nav\"");
    for (const auto& run : runs) {
        for (const auto& s : run.summaries) {
            std::printf(",\"%s_%s\":{\"ours_ms\":%.3f,\"ours_p95_ms\":%.3f,\"routino_ms\":%.3f,\"routino_p95_ms\":%.3f,"
                        "\"routino_floor_ms\":%.3f,\"length_median\":%.4f,\"length_max\":%.4f,\"longer\":%d,\"compared\":%d,"
                        "\"steps\":%ld,\"routino_junctions\":%ld}",
                        run.name.c_str(), s.profile.c_str(), s.oursMedian * 1e3, s.oursP95 * 1e3, s.routinoMedian * 1e3,
                        s.routinoP95 * 1e3, s.floorMedian * 1e3, s.lengthMedian, s.lengthWorst, s.longer, s.compared,
                        s.ourSteps, s.routinoJunctions);
        }
        std::printf(",\"%s_memory\":{\"ours_kib\":%ld,\"routino_peak_kib\":%ld,\"routino_db_bytes\":%ju}", run.name.c_str(),
                    run.ourKiB, run.routinoPeakKiB, run.databaseBytes);
    }
    std::printf("}\n");
    return 0;
}
