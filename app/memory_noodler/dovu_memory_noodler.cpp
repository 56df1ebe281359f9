/*
 * Judges at each start whether the previous run ended unexplained. During a run, the notification
 * observers keep the terminated and background flags in user defaults. The signal handlers leave a
 * marker file on abort or quit, and the crash reporting sets a crash flag. At the next start,
 * beginMonitoringMemoryEventsWithHandler reads all of these, plus the stored bundle and OS
 * versions, and calls the handler only when none explains the end. It then resets every flag,
 * stores the current versions and deletes the marker, so each judgement covers exactly one run.
 */
#include "memory_noodler/dovu_memory_noodler.h"

#include <sys/stat.h>
#include <unistd.h>

#include "memory_noodler/dovu_keys.h"
#include "memory_noodler/dovu_path_utilities.h"
#include "memory_noodler/intentional_quit_signals.h"
#include "platform/bundle/bundle.h"
#include "platform/notification_center/notification_center.h"
#include "platform/ui/application.h"
#include "platform/user_defaults/user_defaults.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::UserDefaults;

void storeFlag(const char* key, bool value) {
    // Without standard user defaults the flag is silently not stored.
    if (auto defaults = UserDefaults::standard()) {
        defaults->setBool(value, key);
        defaults->synchronize();
    }
}

namespace {

std::optional<std::string> storedText(const char* key) {
    auto defaults = UserDefaults::standard();
    // Missing defaults read as no stored value.
    return defaults ? defaults->stringForKey(key) : std::nullopt;
}

bool storedFlag(const char* key) {
    auto defaults = UserDefaults::standard();
    return defaults && defaults->boolForKey(key);
}

// No path counts as no marker file.
bool fileExists(const std::optional<std::string>& path) {
    struct stat info {};
    return path && ::stat(path->c_str(), &info) == 0;
}

}  // namespace

void DovuMemoryNoodler::beginMonitoringMemoryEventsWithHandler(Handler handler,
                                                               CrashDetector crashDetector) {
    // Observers go up first, so this run's own terminate and background events are recorded for
    // the next start.
    sharedInstance().beginApplicationMonitoring();
    installIntentionalQuitHandler();
    const auto markerPath = DovuPathUtilities::intentionalQuitPathname();
    // The path is handed to the signal handlers before the checks, so an abort from here on leaves
    // the marker.
    setIntentionalQuitMarkerPath(markerPath);
    if (!crashDetector) {
        setupDefaultCrashReporting();
        crashDetector = defaultCrashDetector();
    }

    const bool markerAbsent = !fileExists(markerPath);
    // Every reading is taken before the reset below overwrites the stored values.
    const bool crashed = crashDetector();
    const bool terminated = storedFlag(kAppWasTerminatedKey);
    const auto bundleVersion = currentBundleVersion();
    const auto osVersion = currentOSVersion();
    // On a first run nothing is stored, so nullopt never equals the current text and the handler
    // is not called. Likewise, a stored "1.2.34" against a current "1.2.35" counts as an update
    // and suppresses it.
    const bool sameBundle = previousBundleVersion() == bundleVersion;
    const bool sameOS = previousOSVersion() == osVersion;
    if (markerAbsent && !crashed && !terminated && sameBundle && sameOS && handler)
        handler(!storedFlag(kAppWasInBackgroundKey));

    // Reset even when the handler was not called, so the next start judges only the run that
    // begins now.
    if (auto defaults = UserDefaults::standard()) {
        defaults->setObject(bundleVersion, kPreviousBundleVersionKey);
        defaults->setObject(osVersion, kPreviousOSVersionKey);
        defaults->setBool(false, kAppWasTerminatedKey);
        defaults->setBool(false, kAppWasInBackgroundKey);
        defaults->setBool(false, kAppDidCrashKey);
        defaults->synchronize();
    }
    // This removes the previous run's marker; an abort in this run creates it again.
    if (markerPath) ::unlink(markerPath->c_str());
}

DovuMemoryNoodler& DovuMemoryNoodler::sharedInstance() {
    // Lives until the process ends.
    static auto* instance = new DovuMemoryNoodler;
    return *instance;
}

std::string DovuMemoryNoodler::currentBundleVersion() {
    const auto bundle = platform::Bundle::main();
    // For example, "2.1" and "57" give "2.1.57". A missing key contributes an empty part, so two
    // missing keys give ".".
    return bundle.stringForInfoKey("CFBundleShortVersionString").value_or("") + "." +
           bundle.stringForInfoKey("CFBundleVersion").value_or("");
}

std::optional<std::string> DovuMemoryNoodler::previousBundleVersion() {
    return storedText(kPreviousBundleVersionKey);
}

std::string DovuMemoryNoodler::stringFromOperatingSystemVersion(
    const platform::device::OperatingSystemVersion& version) {
    // For example, 17, 4 and 1 give "17.4.1".
    return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
           std::to_string(version.patchVersion);
}

std::string DovuMemoryNoodler::currentOSVersion() {
    return stringFromOperatingSystemVersion(platform::device::operatingSystemVersion());
}

std::optional<std::string> DovuMemoryNoodler::previousOSVersion() {
    return storedText(kPreviousOSVersionKey);
}

void DovuMemoryNoodler::beginApplicationMonitoring() {
    auto& center = NotificationCenter::defaultCenter();
    const std::pair<const char*, void (DovuMemoryNoodler::*)(const Notification&)> observed[] = {
        {platform::ui::UIApplicationWillTerminateNotification,
         &DovuMemoryNoodler::applicationWillTerminate},
        {platform::ui::UIApplicationDidEnterBackgroundNotification,
         &DovuMemoryNoodler::applicationDidEnterBackground},
        {platform::ui::UIApplicationWillEnterForegroundNotification,
         &DovuMemoryNoodler::applicationWillEnterForeground},
    };
    // Each start asks again; one observation of each is enough.
    std::call_once(observing_, [&] {
        for (const auto& entry : observed) {
            auto method = entry.second;
            // The observer captures the raw instance pointer; the destructor removes every
            // observer registered under this.
            center.addObserver(this, entry.first,
                               [this, method](const Notification& n) { (this->*method)(n); });
        }
    });
}

void DovuMemoryNoodler::applicationWillTerminate(const Notification&) {
    // Written through at once, because the process may be gone before defaults would save on their
    // own.
    storeFlag(kAppWasTerminatedKey, true);
}

void DovuMemoryNoodler::applicationDidEnterBackground(const Notification&) {
    storeFlag(kAppWasInBackgroundKey, true);
}

void DovuMemoryNoodler::applicationWillEnterForeground(const Notification&) {
    storeFlag(kAppWasInBackgroundKey, false);
}

DovuMemoryNoodler::~DovuMemoryNoodler() { NotificationCenter::defaultCenter().removeObserver(this); }
