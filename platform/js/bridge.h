#pragma once

// The runtime's side of the native-module handles: what Callback, Promise and modules reach from
// any thread. Every operation only posts work to the JavaScript thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/js/native_module.h"

namespace platform::js::detail {

class Bridge {
public:
    virtual ~Bridge() = default;
    virtual void invokeCallback(std::uint64_t callId, Value args) = 0;
    virtual void settlePromise(std::uint64_t callId, bool resolved, Value payload) = 0;
    // The handle was dropped without being called: forget the JavaScript function.
    virtual void releaseCall(std::uint64_t callId) = 0;
    virtual void emitEvent(const std::string& name, Value body) = 0;
    virtual void emitDirectEvent(int viewTag, const std::string& name, Value body) = 0;
    virtual void log(const std::string& line) = 0;
};

// Shared by every copy of one Callback or Promise.
struct CallState {
    CallState(std::weak_ptr<Bridge> bridge, std::uint64_t callId)
        : bridge(std::move(bridge)), callId(callId) {}
    ~CallState();
    // True for the one caller that gets to settle the call.
    bool claim() { return !done.exchange(true); }

    std::weak_ptr<Bridge> bridge;
    const std::uint64_t callId;
    std::atomic<bool> done{false};
};

}  // namespace platform::js::detail
