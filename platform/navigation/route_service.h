#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/navigation/route_error.h"
#include "platform/navigation/route_options.h"
#include "platform/navigation/route_response.h"

namespace platform::navigation {

// One calculation in flight. Cancelling it before it runs means its completion never comes.
class RouteRequest {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

// Calculates routes offline, in process, on an OpenStreetMap extract (see extract_setting.h for
// where it comes from). Calculations run one after another on the service's own queue, and each
// completion is called there with a response or an error, never both.
class RouteService {
public:
    using Completion =
        std::function<void(std::shared_ptr<const RouteResponse> response, std::optional<RouteError> error)>;

    static RouteService& shared();

    std::shared_ptr<RouteRequest> calculate(std::shared_ptr<const NavigationRouteOptions> options,
                                            Completion completion);
    // The same, waiting for the result on the calling thread (not the service's queue).
    std::pair<std::shared_ptr<const RouteResponse>, std::optional<RouteError>> calculateAndWait(
        std::shared_ptr<const NavigationRouteOptions> options);

    RouteService();
    ~RouteService();
    RouteService(const RouteService&) = delete;
    RouteService& operator=(const RouteService&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::navigation
