/*
 * Relays each system notification callback to the bundle as an application event, built from the
 * token, the error or the notification's fields. A received remote notification is completed with
 * no new data right after its event is sent.
 */
#include "packages/push_notifications.h"

#include "packages/app_events.h"

void PushNotifications::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<std::uint8_t>& deviceToken) {
    // Each byte becomes two lower-case hex digits, high nibble first, so bytes 0x0A 0xFF give
    // "0aff" and an empty token gives an empty string.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(deviceToken.size() * 2);
    for (auto byte : deviceToken) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0xf]);
    }
    AppEvents::send("remoteNotificationsRegistered", {{"deviceToken", hex}});
}

void PushNotifications::didFailToRegisterForRemoteNotificationsWithError(
    const platform::ui::Error& error) {
    AppEvents::send("remoteNotificationRegistrationError",
                    {{"domain", error.domain}, {"code", error.code}, {"message", error.message}});
}

void PushNotifications::didReceiveRemoteNotification(
    const nlohmann::json& userInfo, platform::ui::FetchCompletionHandler completion) {
    // The user info is the event body as it stands.
    AppEvents::send("remoteNotificationReceived", userInfo);
    if (completion) completion(platform::ui::BackgroundFetchResult::NoData);
}

void PushNotifications::didReceiveNotificationResponse(
    const platform::ui::NotificationResponse& response) {
    AppEvents::send("localNotificationResponse",
                    {{"identifier", response.notification.identifier},
                     {"actionIdentifier", response.actionIdentifier},
                     {"content", response.notification.content}});
}
