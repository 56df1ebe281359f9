#include "Visitor/rero_zurez_visitor.h"

#include <utility>

#include "facade/facade_state.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/communicator.h"
#include "signalling/notification_names.h"
#include "transfer/chunk_collection.h"

namespace visitor {

namespace {

using platform::Notification;
using platform::NotificationCenter;

void handleStopTour();

void callDelegate(void (ReroZurezVisitorDelegate::*operation)()) {
    if (auto delegate = currentDelegate()) (delegate.get()->*operation)();
}

// Subscribing and unsubscribing are one step each: two concurrent connects must not subscribe
// twice, and a disconnect must not remove the subscriptions of a connect that follows it.
std::mutex gSubscriptions;

// Called with gSubscriptions held.
void registerObservers() {
    auto& center = NotificationCenter::defaultCenter();
    auto observer = facadeObserver();
    auto subscribe = [&](const char* name, NotificationCenter::Block block) {
        if (!center.isObserving(observer, name)) center.addObserver(observer, name, std::move(block));
    };
    subscribe(notification::DataReceived,
              [](const Notification& note) { handleDataReceived(note); });
    subscribe(notification::StopTour, [](const Notification&) { handleStopTour(); });
    subscribe(notification::Reconnecting, [](const Notification&) {
        callDelegate(&ReroZurezVisitorDelegate::tourReconnecting);
    });
    subscribe(notification::Reconnected, [](const Notification&) {
        callDelegate(&ReroZurezVisitorDelegate::tourReconnected);
    });
    subscribe(notification::ReconnectError, [](const Notification&) {
        callDelegate(&ReroZurezVisitorDelegate::tourReconnectError);
    });
}

void handleStopTour() {
    if (auto communicator = currentCommunicator()) communicator->disconnect();
    // The delegate still sees the active tour and slide during this call.
    callDelegate(&ReroZurezVisitorDelegate::tourStopped);
    ReroZurezVisitor::disconnect();
}

}  // namespace
}  // namespace visitor

using visitor::facadeState;

std::shared_ptr<ReroZurezVisitorDelegate> ReroZurezVisitor::delegate() {
    return visitor::currentDelegate();
}

void ReroZurezVisitor::setDelegate(std::shared_ptr<ReroZurezVisitorDelegate> delegate) {
    std::shared_ptr<ReroZurezVisitorDelegate> previous;  // released outside the lock
    auto& state = facadeState();
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.delegate, std::move(delegate));
}

std::optional<Tour> ReroZurezVisitor::activeTour() {
    std::shared_ptr<const Tour> tour;
    {
        auto& state = facadeState();
        std::lock_guard lock(state.mutex);
        tour = state.activeTour;
    }
    if (!tour) return std::nullopt;
    return *tour;
}

std::optional<TourSlide> ReroZurezVisitor::currentTourSlide() {
    std::shared_ptr<const TourSlide> slide;
    {
        auto& state = facadeState();
        std::lock_guard lock(state.mutex);
        slide = state.currentTourSlide;
    }
    if (!slide) return std::nullopt;
    return *slide;
}

bool ReroZurezVisitor::tourAudioMute() {
    auto communicator = visitor::currentCommunicator();
    if (!communicator) return false;
    auto track = communicator->getGuideMediaStream();
    return track && !track->isEnabled();
}

void ReroZurezVisitor::setTourAudioMute(bool mute) {
    auto communicator = visitor::currentCommunicator();
    if (!communicator) return;
    if (auto track = communicator->getGuideMediaStream()) track->setEnabled(!mute);
}

void ReroZurezVisitor::connect(const AvailableTour& tour, const ConnectionConfig& config) {
    // A join whose retry window ended (tourReconnectError) left a signalling object that has
    // disconnected itself for good; reusing it would only end the new join at its first tick.
    // Leave that join first, so this one starts afresh.
    if (auto spent = visitor::currentCommunicator(); spent && !spent->retry()) disconnect();
    std::shared_ptr<visitor::Communicator> communicator;
    {
        // One step against disconnect(): it releases the signalling object and ends the
        // subscriptions together, so it finds both of this join or neither.
        std::lock_guard subscriptions(visitor::gSubscriptions);
        auto& state = facadeState();
        {
            std::lock_guard lock(state.mutex);
            if (!state.communicator) state.communicator = visitor::Communicator::create();
            communicator = state.communicator;
        }
        communicator->setConfig(config);
        {
            std::lock_guard lock(state.mutex);
            state.packages = tour.packages;
        }
        visitor::registerObservers();
    }
    // A socket that cannot be opened ends the join inside this call (tourStopped, then
    // disconnect); the local reference keeps the communicator alive until it returns.
    communicator->connect(tour.ipAddress);
    // A disconnect on another thread released this communicator while it was starting: stop
    // it, or it would go on asking the guide for a join that nobody holds.
    if (visitor::currentCommunicator() != communicator) communicator->disconnect();
}

void ReroZurezVisitor::connectToIp(const std::string& ipAddress) {
    connect(AvailableTour("", "", ipAddress, "", {"tourData"}), ConnectionConfig());
}

void ReroZurezVisitor::disconnect() {
    auto communicator = visitor::currentCommunicator();
    if (!communicator) return;
    // Closing the peer connections blocks until the WebRTC stack's threads have stopped, so no
    // lock of ours is held meanwhile.
    communicator->disconnect();
    // Declared before the locks: the parts go after they are released.
    std::map<std::string, std::shared_ptr<visitor::DataChunkStorage>> discarded;
    std::deque<visitor::CompletedPart> held;
    {
        std::lock_guard subscriptions(visitor::gSubscriptions);
        {
            auto& state = facadeState();
            std::lock_guard lock(state.mutex);
            // Another disconnect (and perhaps a new connect) got here first: that join is not
            // ours.
            if (state.communicator != communicator) return;
            state.communicator.reset();
            state.activeTour.reset();
            state.currentTourSlide.reset();
            state.hasJoinedTour = false;
            ++state.generation;
            discarded.swap(state.receivedChunks);
            held.swap(state.heldParts);
            state.pendingJoinSteps = 0;
            state.drainingHeldParts = false;
        }
        // Still under the subscriptions lock: a connect that follows keeps its subscriptions.
        platform::NotificationCenter::defaultCenter().removeObserver(visitor::facadeObserver());
    }
    // A connect on another thread may have started this communicator again after the first
    // disconnect(); now that the facade has let it go, nothing else would stop it.
    communicator->disconnect();
}
