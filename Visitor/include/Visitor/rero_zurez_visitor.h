#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Visitor/available_tour.h"
#include "Visitor/connection_config.h"
#include "Visitor/rero_zurez_visitor_delegate.h"
#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"
#include "Visitor/visitor_export.h"

// The visitor library's single entry point: one process-wide live tour at a time. Every member may
// be called from any thread; state readers return copies.
class VISITOR_EXPORT ReroZurezVisitor {
public:
    ReroZurezVisitor() = delete;

    static std::shared_ptr<ReroZurezVisitorDelegate> delegate();
    static void setDelegate(std::shared_ptr<ReroZurezVisitorDelegate> delegate);

    static std::optional<std::vector<AvailableTour>> availableTours();
    static std::optional<Tour> activeTour();
    static std::optional<TourSlide> currentTourSlide();

    // True when the guide's audio track exists and is disabled. Setting acts on the track that
    // exists now; a later track starts enabled.
    static bool tourAudioMute();
    static void setTourAudioMute(bool mute);

    static void startTourDiscovery();
    static void stopTourDiscovery();

    static void connect(const AvailableTour& tour, const ConnectionConfig& config);
    static void connectToIp(const std::string& ipAddress);
    static void disconnect();

    // "v<short version>.<build>" from the library's own bundle, or "No version info available".
    static std::string getVersionInfo();
};
