/*
 * Declares the application delegate, which combines the runtime's launch delegate with the
 * user-notification delegate. Its launch method calls shared_from_this, so each instance must be
 * owned by a shared_ptr.
 */
#pragma once

#include <memory>

#include "app_delegate/runtime_app_delegate.h"
#include "platform/ui/user_notification_center.h"

// The application's delegate: colours and starts the bundle's root component "Zevozid" and hands
// the system's callbacks to the runtime packages.
class AppDelegate : public RuntimeAppDelegate,
                    public platform::ui::UserNotificationCenterDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    // Returns what the runtime's own launch returns; the launch colour is applied to the root view
    // after that launch.
    bool didFinishLaunchingWithOptions(platform::ui::Application& app,
                                       const platform::ui::LaunchOptions& options) override;
    // Where the runtime loads its script bundle from; the path is empty when the bundle is not
    // among the main bundle's resources.
    std::filesystem::path bundleURL() override;
    // Not an override; builds the props from the process arguments.
    platform::js::Value getInitialProps();

    // Reports the URL as handled without acting on it.
    bool openURL(platform::ui::Application& app, const std::string& url,
                 const nlohmann::json& options) override;
    bool continueUserActivity(platform::ui::Application& app, const nlohmann::json& activity,
                              platform::ui::RestorationHandler restorationHandler) override;
    std::uint32_t supportedInterfaceOrientationsForWindow(
        platform::ui::Application& app,
        const std::shared_ptr<platform::ui::Window>& window) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(
        platform::ui::Application& app, const std::vector<std::uint8_t>& deviceToken) override;
    void didFailToRegisterForRemoteNotificationsWithError(
        platform::ui::Application& app, const platform::ui::Error& error) override;
    void didReceiveRemoteNotification(
        platform::ui::Application& app, const nlohmann::json& userInfo,
        platform::ui::FetchCompletionHandler completionHandler) override;
    void performFetchWithCompletionHandler(
        platform::ui::Application& app,
        platform::ui::FetchCompletionHandler completionHandler) override;

    // Asks for badge, sound and alert, so notifications also appear while the app is in the
    // foreground.
    void willPresentNotification(platform::ui::UserNotificationCenter& center,
                                 const platform::ui::UserNotification& notification,
                                 std::function<void(std::uint32_t)> completionHandler) override;
    void didReceiveNotificationResponse(platform::ui::UserNotificationCenter& center,
                                        const platform::ui::NotificationResponse& response,
                                        std::function<void()> completionHandler) override;
};
