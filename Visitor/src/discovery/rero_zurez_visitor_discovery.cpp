// The facade's discovery members: starting and stopping the search, the list of tours found, and
// the facade's side of the discovery service's reports.

#include <algorithm>

#include "Visitor/rero_zurez_visitor.h"
#include "discovery/client_discovery_service.h"
#include "facade/facade_state.h"

namespace visitor {
namespace {

// A list that the network fills: beyond this, resolutions are still reported but not listed.
constexpr std::size_t kMaxAvailableTours = 1024;

void reportDiscoveryUpdated() {
    if (auto delegate = currentDelegate()) delegate->tourDiscoveryUpdated();
}

// The facade's implementation of the discovery delegate. It has no state of its own: every
// operation acts on the facade's process-wide state, so each start installs a fresh one.
class FacadeDiscoveryDelegate final : public ClientDiscoveryDelegate {
  public:
    void startedListening() override { reportDiscoveryUpdated(); }

    void stoppedListening() override { reportDiscoveryUpdated(); }

    void foundDevice(const std::shared_ptr<platform::NetService>&,
                     const AvailableTour& metaData) override {
        {
            auto& state = facadeState();
            std::lock_guard lock(state.mutex);
            if (state.availableTours && state.availableTours->size() < kMaxAvailableTours)
                state.availableTours->push_back(metaData);
        }
        reportDiscoveryUpdated();
    }

    void lostDevice(const std::shared_ptr<platform::NetService>& service) override {
        {
            auto& state = facadeState();
            std::lock_guard lock(state.mutex);
            if (state.availableTours) {
                auto& tours = *state.availableTours;
                auto it = std::find_if(tours.begin(), tours.end(), [&](const AvailableTour& tour) {
                    return tour.serviceName == service->name();
                });
                if (it != tours.end()) tours.erase(it);
            }
        }
        reportDiscoveryUpdated();
    }
};

}  // namespace
}  // namespace visitor

using visitor::facadeState;

std::optional<std::vector<AvailableTour>> ReroZurezVisitor::availableTours() {
    auto& state = facadeState();
    std::lock_guard lock(state.mutex);
    return state.availableTours;
}

void ReroZurezVisitor::startTourDiscovery() {
    auto& state = facadeState();
    std::shared_ptr<visitor::ClientDiscoveryService> service;
    {
        std::lock_guard lock(state.mutex);
        service = state.clientDiscoveryService;
    }
    if (!service) {
        // Built without the lock (it creates a browser); a service installed meanwhile wins.
        auto created = visitor::ClientDiscoveryService::create();
        std::lock_guard lock(state.mutex);
        if (!state.clientDiscoveryService) state.clientDiscoveryService = created;
        service = state.clientDiscoveryService;
    }
    service->setDelegate(std::make_shared<visitor::FacadeDiscoveryDelegate>());
    {
        std::lock_guard lock(state.mutex);
        state.availableTours.emplace();
    }
    const auto& browser = service->netServiceBrowser();
    browser->stop();
    browser->searchForServicesOfType(visitor::ClientDiscoveryService::SERVICE_TYPE,
                                     visitor::ClientDiscoveryService::SERVICE_DOMAIN);
}

void ReroZurezVisitor::stopTourDiscovery() {
    auto& state = facadeState();
    std::shared_ptr<visitor::ClientDiscoveryService> service;
    {
        std::lock_guard lock(state.mutex);
        service = state.clientDiscoveryService;
    }
    if (service) {
        service->stopListening();
        service->setDelegate(nullptr);
    }
    {
        std::lock_guard lock(state.mutex);
        state.clientDiscoveryService.reset();
        state.availableTours.reset();
    }
    service.reset();  // released here, outside the lock
    visitor::reportDiscoveryUpdated();
}
