/*
 * Tests the REDideDuzirEzorira module through a JavaScript runtime that runs the record_events.js
 * bundle. The fixture takes the module the bundle created and calls ReroZurezVisitor::disconnect
 * before and after each test. It reads the events and replies the script recorded by evaluating
 * expressions in the runtime. The tests cover which module methods the bundle sees, the replies
 * and log lines of those methods, and the events made from library reports on another thread. They
 * also cover a refused join dictionary and the join request the library sends to a guide's
 * address, which FakeGuide catches.
 */
#include "live_tours/re_dide_duzir_ezorira.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Visitor/rero_zurez_visitor.h"
#include "platform/bundle/bundle.h"
#include "platform/gzip/gzip.h"
#include "platform/json/lenient.h"
#include "platform/plist/plist.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using platform::js::Value;

class LiveToursTest : public testing::Test {
protected:
    // module_ is null when the bundle made no module, and every test needs one.
    void SetUp() override {
        ASSERT_TRUE(module_) << "the bundle did not create the module";
        ReroZurezVisitor::disconnect();
    }
    void TearDown() override { ReroZurezVisitor::disconnect(); }

    // The events the bundle heard, as [name, args].
    Value events() { return js_.eval("events"); }
    Value waitForEvents(std::size_t count) {
        // On a timeout the failure message shows what was heard, and the events so far are still
        // returned.
        EXPECT_TRUE(js_.waitFor("events.length >= " + std::to_string(count))) << events().dump();
        return events();
    }

    apptest::RuntimeHarness js_{apptest::fixture("record_events.js")};
    // Declared after js_, so the runtime already exists when this initializer asks it for the
    // module.
    std::shared_ptr<REDideDuzirEzorira> module_ =
        js_.runtime().module<REDideDuzirEzorira>("REDideDuzirEzorira");
};

TEST_F(LiveToursTest, CreatedByTheBundleAndMadeTheLibrarysDelegate) {
    EXPECT_EQ(ReroZurezVisitor::delegate(), module_);
    EXPECT_EQ(module_->supportedEvents(),
              (std::vector<std::string>{"TOUR_DISCOVERY", "TOUR_CONNECTED", "TOUR_STOPPED",
                                        "TOUR_SLIDE_RECEIVED"}));
    // The bundle sees exactly the module's methods.
    EXPECT_EQ(js_.eval("Object.keys(liveTours).filter((k) => typeof liveTours[k] === 'function' "
                       "&& k !== 'getConstants')"
                       ".sort()"),
              (Value{"availableTours", "connect", "disconnect", "getActiveTour", "getVersionInfo",
                     "startTourDiscovery", "stopTourDiscovery", "tourDiscoveryUpdated"}));

    // A later construction takes over the library's reports.
    auto second = REDideDuzirEzorira::create();
    EXPECT_EQ(ReroZurezVisitor::delegate(), second);
    ReroZurezVisitor::setDelegate(module_);
}

TEST_F(LiveToursTest, MethodsAnswerAndLogWithoutATour) {
    js_.eval(R"(
        liveTours.availableTours(reply('availableTours'));
        liveTours.getActiveTour(reply('getActiveTour'));
        liveTours.getVersionInfo(reply('getVersionInfo'));
        liveTours.startTourDiscovery();
        liveTours.stopTourDiscovery();
        liveTours.disconnect();
        liveTours.tourDiscoveryUpdated();
    )");
    // Three of the seven calls take a reply callback, and tourDiscoveryUpdated is the one expected
    // to raise an event.
    ASSERT_TRUE(js_.waitFor("replies.length === 3 && events.length === 1"));
    auto replies = js_.eval("replies");
    std::map<std::string, Value> byMethod;
    // Keyed by method name so the checks below do not depend on the order of the replies.
    for (const auto& r : replies) byMethod[r["method"]] = r["args"];

    EXPECT_EQ(byMethod["availableTours"], (Value{nullptr, Value::array()}));
    // No active tour: no error and an empty result.
    EXPECT_EQ(byMethod["getActiveTour"], (Value{nullptr, nullptr}));
    auto version = ReroZurezVisitor::getVersionInfo();
    EXPECT_EQ(byMethod["getVersionInfo"], (Value{nullptr, version}));

    EXPECT_EQ(events(), (Value{{{"name", "TOUR_DISCOVERY"}, {"args", {{{"count", nullptr}}}}}}));
    // One more round through the runtime before the log lines are checked.
    ASSERT_TRUE(js_.waitFor("true"));
    for (const std::string& line : std::vector<std::string>{
             "[startTourDiscovery]", "[stopTourDiscovery]", "[disconnect]",
          "[tourDiscoveryUpdated]: found nil", "[getActiveTour]: no active tour",
          "[getVersionInfo]: " + version}) {
        EXPECT_TRUE(js_.logged(line)) << line;
    }
    // Discovery was not started by the module.
    EXPECT_FALSE(ReroZurezVisitor::availableTours());
}

