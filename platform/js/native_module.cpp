/*
 * Carries results and events from native modules to the runtime's bridge. Callback and Promise
 * share one CallState whose claim() lets only the first settlement through, and each reaches the
 * bridge through a weak pointer, so once the runtime is gone a result is dropped. NativeModule
 * keeps the bridge and name that attach() sets under a mutex, read by logging and events from any
 * thread.
 */
#include "platform/js/native_module.h"

#include <algorithm>

#include "platform/js/bridge.h"
#include "platform/log/log.h"

namespace platform::js {

namespace detail {
CallState::~CallState() {
    // When the state goes without having been claimed, the bridge is told it may release the call
    // id.
    if (done.load()) return;
    if (auto b = bridge.lock()) b->releaseCall(callId);
}
}  // namespace detail

Callback::Callback(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

void Callback::operator()(Value arrayOfArgs) const {
    if (!state_ || !state_->claim()) return;
    // A single value is wrapped, so 5 becomes [5] and reaches the function as its only argument.
    if (!arrayOfArgs.is_array()) arrayOfArgs = Value::array({std::move(arrayOfArgs)});
    if (auto b = state_->bridge.lock()) b->invokeCallback(state_->callId, std::move(arrayOfArgs));
}

bool Callback::called() const { return state_ && state_->done.load(); }

Promise::Promise(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

void Promise::resolve(Value value) const {
    if (!state_ || !state_->claim()) return;
    if (auto b = state_->bridge.lock()) b->settlePromise(state_->callId, true, std::move(value));
}

void Promise::reject(std::optional<std::string> code, std::string message, Value error) const {
    if (!state_ || !state_->claim()) return;
    // The rejection payload; code is null when absent.
    Value payload = {{"code", code ? Value(*code) : Value(nullptr)},
                     {"message", std::move(message)},
                     {"error", std::move(error)}};
    if (auto b = state_->bridge.lock()) b->settlePromise(state_->callId, false, std::move(payload));
}

bool Promise::settled() const { return state_ && state_->done.load(); }

NativeModule::NativeModule() = default;
NativeModule::~NativeModule() = default;

Value NativeModule::constantsToExport() { return Value::object(); }

void NativeModule::attach(std::weak_ptr<detail::Bridge> bridge, std::string name) {
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
    name_ = std::move(name);
}

std::shared_ptr<detail::Bridge> NativeModule::bridge() const {
    std::lock_guard lock(mutex_);
    return bridge_.lock();
}

std::string NativeModule::moduleName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void NativeModule::log(const std::string& line) const {
    if (auto b = bridge()) {
        b->log(line);
    } else {
        // Without a runtime the line still goes to the system log.
        log::systemLine(line);
    }
}

void NativeModule::sendAppEvent(const std::string& name, Value body) {
    if (auto b = bridge()) b->emitEvent(name, std::move(body));
}

void EventEmitter::sendEventWithName(const std::string& name, Value body) {
    const auto events = supportedEvents();
    if (std::find(events.begin(), events.end(), name) == events.end()) {
        std::string list;
        // Joins the names as "a, b" for the log line.
        for (const auto& e : events) list += (list.empty() ? "" : ", ") + e;
        log("Event \"" + name + "\" is not a supported event of " + moduleName() +
            " (supported: " + list + "); dropped");
        return;
    }
    // The name is checked first, so an unsupported event is logged even before the module is
    // attached.
    auto b = bridge();
    if (!b) {
        log::warning("js", "Event \"" + name + "\" sent before " + moduleName() +
                               " joined a runtime; dropped");
        return;
    }
    b->emitEvent(name, std::move(body));
}

}  // namespace platform::js
