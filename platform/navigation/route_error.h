#pragma once

#include <optional>
#include <string>

namespace platform::navigation {

// Why no route came back. localizedDescription is always set; the others where known.
struct RouteError {
    enum class Code {
        NoExtract, UnreadableExtract, InvalidWaypoint, NoRoadNearby, NoRoute, UnknownProfile, TooFewWaypoints,
    };

    Code code = Code::NoRoute;
    std::string localizedDescription;
    std::optional<std::string> errorDescription;
    std::optional<std::string> failureReason;
    std::optional<std::string> recoverySuggestion;
    std::optional<std::string> helpAnchor;
};

}  // namespace platform::navigation