TEST_F(LiveToursTest, VersionInfoComesFromTheLibrarysBundle) {
    testsupport::TempDir app;
    auto framework = app.path() / "Frameworks" / "Visitor.framework";
    std::filesystem::create_directories(framework);
    // A framework Info.plist under the main bundle; short version 1.4 and build 12 are expected to
    // read as v1.4.12.
    ASSERT_TRUE(platform::plist::writeFile(framework / "Info.plist",
                                           {{"CFBundleIdentifier", "com.rerozurez.Visitor"},
                                            {"CFBundleShortVersionString", "1.4"},
                                            {"CFBundleVersion", "12"}}));
    platform::Bundle::setMainBundlePath(app.path());
    js_.eval("liveTours.getVersionInfo(reply('getVersionInfo'))");
    ASSERT_TRUE(js_.waitFor("replies.length === 1"));
    // The main bundle path is reset so later tests do not read from the temporary directory.
    platform::Bundle::setMainBundlePath({});
    EXPECT_EQ(js_.eval("replies[0].args"), (Value{nullptr, "v1.4.12"}));
    EXPECT_TRUE(js_.logged("[getVersionInfo]: v1.4.12"));
}

TEST_F(LiveToursTest, LibraryReportsBecomeEventsFromAnyThread) {
    Tour tour;
    tour.metadata.title = "Old Town";
    tour.metadata.asset = "https://example.com/a.jpg";
    tour.metadata.description = "";  // empty strings are still sent
    // The pictures' bytes stay in the library's records: events carry their paths alone.
    tour.metadata.assetBinary = std::vector<std::uint8_t>(4096, 0x5A);
    TourSlide pictureless;
    pictureless.title = "No picture";
    pictureless.assetBinary = std::vector<std::uint8_t>{1, 2, 3};
    TourSlide untitled;
    untitled.asset = "https://example.com/s.jpg";
    untitled.description = "Square";
    // A slide with an asset path but no picture bytes still gives an event, and its missing title
    // is sent as an empty string.
    untitled.assetBinary = std::vector<std::uint8_t>{};

    // The library calls from the main queue and from WebRTC threads.
    std::thread([&] {
        module_->tourConnected(tour);
        module_->tourSlideReceived(pictureless);  // no picture: no event
        module_->tourSlideReceived(untitled);
        // The reconnection reports are only logged, which is why just three events are expected
        // below.
        module_->tourReconnecting();
        module_->tourReconnected();
        module_->tourReconnectError();
        module_->tourStopped();
    }).join();

    auto heard = waitForEvents(3);
    EXPECT_EQ(heard, (Value{
                         {{"name", "TOUR_CONNECTED"},
                          {"args",
                           {{{"tour", "Old Town"},
                             {"asset", "https://example.com/a.jpg"},
                             {"description", ""}}}}},
                         {{"name", "TOUR_SLIDE_RECEIVED"},
                          {"args",
                           {{{"asset", "https://example.com/s.jpg"},
                             {"title", ""},
                             {"description", "Square"}}}}},
                         {{"name", "TOUR_STOPPED"}, {"args", {nullptr}}},
                     }));
    for (const char* line : {"[tourConnected]", "[tourReconnecting]", "[tourReconnected]",
                             "[tourReconnectError]", "[tourStopped]"}) {
        EXPECT_TRUE(js_.logged(line)) << line;
    }
}

TEST_F(LiveToursTest, AnIncompleteJoinDictionaryEndsTheJoinAtOnce) {
    js_.eval(R"(liveTours.connect({tour: 'T', guide: 'G', ipAddress: 7, serviceName: 'S',
                                   packages: 'tourData'}))");
    auto heard = waitForEvents(1);
    EXPECT_EQ(heard, (Value{{{"name", "TOUR_STOPPED"}, {"args", {nullptr}}}}));
    // The key named is ipAddress, whose value is a number instead of text.
    EXPECT_TRUE(js_.logged("[connect]: invalid join entry \"ipAddress\""));
    js_.eval("liveTours.connect(null)");
    // A null dictionary is refused as well and adds a second event.
    waitForEvents(2);
}

// A socket where the guide would be, to see the library's join request.
class FakeGuide {
public:
    explicit FakeGuide(const std::string& host) {
        // Non-blocking, so receive returns nullopt at once when no datagram is waiting and the
        // test can poll it.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(3000);
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~FakeGuide() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::optional<Value> receive() {
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        // Decompression is capped at 1 MiB, and a datagram that does not decompress gives nullopt.
        auto text = platform::gzip::decompress(std::string_view(buffer, n), 1 << 20);
        if (!text) return std::nullopt;
        return platform::json::parse(*text);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(LiveToursTest, ConnectSendsTheJoinRequestToTheGuidesAddress) {
    auto host = testsupport::uniqueLoopbackHost();
    FakeGuide guide(host);
    ASSERT_TRUE(guide.bound()) << "run inside a network namespace with loopback up";
    js_.eval("liveTours.connect({tour: 'T1', guide: 'Anna', ipAddress: '" + host +
             "', serviceName: 'guide-1', packages: 'tourData,tourImage'})");
    std::optional<Value> request;
    // Polls until a datagram arrives; request keeps the first one received.
    EXPECT_TRUE(testsupport::waitFor([&] {
        if (!request) request = guide.receive();
        return request.has_value();
    }));
    ASSERT_TRUE(request);
    EXPECT_EQ(platform::json::string(*request, "type"), "init");

    // Disconnects and waits for its log line while FakeGuide's socket is still open.
    js_.eval("liveTours.disconnect()");
    EXPECT_TRUE(testsupport::waitFor([&] { return js_.logged("[disconnect]"); }));
}

}  // namespace
