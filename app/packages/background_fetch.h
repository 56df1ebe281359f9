#pragma once

#include "platform/ui/application.h"
#include "platform/ui/application_delegate.h"

// Stand-in for the runtime's background-fetch package: a fetch event becomes the application
// event "fetch" {"applicationState": "active" | "inactive" | "background"} and the fetch is
// completed at once with no new data.
class BackgroundFetch {
public:
    static BackgroundFetch& sharedInstance();
    void performFetchWithCompletionHandler(platform::ui::FetchCompletionHandler completion,
                                           platform::ui::ApplicationState state);

private:
    BackgroundFetch() = default;
};
