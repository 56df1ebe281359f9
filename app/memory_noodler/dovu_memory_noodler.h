#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device/device.h"

namespace platform {
struct Notification;
}

// Judges at start whether the previous run ended without any sign of an orderly end (no
// termination notice, crash, abort or quit, nor a new application or system version): what is
// left then is the system removing the application, typically for memory. Nothing starts it on
// its own; a caller that wants the judgement starts it with a handler.
class DovuMemoryNoodler {
public:
    // Called with true when the previous run ended while the application was in the foreground.
    using Handler = std::function<void(bool wasInForeground)>;
    // Answers whether the previous run crashed.
    using CrashDetector = std::function<bool()>;

    // Either callback may be empty; without a crash detector the default crash reporting is set
    // up and asked. Runs both callbacks on the calling thread.
    static void beginMonitoringMemoryEventsWithHandler(Handler handler,
                                                       CrashDetector crashDetector = {});

    static DovuMemoryNoodler& sharedInstance();

    static std::string currentBundleVersion();
    static std::optional<std::string> previousBundleVersion();
    static std::string stringFromOperatingSystemVersion(
        const platform::device::OperatingSystemVersion& version);
    static std::string currentOSVersion();
    static std::optional<std::string> previousOSVersion();

    // Records uncaught C++ exceptions as a crash, then lets the handler it replaced end the process.
    static void setupDefaultCrashReporting();
    static CrashDetector defaultCrashDetector();

    void beginApplicationMonitoring();
    void applicationWillTerminate(const platform::Notification& notification);
    void applicationDidEnterBackground(const platform::Notification& notification);
    void applicationWillEnterForeground(const platform::Notification& notification);

    ~DovuMemoryNoodler();
    DovuMemoryNoodler(const DovuMemoryNoodler&) = delete;
    DovuMemoryNoodler& operator=(const DovuMemoryNoodler&) = delete;

private:
    DovuMemoryNoodler() = default;
    std::once_flag observing_;
};
