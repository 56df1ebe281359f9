/*
 * Unit tests for the permission helpers. PermissionUtils::Location must call its completion
 * handler only once an authorization status has been decided, must create its location manager
 * once with itself as delegate, and must tolerate having no handler. Destroying a
 * LocalNetworkPermissionService cancels every connection it holds.
 */
#include <gtest/gtest.h>

#include "discovery/local_network_permission_service.h"
#include "discovery/permission_utils.h"

namespace visitor {
namespace {

TEST(PermissionUtilsTest, LocationCompletesOnceTheUserHasDecided) {
    struct Case {
        LocationAuthorizationStatus status;
        int expectedCalls;
    };
    // Only notDetermined leaves the handler uncalled; each decided status calls it exactly once.
    const Case cases[] = {
        {LocationAuthorizationStatus::notDetermined, 0},
        {LocationAuthorizationStatus::restricted, 1},
        {LocationAuthorizationStatus::denied, 1},
        {LocationAuthorizationStatus::authorizedAlways, 1},
        {LocationAuthorizationStatus::authorizedWhenInUse, 1},
    };
    for (const auto& c : cases) {
        // A fresh Location per case keeps the call counts from carrying over.
        PermissionUtils::Location location;
        int calls = 0;
        location.completionHandler = [&] { ++calls; };
        auto& manager = location.locationManager();
        ASSERT_EQ(manager.delegate, &location);
        manager.delegate->locationManagerDidChangeAuthorization(manager, c.status);
        EXPECT_EQ(calls, c.expectedCalls) << static_cast<int>(c.status);
    }
}

TEST(PermissionUtilsTest, LocationWithoutHandlerAndManagerMadeOnce) {
    PermissionUtils::Location location;
    EXPECT_FALSE(location.completionHandler);
    auto& manager = location.locationManager();
    EXPECT_EQ(&manager, &location.locationManager());
    // With no handler set, a decided status must not call anything.
    location.locationManagerDidChangeAuthorization(manager, LocationAuthorizationStatus::denied);
}

TEST(LocalNetworkPermissionServiceTest, ReleaseCancelsEveryConnection) {
    struct Connection : NetworkConnection {
        int cancels = 0;
        void cancel() override { ++cancels; }
    };
    auto first = std::make_shared<Connection>();
    auto second = std::make_shared<Connection>();
    {
        LocalNetworkPermissionService service;
        EXPECT_EQ(service.port, 0);
        EXPECT_TRUE(service.interfaces.empty());
        // The service is destroyed at the end of this block, which must cancel each connection
        // once.
        service.connections = {first, second};
    }
    EXPECT_EQ(first->cancels, 1);
    EXPECT_EQ(second->cancels, 1);
}

}  // namespace
}  // namespace visitor
