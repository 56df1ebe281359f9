// Turning resolved services into tours, without any network: resolution results are handed to
// real service objects directly, so nothing here talks to D-Bus or Avahi.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include "Visitor/rero_zurez_visitor.h"
#include "discovery/client_discovery_service.h"
#include "facade/facade_state.h"
#include "platform/dnssd/txt_record.h"

namespace visitor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds DNS-SD TXT wire data, where each string is preceded by one length byte: {"t=T"} becomes
// "\x03t=T".
std::string txtRecord(const std::vector<std::string>& strings) {
    std::string bytes;
    for (const auto& s : strings) {
        bytes.push_back(static_cast<char>(s.size()));
        bytes += s;
    }
    return bytes;
}

// Builds a raw sockaddr_in with the address and port in network byte order, as the platform would
// hand it over.
platform::SocketAddress ipv4(const char* text, std::uint16_t port = 3000) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, text, &in.sin_addr);
    return platform::SocketAddress(reinterpret_cast<const char*>(&in), sizeof(in));
}

platform::SocketAddress ipv6(const char* text, std::uint16_t port = 3000) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    return platform::SocketAddress(reinterpret_cast<const char*>(&in6), sizeof(in6));
}

TEST(TxtRecordTest, DictionaryFromTxtRecordData) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        std::string data;
        Map expected;
    };
    // In the "truncated last string" case, the length byte promises 9 bytes but only 5 follow, so
    // that string is dropped and the complete "t=T" pair is still returned.
    const Case cases[] = {
        {"pairs",
         txtRecord({"t=Tour", "g=Guide", "p=a,b"}),
         {{"t", "Tour"}, {"g", "Guide"}, {"p", "a,b"}}},
        {"value keeps later '='", txtRecord({"a=1=2"}), {{"a", "1=2"}}},
        {"key alone has an empty value", txtRecord({"g"}), {{"g", ""}}},
        {"empty value", txtRecord({"p="}), {{"p", ""}}},
        {"first of repeated keys wins", txtRecord({"t=first", "t=second"}), {{"t", "first"}}},
        {"keys are case-sensitive",
         txtRecord({"T=upper", "t=lower"}),
         {{"T", "upper"}, {"t", "lower"}}},
        {"empty key skipped", txtRecord({"=x", "", "g=G"}), {{"g", "G"}}},
        {"value bytes kept",
         txtRecord({std::string("b=\0\xff", 4)}),
         {{"b", std::string("\0\xff", 2)}}},
        {"empty record", std::string(1, '\0'), {}},
        {"no bytes", "", {}},
        {"truncated last string", txtRecord({"t=T"}) + "\x09g=cut", {{"t", "T"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dictionaryFromTXTRecordData(c.data), c.expected) << c.what;
}

// services and found are appended together, so index i of each describes the same report.
class RecordingDiscoveryDelegate : public ClientDiscoveryDelegate {
  public:
    void startedListening() override { ++started; }
    void stoppedListening() override { ++stopped; }
    void foundDevice(const std::shared_ptr<platform::NetService>& service,
                     const AvailableTour& metaData) override {
        services.push_back(service);
        found.push_back(metaData);
    }
    void lostDevice(const std::shared_ptr<platform::NetService>& service) override {
        lost.push_back(service);
    }

    int started = 0, stopped = 0;
    std::vector<std::shared_ptr<platform::NetService>> services;
    std::vector<AvailableTour> found;
    std::vector<std::shared_ptr<platform::NetService>> lost;
};

// Without an address, the service is reported without ever being given resolution data.
struct Resolution {
    std::optional<platform::SocketAddress> address;  // absent: never resolved
    std::vector<std::string> txt;
};

class ResolvedServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        discovery = ClientDiscoveryService::create();
        discovery->setDelegate(delegate);
    }

    // Hands one resolution to a fresh service and reports it as the platform would.
    std::shared_ptr<platform::NetService> resolve(const std::string& name, const Resolution& r) {
        auto service =
            platform::NetService::create(name, "_rero_zurez_service._tcp", "local", 1, 0);
        // A service is given resolution data only when an address is present. Either way,
        // discovery is told it resolved, which exercises the unresolved path too.
        if (r.address) service->resolved(0, *r.address, txtRecord(r.txt), "guide.local", 3000);
        discovery->netServiceDidResolveAddress(*service);
        return service;
    }

    // gtest builds a fresh fixture for each test, so each test starts with empty recordings.
    std::shared_ptr<RecordingDiscoveryDelegate> delegate =
        std::make_shared<RecordingDiscoveryDelegate>();
    std::shared_ptr<ClientDiscoveryService> discovery;
};

TEST_F(ResolvedServiceTest, CompleteRecordBecomesATour) {
    auto service =
        resolve("Museum Walk",
                {ipv4("192.0.2.7"), {"t=Old Town", "g=Anna", "p=tourData,tourImage", "x=ignored"}});
    ASSERT_EQ(delegate->found.size(), 1u);
    const auto& tour = delegate->found[0];
    EXPECT_EQ(tour.tour, "Old Town");
    EXPECT_EQ(tour.guide, "Anna");
    EXPECT_EQ(tour.ipAddress, "192.0.2.7");
    EXPECT_EQ(tour.serviceName, "Museum Walk");
    EXPECT_THAT(tour.packages, ElementsAre("tourData", "tourImage"));
    // The delegate receives the same service object that was resolved.
    EXPECT_EQ(delegate->services[0], service);
}

