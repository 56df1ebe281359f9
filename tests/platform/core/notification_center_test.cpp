/*
 * Checks that post runs handlers synchronously on the posting thread with its userInfo, that
 * removeObserver with only an identity drops every name it subscribed to, and that handlers may
 * remove observers or post during a delivery.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/notification_center/notification_center.h"

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadWithUserInfo) {
    NotificationCenter center;
    int observer = 0;
    std::thread::id seenOn;
    int count = -1;
    center.addObserver(&observer, "changed", [&](const Notification& note) {
        seenOn = std::this_thread::get_id();
        count = std::any_cast<int>(note.userInfo.at("n"));
    });
    // Posting from a second thread shows that delivery happens on that thread, not on the thread
    // that subscribed.
    std::thread poster([&] { center.post("changed", nullptr, {{"n", 3}}); });
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seenOn, posterId);
    EXPECT_EQ(count, 3);
}

TEST(NotificationCenter, OneIdentityDropsAllItsSubscriptionsAtOnce) {
    NotificationCenter center;
    int a = 0, b = 0;
    int hitsA = 0, hitsB = 0;
    for (auto name : {"one", "two", "three"})
        center.addObserver(&a, name, [&](const Notification&) { ++hitsA; });
    center.addObserver(&b, "one", [&](const Notification&) { ++hitsB; });
    center.removeObserver(&a);
    for (auto name : {"one", "two", "three"}) center.post(name);
    EXPECT_EQ(hitsA, 0);
    EXPECT_EQ(hitsB, 1);
    EXPECT_FALSE(center.isObserving(&a, "one"));
    EXPECT_TRUE(center.isObserving(&b, "one"));
}

TEST(NotificationCenter, ObserversMayUnsubscribeAndPostFromInsideADelivery) {
    NotificationCenter center;
    int a = 0, b = 0;
    int hitsB = 0, nested = 0;
    center.addObserver(&a, "x", [&](const Notification&) {
        center.removeObserver(&b);  // b must not be called for this same post any more
        center.post("y");
    });
    center.addObserver(&b, "x", [&](const Notification&) { ++hitsB; });
    center.addObserver(&a, "y", [&](const Notification&) { ++nested; });
    // This relies on a's handler, registered first, running before b's. Removing b there keeps b
    // from running for this post, and the nested "y" is delivered before post returns.
    center.post("x");
    EXPECT_EQ(hitsB, 0);
    EXPECT_EQ(nested, 1);
}
