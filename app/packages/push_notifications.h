#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/application_delegate.h"
#include "platform/ui/user_notification_center.h"

// Stand-in for the runtime's push-notification package: hands what the system reports to the
// bundle as application events.
//   "remoteNotificationsRegistered"        {"deviceToken": lower-case hex}
//   "remoteNotificationRegistrationError"  {"domain", "code", "message"}
//   "remoteNotificationReceived"           the notification's contents
//   "localNotificationResponse"            {"identifier", "actionIdentifier", "content"}
class PushNotifications {
public:
    static void didRegisterForRemoteNotificationsWithDeviceToken(
        const std::vector<std::uint8_t>& deviceToken);
    static void didFailToRegisterForRemoteNotificationsWithError(const platform::ui::Error& error);
    // The package owns the completion: it answers once the bundle has been told.
    static void didReceiveRemoteNotification(const nlohmann::json& userInfo,
                                             platform::ui::FetchCompletionHandler completion);
    static void didReceiveNotificationResponse(const platform::ui::NotificationResponse& response);
};