TEST_F(ResolvedServiceTest, AddressText) {
    struct Case {
        const char* what;
        platform::SocketAddress address;
        std::string expected;
    };
    const Case cases[] = {
        {"IPv4", ipv4("10.1.2.3"), "10.1.2.3"},
        {"IPv6", ipv6("2001:db8::5"), "2001:db8::5"},
        {"unknown family gives empty text", std::string(16, '\x7f'), ""},
        {"too short gives empty text", std::string("\x02", 1), ""},
    };
    for (const auto& c : cases) {
        // Recordings accumulate across the cases of one test, so each case clears them first.
        delegate->found.clear();
        resolve("Tour", {c.address, {"t=T", "g=G", "p=tourData"}});
        ASSERT_EQ(delegate->found.size(), 1u) << c.what;
        EXPECT_EQ(delegate->found[0].ipAddress, c.expected) << c.what;
    }
}

TEST_F(ResolvedServiceTest, PackagesKeepEveryPieceOfP) {
    struct Case {
        std::string p;
        std::vector<std::string> expected;
    };
    // "p" is split at every comma, with empty pieces kept and no trimming: "" gives one empty
    // package, and "," gives two.
    const Case cases[] = {
        {"tourData", {"tourData"}},
        {"tourData,tourImage", {"tourData", "tourImage"}},
        {"", {""}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {" a , b", {" a ", " b"}},
    };
    for (const auto& c : cases) {
        delegate->found.clear();
        resolve("Tour", {ipv4("10.0.0.1"), {"t=T", "g=G", "p=" + c.p}});
        ASSERT_EQ(delegate->found.size(), 1u) << c.p;
        EXPECT_THAT(delegate->found[0].packages, ElementsAreArray(c.expected)) << c.p;
    }
}

TEST_F(ResolvedServiceTest, IncompleteOrInvalidRecordsAreSkipped) {
    struct Case {
        const char* what;
        Resolution resolution;
        bool listed;
    };
    // t, g and p are required, keys are case-sensitive, and each value must be valid UTF-8.
    // Malformed, overlong, surrogate and truncated sequences all reject the record, while a key
    // with no value still counts as present.
    const Case cases[] = {
        {"never resolved", {std::nullopt, {}}, false},
        {"without g", {ipv4("10.0.0.1"), {"t=T", "p=tourData"}}, false},
        {"without t", {ipv4("10.0.0.1"), {"g=G", "p=tourData"}}, false},
        {"without p", {ipv4("10.0.0.1"), {"t=T", "g=G"}}, false},
        {"upper-case G", {ipv4("10.0.0.1"), {"t=T", "G=G", "p=tourData"}}, false},
        {"g not UTF-8", {ipv4("10.0.0.1"), {"t=T", "g=\xc3\x28", "p=tourData"}}, false},
        {"t overlong", {ipv4("10.0.0.1"), {"t=\xc0\xaf", "g=G", "p=tourData"}}, false},
        {"p surrogate", {ipv4("10.0.0.1"), {"t=T", "g=G", "p=\xed\xa0\x80"}}, false},
        {"t truncated sequence", {ipv4("10.0.0.1"), {"t=\xe2\x82", "g=G", "p=tourData"}}, false},
        {"multi-byte UTF-8",
         {ipv4("10.0.0.1"), {"t=F\xc3\xbchrung \xf0\x9f\x8e\xa7", "g=G", "p=x"}},
         true},
        {"key without value", {ipv4("10.0.0.1"), {"t=T", "g", "p=x"}}, true},
    };
    for (const auto& c : cases) {
        delegate->found.clear();
        resolve("Tour", c.resolution);
        EXPECT_EQ(delegate->found.size(), c.listed ? 1u : 0u) << c.what;
    }
}

TEST_F(ResolvedServiceTest, WithoutDelegateNothingIsReported) {
    // After the delegate is cleared, a valid resolution reports nothing and causes no error.
    discovery->setDelegate(nullptr);
    resolve("Tour", {ipv4("10.0.0.1"), {"t=T", "g=G", "p=x"}});
    EXPECT_TRUE(delegate->found.empty());
}

class CountingDelegate : public ReroZurezVisitorDelegate {
  public:
    void tourDiscoveryUpdated() override { ++updates; }
    int updates = 0;
};

// The delegate is set directly in the shared facade state under its mutex. Stopping discovery that
// never started still sends one update per call and leaves no tour list.
TEST(FacadeDiscoveryTest, StopWithoutDiscoveryReportsOnceAndLeavesNoList) {
    auto delegate = std::make_shared<CountingDelegate>();
    {
        std::lock_guard lock(facadeState().mutex);
        facadeState().delegate = delegate;
    }
    EXPECT_FALSE(ReroZurezVisitor::availableTours().has_value());
    ReroZurezVisitor::stopTourDiscovery();
    EXPECT_FALSE(ReroZurezVisitor::availableTours().has_value());
    EXPECT_EQ(delegate->updates, 1);
    ReroZurezVisitor::stopTourDiscovery();
    EXPECT_EQ(delegate->updates, 2);
    // The lock is held while the discovery service is checked and the delegate removed, so no
    // later test finds this delegate.
    std::lock_guard lock(facadeState().mutex);
    EXPECT_EQ(facadeState().clientDiscoveryService, nullptr);
    facadeState().delegate.reset();
}

}  // namespace
}  // namespace visitor
