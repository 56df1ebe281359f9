#pragma once

// What a native module sees of the JavaScript runtime: its method table, the way calls arrive
// (Invocation with a result Callback or a Promise), exported constants and events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::js {

using Value = nlohmann::json;

// One exported method. jsName is normally empty: the JavaScript name is then the signature text
// before the first colon ("getActiveTour:(callback)callback" -> "getActiveTour"; a signature
// without a colon is the name itself). A non-empty jsName overrides that. Every method runs
// asynchronously; isSync is kept for the table's shape and ignored.
// Parameter types: object, array, string, number, boolean, any, callback, resolve, reject.
// A last (callback) parameter makes a result-callback method; a trailing (resolve) (reject) pair
// makes the method return a JavaScript Promise.
struct MethodEntry {
    std::string jsName;
    std::string signature;
    bool isSync = false;
};

namespace detail {
struct CallState;
class Bridge;
}  // namespace detail

// The JavaScript function passed as a method's result callback. Copyable; the first call takes
// effect (from any thread), later calls are ignored. The function runs on the JavaScript thread
// with the array's elements as its arguments (a non-array value is passed as the only argument).
class Callback {
public:
    explicit Callback(std::shared_ptr<detail::CallState> state);
    void operator()(Value arrayOfArgs) const;
    // True once the callback has been called (by any copy).
    bool called() const;

private:
    std::shared_ptr<detail::CallState> state_;
};

// The promise returned to JavaScript by a resolve/reject method. Copyable; exactly one of
// resolve/reject takes effect (the first), from any thread. JavaScript sees a rejection as an
// Error whose .message is message, .code is code (undefined when absent) and .userInfo and
// .nativeError are error.
class Promise {
public:
    explicit Promise(std::shared_ptr<detail::CallState> state);
    void resolve(Value value) const;
    void reject(std::optional<std::string> code, std::string message, Value error = nullptr) const;
    bool settled() const;

private:
    std::shared_ptr<detail::CallState> state_;
};

// One call from JavaScript. args holds the plain arguments (every parameter but a trailing
// callback or resolve/reject pair), as many as the signature declares: missing ones and values
// that cannot be converted to JSON (functions, undefined, symbols, too deep) are null.
struct Invocation {
    Value args = Value::array();
    std::optional<Callback> callback;  // set for a callback method when JavaScript passed a function
    std::optional<Promise> promise;    // set for a resolve/reject method
};

// Base of every native module. The runtime creates a module on the JavaScript thread the first
// time the bundle touches NativeModules.<name>, once per runtime, and owns it until it stops.
class NativeModule {
public:
    NativeModule();
    virtual ~NativeModule();
    NativeModule(const NativeModule&) = delete;
    NativeModule& operator=(const NativeModule&) = delete;

    virtual std::vector<MethodEntry> methodTable() const = 0;
    // Runs on the module's own serial queue (or on the main loop when requiresMainQueue()).
    virtual void invoke(const std::string& jsName, Invocation invocation) = 0;
    // Read once, on the JavaScript thread, when the module is created; must return an object
    // (anything else exports nothing). Each entry becomes a property of the module object.
    virtual Value constantsToExport();
    virtual bool requiresMainQueue() const { return false; }

    // An application event (DeviceEventEmitter listeners of that name), from any thread.
    // Dropped when the module is not attached to a running runtime.
    void sendAppEvent(const std::string& name, Value body);

    // The name under which the module is registered (empty until the runtime attaches it).
    std::string moduleName() const;

protected:
    // Writes one line of the system log (standard error, exactly as given) and to the runtime's
    // log sink.
    void log(const std::string& line) const;

private:
    friend class Runtime;
    friend struct RuntimeAccess;
    friend class EventEmitter;
    void attach(std::weak_ptr<detail::Bridge> bridge, std::string name);
    std::shared_ptr<detail::Bridge> bridge() const;

    mutable std::mutex mutex_;
    std::weak_ptr<detail::Bridge> bridge_;
    std::string name_;
};

// A module that sends named events to NativeEventEmitter listeners in JavaScript.
class EventEmitter : public NativeModule {
public:
    // The events this module may send, in a fixed order.
    virtual std::vector<std::string> supportedEvents() const = 0;
    // From any thread. An event not in supportedEvents() is dropped with a log line.
    void sendEventWithName(const std::string& name, Value body);
};

}  // namespace platform::js
