/*
 * Starts the application and forwards system callbacks. A static initializer registers the
 * delegate factory under "AppDelegate". At launch, the delegate picks a launch colour from the
 * bundle's info, installs itself as the notification delegate, and sets the root module and
 * initial props. Only then does it run the runtime's own launch, after which it paints the root
 * view. Push, fetch and orientation callbacks go straight to their packages.
 */
#include "app_delegate/app_delegate.h"

#include "app_delegate/initial_props.h"
#include "app_delegate/launch_colour.h"
#include "packages/background_fetch.h"
#include "packages/orientation_lock.h"
#include "packages/push_notifications.h"
#include "platform/bundle/bundle.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "system_log/system_log.h"

namespace {
// Runs once during static initialization; the bool exists only to give the lambda a place to run.
const bool gRegistered = [] {
    platform::ui::Application::registerDelegateClass(
        "AppDelegate", [] { return std::make_shared<AppDelegate>(); });
    return true;
}();
}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(platform::ui::Application& app,
                                                const platform::ui::LaunchOptions& options) {
    std::uint32_t rgb = kDefaultLaunchColour;
    if (auto text = platform::Bundle::main().stringForInfoKey("LaunchColour")) {
        // A missing key, or a text that scanLaunchColour cannot read, keeps the default colour.
        if (auto scanned = scanLaunchColour(*text)) rgb = *scanned;
    }

    platform::ui::UserNotificationCenter::current().setDelegate(shared_from_this());
    setModuleName("Zevozid");
    setInitialProps(getInitialProps());

    // The module name and props are set before this call so the base launch sees them.
    bool result = RuntimeAppDelegate::didFinishLaunchingWithOptions(app, options);

    // This step is skipped when the base launch has left no window or no root view controller.
    if (auto w = window()) {
        if (auto controller = w->rootViewController())
            controller->view()->setBackgroundColor(colourFromRGB(rgb));
    }
    return result;
}

std::filesystem::path AppDelegate::bundleURL() {
    // Returns an empty path when the bundle has no main.jsbundle resource.
    return platform::Bundle::main().pathForResource("main", "jsbundle").value_or(std::filesystem::path());
}

platform::js::Value AppDelegate::getInitialProps() {
    return initialPropsFromArguments(platform::ui::Application::shared().arguments());
}

bool AppDelegate::openURL(platform::ui::Application&, const std::string&, const nlohmann::json&) {
    return true;
}

bool AppDelegate::continueUserActivity(platform::ui::Application&, const nlohmann::json&,
                                       platform::ui::RestorationHandler) {
    return true;
}

std::uint32_t AppDelegate::supportedInterfaceOrientationsForWindow(
    platform::ui::Application&, const std::shared_ptr<platform::ui::Window>&) {
    // The mask is read on every call, so a change to the lock takes effect the next time the
    // system asks.
    return OrientationLock::mask();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::ui::Application&, const std::vector<std::uint8_t>& deviceToken) {
    PushNotifications::didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(
    platform::ui::Application&, const platform::ui::Error& error) {
    PushNotifications::didFailToRegisterForRemoteNotificationsWithError(error);
}

void AppDelegate::didReceiveRemoteNotification(
    platform::ui::Application&, const nlohmann::json& userInfo,
    platform::ui::FetchCompletionHandler completionHandler) {
    PushNotifications::didReceiveRemoteNotification(userInfo, std::move(completionHandler));
}

void AppDelegate::performFetchWithCompletionHandler(
    platform::ui::Application& app, platform::ui::FetchCompletionHandler completionHandler) {
    systemLog("[BackgroundFetch] AppDelegate received fetch event");
    BackgroundFetch::sharedInstance().performFetchWithCompletionHandler(
        std::move(completionHandler), app.applicationState());
}

void AppDelegate::willPresentNotification(platform::ui::UserNotificationCenter&,
                                          const platform::ui::UserNotification&,
                                          std::function<void(std::uint32_t)> completionHandler) {
    // Shown in the foreground too.
    if (completionHandler)
        completionHandler(platform::ui::kPresentationOptionBadge |
                          platform::ui::kPresentationOptionSound |
                          platform::ui::kPresentationOptionAlert);
}

void AppDelegate::didReceiveNotificationResponse(platform::ui::UserNotificationCenter&,
                                                 const platform::ui::NotificationResponse& response,
                                                 std::function<void()>) {
    PushNotifications::didReceiveNotificationResponse(response);
}
