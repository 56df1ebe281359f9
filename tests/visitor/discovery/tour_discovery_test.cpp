// Tour discovery against a real Avahi daemon and real mDNS on the loopback interface of a private
// network namespace (see private_network.h). Announcements come from a real Avahi client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Visitor/rero_zurez_visitor.h"
#include "discovery/client_discovery_service.h"
#include "facade/facade_state.h"
#include "mdns_daemons.h"
#include "platform/dispatch/main_loop.h"
#include "service_publisher.h"
#include "support/test_support.h"

namespace discoverytest {
extern std::string privateNetworkError;
}

namespace {

using discoverytest::MdnsDaemons;
using discoverytest::ServicePublisher;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr auto kDiscoveryTimeout = std::chrono::milliseconds(20s);

class RecordingDelegate : public ReroZurezVisitorDelegate {
  public:
    void tourDiscoveryUpdated() override {
        ++updates;
        if (std::this_thread::get_id() != testThread) ++offTestThread;
    }
    std::atomic<int> updates{0};
    std::atomic<int> offTestThread{0};
    const std::thread::id testThread = std::this_thread::get_id();
};

void setFacadeDelegate(std::shared_ptr<ReroZurezVisitorDelegate> delegate) {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    state.delegate = std::move(delegate);
}

std::shared_ptr<visitor::ClientDiscoveryService> discoveryService() {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    return state.clientDiscoveryService;
}

// The facade's own service object for an announcement, once its browser has found it.
std::shared_ptr<platform::NetService> foundService(const std::string& name) {
    auto discovery = discoveryService();
    if (!discovery) return nullptr;
    for (const auto& service : discovery->netServices())
        if (service->name() == name) return service;
    return nullptr;
}

// Runs everything already queued on the main queue.
void drainMainQueue() {
    bool done = false;
    platform::MainLoop::post([&done] { done = true; });
    ASSERT_TRUE(testsupport::waitFor([&done] { return done; }, 10s));
}

std::vector<AvailableTour> tours() {
    return ReroZurezVisitor::availableTours().value_or(std::vector<AvailableTour>{});
}

bool waitForTourCount(std::size_t count) {
    return testsupport::waitFor([count] { return tours().size() == count; }, kDiscoveryTimeout);
}

// Skips only when the daemons are not installed; any failure to start them fails the test.
std::string skipReason() {
    auto missing = MdnsDaemons::missingBinaries();
    return missing.empty() ? std::string()
                           : "not installed: " + missing +
                                 " (install dbus and avahi-daemon to run the mDNS tests)";
}

// Every test gets daemons of its own, so no announcement lingers in a daemon's cache from one test
// to the next (each test runs in a process of its own under CTest anyway).
class TourDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = skipReason(); !reason.empty()) GTEST_SKIP() << reason;
        ASSERT_EQ(discoverytest::privateNetworkError, "");
        daemons = std::make_unique<MdnsDaemons>();
        ASSERT_EQ(daemons->start(), "");
        publisher = std::make_unique<ServicePublisher>();
        ASSERT_EQ(publisher->connect(), "");
        setFacadeDelegate(delegate);
    }

    void TearDown() override {
        ReroZurezVisitor::stopTourDiscovery();
        setFacadeDelegate(nullptr);
        drainMainQueue();
        publisher.reset();
        daemons.reset();
    }

    void publish(const ServicePublisher::Service& service) {
        ASSERT_EQ(publisher->publish(service), "");
    }

    std::unique_ptr<MdnsDaemons> daemons;
    std::unique_ptr<ServicePublisher> publisher;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(TourDiscoveryTest, AnnouncedTourIsListedWithItsTxtValuesHostAndName) {
    publish({"Museum Walk",
             {"t=Old Town F\xc3\xbchrung", "g=Anna", "p=tourData,tourImage", "x=ignored"},
             "127.0.0.9"});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(1));
    auto tour = tours()[0];
    EXPECT_EQ(tour.tour, "Old Town F\xc3\xbchrung");
    EXPECT_EQ(tour.guide, "Anna");
    EXPECT_EQ(tour.ipAddress, "127.0.0.9");
    EXPECT_EQ(tour.serviceName, "Museum Walk");
    EXPECT_THAT(tour.packages, ElementsAre("tourData", "tourImage"));
    EXPECT_GE(delegate->updates, 2);  // the search began, the tour was resolved
    EXPECT_EQ(delegate->offTestThread, 0);
}

