/*
 * Routes foreground notifications and user responses to a weakly held delegate, and completes them
 * itself when no delegate is alive.
 */
#include "platform/ui/user_notification_center.h"

namespace platform::ui {

UserNotificationCenter& UserNotificationCenter::current() {
    // The centre is never freed, so current() stays usable during static teardown.
    static auto* center = new UserNotificationCenter;
    return *center;
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void UserNotificationCenter::setDelegate(
    const std::shared_ptr<UserNotificationCenterDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void UserNotificationCenter::presentNotification(
    const UserNotification& notification, std::function<void(std::uint32_t)> completionHandler) {
    // delegate() returns a strong reference taken under the mutex, so the delegate stays alive for
    // the call and the call runs without the lock.
    if (auto d = delegate()) {
        d->willPresentNotification(*this, notification, std::move(completionHandler));
    } else if (completionHandler) {
        // 0 sets no presentation options, so the notification is not shown.
        completionHandler(0);
    }
}

void UserNotificationCenter::deliverResponse(const NotificationResponse& response,
                                             std::function<void()> completionHandler) {
    if (auto d = delegate()) {
        d->didReceiveNotificationResponse(*this, response, std::move(completionHandler));
    } else if (completionHandler) {
        completionHandler();
    }
}

}  // namespace platform::ui
