#pragma once

#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"
#include "Visitor/visitor_export.h"

// How the library reports to the application. Calls arrive on several threads (see each operation);
// implementations must accept that.
class VISITOR_EXPORT ReroZurezVisitorDelegate {
public:
    virtual ~ReroZurezVisitorDelegate() = default;

    // availableTours changed, or discovery started or stopped. On the thread that started
    // discovery (its run loop delivers discovery callbacks) or on the caller of stopTourDiscovery.
    virtual void tourDiscoveryUpdated() {}
    // Every awaited part arrived; a copy of the active tour. On the main queue.
    virtual void tourConnected(const Tour& tour) {}
    // A retry tick, about to send the join request again. On the main queue.
    virtual void tourReconnecting() {}
    // The peer connection reached connected. On the WebRTC thread.
    virtual void tourReconnected() {}
    // The retry window ended without a connection. On the main queue.
    virtual void tourReconnectError() {}
    // The guide stopped the tour (main queue), or the signalling socket could not be opened (the
    // thread that called connect).
    virtual void tourStopped() {}
    // A slide, or the picture of the current slide, after joining. On the WebRTC thread.
    virtual void tourSlideReceived(const TourSlide& slide) {}
};
