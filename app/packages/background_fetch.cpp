/*
 * Turns a background-fetch callback into the application event "fetch", which names the
 * application's state. It then completes the fetch at once as having no new data.
 */
#include "packages/background_fetch.h"

#include "packages/app_events.h"

BackgroundFetch& BackgroundFetch::sharedInstance() {
    static auto* instance = new BackgroundFetch;
    return *instance;
}

void BackgroundFetch::performFetchWithCompletionHandler(
    platform::ui::FetchCompletionHandler completion, platform::ui::ApplicationState state) {
    // Any state other than Active or Inactive is reported as "background".
    const char* name = state == platform::ui::ApplicationState::Active     ? "active"
                       : state == platform::ui::ApplicationState::Inactive ? "inactive"
                                                                           : "background";
    AppEvents::send("fetch", {{"applicationState", name}});
    if (completion) completion(platform::ui::BackgroundFetchResult::NoData);
}
