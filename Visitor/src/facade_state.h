#pragma once

#include <cstdint>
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

// The facade's process-wide state. Every access takes `mutex`; nothing calls out (delegate,
// notification centre, communicator, discovery service) while holding it: copy what is needed
// under the lock, release it, then call.
struct FacadeState {
    std::mutex mutex;
    std::shared_ptr<ReroZurezVisitorDelegate> delegate;
    std::shared_ptr<Communicator> communicator;
    std::shared_ptr<ClientDiscoveryService> clientDiscoveryService;
    std::map<std::string, std::shared_ptr<DataChunkStorage>> receivedChunks;
    std::optional<std::vector<std::string>> packages;
    bool hasJoinedTour = false;
    // Bumped by every disconnect: work that started before it (a part being assembled, a queued
    // join step) checks it and changes nothing afterwards.
    std::uint64_t generation = 0;
    std::optional<std::vector<AvailableTour>> availableTours;
    std::optional<Tour> activeTour;
    std::optional<TourSlide> currentTourSlide;
};

FacadeState& facadeState();

// The delegate as set now (copied under the lock); may be null.
std::shared_ptr<ReroZurezVisitorDelegate> currentDelegate();

// The signalling object of the running join, if any.
std::shared_ptr<Communicator> currentCommunicator();

// The single observer identity of the facade at the notification centre.
const void* facadeObserver();

}  // namespace visitor