TEST_F(TourDiscoveryTest, PackagesKeepEmptyNames) {
    struct Case {
        const char* name;
        const char* p;
        std::vector<std::string> packages;
    };
    const Case cases[] = {
        {"Split Tour", "p=tourData,tourImage", {"tourData", "tourImage"}},
        {"Empty Tour", "p=", {""}},
        {"Gap Tour", "p=a,,b", {"a", "", "b"}},
    };
    for (const auto& c : cases) publish({c.name, {"t=T", "g=G", c.p}});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(std::size(cases)));
    auto listed = tours();
    for (const auto& c : cases) {
        auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const AvailableTour& t) { return t.serviceName == c.name; });
        ASSERT_NE(it, listed.end()) << c.name;
        EXPECT_EQ(it->packages, c.packages) << c.name;
    }
}

TEST_F(TourDiscoveryTest, IncompleteAnnouncementsAreNeitherListedNorReported) {
    const char* names[] = {"No Guide", "Upper Case Guide", "Broken Text"};
    publish({names[0], {"t=T", "p=tourData"}});
    publish({names[1], {"t=T", "G=G", "p=tourData"}});
    publish({names[2], {"t=\xff\xfe", "g=G", "p=tourData"}});
    ReroZurezVisitor::startTourDiscovery();
    // Wait until the facade's own services have been resolved; their reports are queued by then.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            for (const char* name : names) {
                auto service = foundService(name);
                if (!service || !service->txtRecordData()) return false;
            }
            return true;
        },
        kDiscoveryTimeout));
    drainMainQueue();
    EXPECT_TRUE(tours().empty());
    EXPECT_EQ(delegate->updates, 1);  // the search began; nothing else

    publish({"Complete Tour", {"t=T", "g=G", "p=tourData"}});
    ASSERT_TRUE(waitForTourCount(1));
    EXPECT_EQ(tours()[0].serviceName, "Complete Tour");
    EXPECT_EQ(delegate->updates, 2);
}

TEST_F(TourDiscoveryTest, RemovalTakesTheFirstEntryOfThatNameOnly) {
    publish({"Harbour Tour", {"t=First", "g=G", "p=tourData"}});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(1));
    // Changed data is resolved again and listed again; duplicates are kept.
    ASSERT_EQ(publisher->updateTxt("Harbour Tour", {"t=Second", "g=G", "p=tourData"}), "");
    ASSERT_TRUE(waitForTourCount(2));
    EXPECT_EQ(tours()[0].tour, "First");
    EXPECT_EQ(tours()[1].tour, "Second");

    int before = delegate->updates;
    publisher->withdraw("Harbour Tour");
    ASSERT_TRUE(waitForTourCount(1));
    EXPECT_EQ(tours()[0].tour, "Second");
    EXPECT_EQ(tours()[0].serviceName, "Harbour Tour");
    EXPECT_EQ(delegate->updates, before + 1);
}

TEST_F(TourDiscoveryTest, LossOfAnUnresolvedServiceRemovesNothingButReports) {
    publish({"Listed Tour", {"t=T", "g=G", "p=tourData"}});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(1));
    // Its host has no address, so its resolution never completes.
    ServicePublisher::Service silent("Silent Tour", {"t=T", "g=G", "p=tourData"});
    silent.unresolvable = true;
    publish(silent);
    ASSERT_TRUE(testsupport::waitFor([] { return foundService("Silent Tour") != nullptr; },
                                     kDiscoveryTimeout));
    testsupport::pump(500ms);
    ASSERT_FALSE(foundService("Silent Tour")->txtRecordData().has_value());
    int before = delegate->updates;
    publisher->withdraw("Silent Tour");
    ASSERT_TRUE(
        testsupport::waitFor([&] { return delegate->updates == before + 1; }, kDiscoveryTimeout));
    ASSERT_EQ(tours().size(), 1u);
    EXPECT_EQ(tours()[0].serviceName, "Listed Tour");
}

