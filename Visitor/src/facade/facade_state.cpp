/*
 * Gives access to the one process-wide FacadeState and to copies, each taken under its mutex, of
 * the delegate and the communicator, plus a fixed observer identity.
 */
#include "facade/facade_state.h"

namespace visitor {

FacadeState& facadeState() {
    static auto* state = new FacadeState;  // never destroyed: callbacks may outlive static teardown
    return *state;
}

std::shared_ptr<ReroZurezVisitorDelegate> currentDelegate() {
    auto& state = facadeState();
    std::lock_guard lock(state.mutex);
    return state.delegate;
}

// A function-local static has one address for the whole process, distinct from every other object,
// so that address serves as the identity.
const void* facadeObserver() {
    static const char identity = 0;
    return &identity;
}

std::shared_ptr<Communicator> currentCommunicator() {
    auto& state = facadeState();
    std::lock_guard lock(state.mutex);
    return state.communicator;
}

}  // namespace visitor
