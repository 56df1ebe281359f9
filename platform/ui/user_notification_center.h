#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::ui {

class UserNotificationCenter;

enum NotificationPresentationOptions : std::uint32_t {
    kPresentationOptionBadge = 1u << 0,
    kPresentationOptionSound = 1u << 1,
    kPresentationOptionAlert = 1u << 2,
};

struct UserNotification {
    std::string identifier;
    nlohmann::json content = nlohmann::json::object();  // title, body, userInfo, ...
};

struct NotificationResponse {
    UserNotification notification;
    std::string actionIdentifier;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // A notification arrives while the application is in the foreground; the completion says how
    // to show it (0: not at all).
    virtual void willPresentNotification(UserNotificationCenter& center,
                                         const UserNotification& notification,
                                         std::function<void(std::uint32_t)> completionHandler) {
        if (completionHandler) completionHandler(0);
    }
    // The user acted on a notification.
    virtual void didReceiveNotificationResponse(UserNotificationCenter& center,
                                                const NotificationResponse& response,
                                                std::function<void()> completionHandler) {
        if (completionHandler) completionHandler();
    }
};

// The user-notification centre. It keeps its delegate without owning it.
class UserNotificationCenter {
public:
    static UserNotificationCenter& current();

    std::shared_ptr<UserNotificationCenterDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<UserNotificationCenterDelegate>& delegate);

    // Deliveries as the system makes them. Without a delegate a foreground notification is not
    // shown (0) and a response is completed at once.
    void presentNotification(const UserNotification& notification,
                             std::function<void(std::uint32_t)> completionHandler);
    void deliverResponse(const NotificationResponse& response,
                         std::function<void()> completionHandler);

private:
    UserNotificationCenter() = default;
    mutable std::mutex mutex_;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
};

}  // namespace platform::ui