TEST_F(TourDiscoveryTest, StopClearsTheListAndReportsOnce) {
    publish({"Lake Tour", {"t=T", "g=G", "p=tourData"}});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(1));
    drainMainQueue();
    int before = delegate->updates;

    ReroZurezVisitor::stopTourDiscovery();
    EXPECT_FALSE(ReroZurezVisitor::availableTours().has_value());
    EXPECT_EQ(discoveryService(), nullptr);
    EXPECT_EQ(delegate->updates, before + 1);

    // Nothing arrives late: no stop report of the browser, no resolution, no removal.
    publisher->withdraw("Lake Tour");
    testsupport::pump(1s);
    drainMainQueue();
    EXPECT_EQ(delegate->updates, before + 1);
    EXPECT_FALSE(ReroZurezVisitor::availableTours().has_value());
    EXPECT_EQ(delegate->offTestThread, 0);
}

TEST_F(TourDiscoveryTest, StartingAgainEmptiesTheListWithoutAReport) {
    publish({"River Tour", {"t=T", "g=G", "p=tourData"}});
    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(waitForTourCount(1));
    drainMainQueue();
    auto firstService = discoveryService();
    int before = delegate->updates;

    ReroZurezVisitor::startTourDiscovery();
    ASSERT_TRUE(ReroZurezVisitor::availableTours().has_value());
    EXPECT_TRUE(tours().empty());
    EXPECT_EQ(delegate->updates, before);
    EXPECT_EQ(discoveryService(), firstService);

    // The restarted search finds the tour again.
    ASSERT_TRUE(testsupport::waitFor([] { return !tours().empty(); }, kDiscoveryTimeout));
    EXPECT_EQ(tours()[0].serviceName, "River Tour");
    EXPECT_GT(delegate->updates, before);
}

// Discovery started before any daemon runs: it must neither block nor report, then pick the
// daemons up when they come, and survive the Avahi daemon going away and coming back.
class DiscoveryWithoutDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = skipReason(); !reason.empty()) GTEST_SKIP() << reason;
        ASSERT_EQ(discoverytest::privateNetworkError, "");
        setFacadeDelegate(delegate);
    }
    void TearDown() override {
        ReroZurezVisitor::stopTourDiscovery();
        setFacadeDelegate(nullptr);
        drainMainQueue();
    }
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(DiscoveryWithoutDaemonTest, WaitsQuietlyThenFindsToursAndSurvivesADaemonRestart) {
    auto begin = std::chrono::steady_clock::now();
    ReroZurezVisitor::startTourDiscovery();
    EXPECT_LT(std::chrono::steady_clock::now() - begin,
              5s);  // generous: it must not wait for D-Bus
    testsupport::pump(1500ms);
    EXPECT_EQ(delegate->updates, 0);
    EXPECT_TRUE(tours().empty());

    MdnsDaemons daemons;
    ASSERT_EQ(daemons.start(), "");
    {
        ServicePublisher publisher;
        ASSERT_EQ(publisher.connect(), "");
        ASSERT_EQ(publisher.publish({"Late Tour", {"t=T", "g=G", "p=tourData"}}), "");
        ASSERT_TRUE(waitForTourCount(1));
        EXPECT_GE(delegate->updates, 2);

        // Without the daemon its services are gone.
        daemons.stopAvahi();
        ASSERT_TRUE(waitForTourCount(0));
    }
    ASSERT_EQ(daemons.startAvahi(), "");
    ServicePublisher publisher;
    ASSERT_EQ(publisher.connect(), "");
    ASSERT_EQ(publisher.publish({"Late Tour", {"t=Again", "g=G", "p=tourData"}}), "");
    ASSERT_TRUE(waitForTourCount(1));
    EXPECT_EQ(tours()[0].tour, "Again");
    EXPECT_EQ(delegate->offTestThread, 0);
}

}  // namespace
