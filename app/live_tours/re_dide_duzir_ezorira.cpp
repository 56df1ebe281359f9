/*
 * Links the bundle with ReroZurezVisitor. invoke either passes the bundle's calls to that library
 * or answers them here, and the library's delegate calls come back to this module as the four
 * events in supportedEvents or as log lines. Modules must come from create, which makes the new
 * module the delegate. Replies are always [null, result] through the optional callback, so no call
 * reports an error by reply.
 */
#include "live_tours/re_dide_duzir_ezorira.h"

#include <variant>

#include "Visitor/rero_zurez_visitor.h"
#include "live_tours/join_request.h"
#include "platform/js/module_registry.h"

using platform::js::Invocation;
using platform::js::Value;

namespace {

// Registered with its own factory: construction includes becoming the library's delegate, which
// needs the shared owner the runtime will hold.
[[maybe_unused]] const bool gRegistered = [] {
    // Runs during static initialization, so the factory is known before the runtime asks for the
    // module by this name.
    platform::js::ModuleRegistry::registerModule("REDideDuzirEzorira",
                                                 [] { return REDideDuzirEzorira::create(); });
    return true;
}();

Value metadataBody(const Metadata& metadata) {
    return {{"tour", metadata.title},
            {"asset", metadata.asset},
            {"description", metadata.description}};
}

Value discoveryCount() {
    auto tours = ReroZurezVisitor::availableTours();
    // Null when the library has no list, so the event then carries {"count": null}.
    return tours ? Value(tours->size()) : Value(nullptr);
}

void reply(Invocation& invocation, Value result) {
    // No callback means the result is dropped.
    if (invocation.callback) (*invocation.callback)(Value::array({nullptr, std::move(result)}));
}

}  // namespace

std::shared_ptr<REDideDuzirEzorira> REDideDuzirEzorira::create() {
    auto module = std::make_shared<REDideDuzirEzorira>();
    // Becoming the delegate here is what routes the library's tour events to this module.
    ReroZurezVisitor::setDelegate(module);
    return module;
}

std::vector<std::string> REDideDuzirEzorira::supportedEvents() const {
    return {"TOUR_DISCOVERY", "TOUR_CONNECTED", "TOUR_STOPPED", "TOUR_SLIDE_RECEIVED"};
}

std::vector<platform::js::MethodEntry> REDideDuzirEzorira::methodTable() const {
    return {
        {"", "availableTours:(callback)callback", false},
        {"", "startTourDiscovery", false},
        {"", "stopTourDiscovery", false},
        {"", "connect:(object)data", false},
        {"", "disconnect", false},
        {"", "getActiveTour:(callback)callback", false},
        {"", "tourDiscoveryUpdated", false},
        {"", "getVersionInfo:(callback)callback", false},
    };
}

void REDideDuzirEzorira::invoke(const std::string& jsName, Invocation invocation) {
    if (jsName == "availableTours") {
        availableTours(invocation);
    } else if (jsName == "startTourDiscovery") {
        // Starting and stopping discovery only write a log line; the library is not called.
        writeLog("[startTourDiscovery]");
    } else if (jsName == "stopTourDiscovery") {
        writeLog("[stopTourDiscovery]");
    } else if (jsName == "connect") {
        // A missing argument becomes a null Value, which joinRequestFromDictionary reports as
        // "tour".
        connect(invocation.args.empty() ? Value() : invocation.args[0]);
    } else if (jsName == "disconnect") {
        disconnect();
    } else if (jsName == "getActiveTour") {
        getActiveTour(invocation);
    } else if (jsName == "tourDiscoveryUpdated") {
        tourDiscoveryUpdated();
    } else if (jsName == "getVersionInfo") {
        getVersionInfo(invocation);
    }
}

void REDideDuzirEzorira::availableTours(Invocation& invocation) {
    // The bundle joins by address; the library's discovery list is not offered.
    reply(invocation, Value::array());
}

void REDideDuzirEzorira::connect(const Value& dictionary) {
    auto request = joinRequestFromDictionary(dictionary);
    if (auto* invalid = std::get_if<InvalidJoinEntry>(&request)) {
        // No join can start without all five entries; the bundle hears that it ended at once,
        // as it would for a guide that cannot be reached.
        writeLog("[connect]: invalid join entry \"" + invalid->key + "\"");
        sendEventWithName("TOUR_STOPPED", nullptr);
        return;
    }
    // The join always uses a default ConnectionConfig.
    ReroZurezVisitor::connect(std::get<AvailableTour>(request), ConnectionConfig());
}

void REDideDuzirEzorira::disconnect() {
    ReroZurezVisitor::disconnect();
    writeLog("[disconnect]");
}

void REDideDuzirEzorira::getActiveTour(Invocation& invocation) {
    auto tour = ReroZurezVisitor::activeTour();
    if (!tour) {
        // No tour is no error: the bundle gets an empty result.
        reply(invocation, nullptr);
        writeLog("[getActiveTour]: no active tour");
        return;
    }
    reply(invocation, metadataBody(tour->metadata));
    writeLog("[getActiveTour]: " + tour->metadata.title);
}

void REDideDuzirEzorira::getVersionInfo(Invocation& invocation) {
    auto version = ReroZurezVisitor::getVersionInfo();
    writeLog("[getVersionInfo]: " + version);
    reply(invocation, version);
}

void REDideDuzirEzorira::tourDiscoveryUpdated() {
    auto count = discoveryCount();
    writeLog("[tourDiscoveryUpdated]: found " + (count.is_null() ? "nil" : count.dump()));
    // The event carries the count, or null when the library has no list.
    sendEventWithName("TOUR_DISCOVERY", {{"count", discoveryCount()}});
}

void REDideDuzirEzorira::tourConnected(const Tour& tour) {
    sendEventWithName("TOUR_CONNECTED", metadataBody(tour.metadata));
    writeLog("[tourConnected]");
}

void REDideDuzirEzorira::tourReconnecting() { writeLog("[tourReconnecting]"); }

void REDideDuzirEzorira::tourReconnected() { writeLog("[tourReconnected]"); }

void REDideDuzirEzorira::tourReconnectError() { writeLog("[tourReconnectError]"); }

void REDideDuzirEzorira::tourStopped() {
    sendEventWithName("TOUR_STOPPED", nullptr);
    writeLog("[tourStopped]");
}

void REDideDuzirEzorira::tourSlideReceived(const TourSlide& slide) {
    // A slide without an asset is dropped with no event and no log line.
    if (slide.asset.empty()) return;
    sendEventWithName("TOUR_SLIDE_RECEIVED", {{"asset", slide.asset},
                                              {"title", slide.title},
                                              {"description", slide.description}});
}

void REDideDuzirEzorira::writeLog(const std::string& line) const {
    // The runtime's log: standard error (the system log), and the runtime's sink while attached.
    log(line);
}
