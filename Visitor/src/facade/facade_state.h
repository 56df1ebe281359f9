#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Visitor/available_tour.h"
#include "Visitor/rero_zurez_visitor_delegate.h"
#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"

namespace visitor {

class Communicator;
class ClientDiscoveryService;
class DataChunkStorage;

// A part whose chunks have all arrived: its text, or for a picture part its decoded bytes
// (absent when the text is not base64).
struct CompletedPart {
    std::string name;
    bool isPicture = false;
    std::string text;
    std::optional<std::vector<std::uint8_t>> picture;
};

// The facade's process-wide state, shared by the application's calling thread (the public
// operations), the main queue (stop, reconnecting and reconnect-error handlers, join steps) and the
// WebRTC stack's threads (data and reconnected handlers); no thread owns any of it. Every access
// takes `mutex`; nothing calls out (delegate, notification centre, communicator, discovery
// service) while holding it: copy what is needed under the lock, release it, then call.
struct FacadeState {
    std::mutex mutex;
    std::shared_ptr<ReroZurezVisitorDelegate> delegate;
    std::shared_ptr<Communicator> communicator;
    std::shared_ptr<ClientDiscoveryService> clientDiscoveryService;
    std::map<std::string, std::shared_ptr<DataChunkStorage>> receivedChunks;
    std::uint64_t feedClock = 0;  // ticks once per chunk message collected
    std::optional<std::vector<std::string>> packages;
    bool hasJoinedTour = false;
    // Bumped by every disconnect: work that started before it (a part being assembled, a queued
    // join step) checks it and changes nothing afterwards.
    std::uint64_t generation = 0;
    // Join steps queued on the main queue that have not run yet.
    int pendingJoinSteps = 0;
    // Slides completed while a join step was pending, and everything completed after the join
    // until they have been handled: they are handled in this order once the join is recorded.
    std::deque<CompletedPart> heldParts;
    bool drainingHeldParts = false;
    // Set while a join step is calling out: a step queued meanwhile (a part completing before the
    // join is recorded) must not report the join a second time, even if the delegate pumps the
    // main loop from inside tourConnected.
    bool joinInProgress = false;
    std::optional<std::vector<AvailableTour>> availableTours;
    // Never changed once set, only replaced: the delegate is handed the same record, and readers
    // copy it outside the lock; either way the picture's bytes are shared, never copied.
    std::shared_ptr<const Tour> activeTour;
    std::shared_ptr<const TourSlide> currentTourSlide;
};

FacadeState& facadeState();

// The delegate as set now (copied under the lock); may be null.
std::shared_ptr<ReroZurezVisitorDelegate> currentDelegate();

// The signalling object of the running join, if any.
std::shared_ptr<Communicator> currentCommunicator();

// The single observer identity of the facade at the notification centre.
const void* facadeObserver();

}  // namespace visitor
