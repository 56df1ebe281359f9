/*
 * Declares the calls an application delegate receives, with defaults so every override is
 * optional. By default, launch reports success, URLs and user activities are reported as not
 * handled, and fetch-style calls complete with NoData so a waiting caller still hears back.
 * Orientation masks are bit flags combined with |. LaunchOptions is a JSON value, which is null
 * when run() gets no options.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::ui {

class Application;
class Window;

using LaunchOptions = nlohmann::json;

// Interface-orientation mask bits.
enum InterfaceOrientationMask : std::uint32_t {
    // Bit 0 is unused, and the single orientations start at bit 1, so kOrientationMaskAll is 2 | 4
    // | 8 | 16 = 30.
    kOrientationMaskPortrait = 1u << 1,
    kOrientationMaskPortraitUpsideDown = 1u << 2,
    kOrientationMaskLandscapeRight = 1u << 3,
    kOrientationMaskLandscapeLeft = 1u << 4,
    kOrientationMaskLandscape = kOrientationMaskLandscapeLeft | kOrientationMaskLandscapeRight,
    kOrientationMaskAll = kOrientationMaskPortrait | kOrientationMaskPortraitUpsideDown |
                          kOrientationMaskLandscape,
    // Portrait (2) plus both landscapes (8 | 16) gives 26, the default that
    // supportedInterfaceOrientationsForWindow returns.
    kOrientationMaskAllButUpsideDown = kOrientationMaskPortrait | kOrientationMaskLandscape,
};

enum class BackgroundFetchResult { NewData, NoData, Failed };

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string message;
};

using FetchCompletionHandler = std::function<void(BackgroundFetchResult)>;
using RestorationHandler = std::function<void(const nlohmann::json& restorableObjects)>;

// What the application tells its delegate. Every call arrives on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    // Application::run ignores this result and becomes active whatever it returns.
    virtual bool didFinishLaunchingWithOptions(Application& app, const LaunchOptions& options) {
        return true;
    }
    virtual bool openURL(Application& app, const std::string& url, const nlohmann::json& options) {
        return false;
    }
    virtual bool continueUserActivity(Application& app, const nlohmann::json& activity,
                                      RestorationHandler restorationHandler) {
        return false;
    }
    virtual std::uint32_t supportedInterfaceOrientationsForWindow(
        Application& app, const std::shared_ptr<Window>& window) {
        return kOrientationMaskAllButUpsideDown;
    }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(
        Application& app, const std::vector<std::uint8_t>& deviceToken) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(Application& app,
                                                                  const Error& error) {}
    virtual void didReceiveRemoteNotification(Application& app, const nlohmann::json& userInfo,
                                              FetchCompletionHandler completionHandler) {
        // The default still calls the handler, so a caller waiting on it gets NoData; a null
        // handler is skipped.
        if (completionHandler) completionHandler(BackgroundFetchResult::NoData);
    }
    virtual void performFetchWithCompletionHandler(Application& app,
                                                   FetchCompletionHandler completionHandler) {
        if (completionHandler) completionHandler(BackgroundFetchResult::NoData);
    }
    virtual void applicationWillTerminate(Application& app) {}

    // The delegate's window, when it keeps one.
    virtual std::shared_ptr<Window> window() const { return nullptr; }
};

}  // namespace platform::ui
