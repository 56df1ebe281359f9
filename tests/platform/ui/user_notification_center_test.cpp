/*
 * Checks that the shared notification center uses defaults when it has no delegate, forwards to a
 * delegate while one is set, and stops forwarding once that delegate is released. With no
 * delegate, presentation completes with options 0 and a response's completion is called at once.
 * With a delegate, both calls go to it.
 */
#include "platform/ui/user_notification_center.h"

#include <gtest/gtest.h>

namespace {

using platform::ui::UserNotificationCenter;

// Answers every presentation with the alert option and records the response's action without
// calling its completion. That lets the test tell the delegate path from the default path, which
// does call it.
class Presenter : public platform::ui::UserNotificationCenterDelegate {
public:
    std::string lastAction;
    void willPresentNotification(UserNotificationCenter&, const platform::ui::UserNotification&,
                                 std::function<void(std::uint32_t)> completion) override {
        completion(platform::ui::kPresentationOptionAlert);
    }
    void didReceiveNotificationResponse(UserNotificationCenter&,
                                        const platform::ui::NotificationResponse& response,
                                        std::function<void()>) override {
        lastAction = response.actionIdentifier;  // keeps the completion uncalled
    }
};

TEST(UserNotificationCenter, DeliversToItsDelegateWhileItLives) {
    auto& center = UserNotificationCenter::current();
    EXPECT_EQ(&center, &UserNotificationCenter::current());

    // Starts at 99 so that reading 0 afterwards proves the default completion ran and passed no
    // options.
    std::uint32_t shown = 99;
    bool completed = false;
    center.setDelegate(nullptr);
    center.presentNotification({"n1", {}}, [&](std::uint32_t o) { shown = o; });
    center.deliverResponse({{"n1", {}}, "open"}, [&] { completed = true; });
    EXPECT_EQ(shown, 0u);
    EXPECT_TRUE(completed);

    auto delegate = std::make_shared<Presenter>();
    center.setDelegate(delegate);
    EXPECT_EQ(center.delegate(), delegate);
    completed = false;
    center.presentNotification({"n2", {}}, [&](std::uint32_t o) { shown = o; });
    center.deliverResponse({{"n2", {}}, "open"}, [&] { completed = true; });
    EXPECT_EQ(shown, platform::ui::kPresentationOptionAlert);
    EXPECT_EQ(delegate->lastAction, "open");
    // Still false because Presenter never calls the response completion, so the center left that
    // call to its delegate.
    EXPECT_FALSE(completed);

    // Not owned: a delegate that is gone is no delegate.
    delegate.reset();
    // The center does not keep the delegate alive: once the last shared_ptr is reset, delegate()
    // is empty and presentation falls back to options 0.
    EXPECT_FALSE(center.delegate());
    center.presentNotification({"n3", {}}, [&](std::uint32_t o) { shown = o; });
    EXPECT_EQ(shown, 0u);
}

}  // namespace
