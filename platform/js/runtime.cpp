/*
 * Runs one JavaScript engine on a pthread of its own and connects it to native threads. Native
 * callers use Impl's bridge methods, which wrap their work in postToJs. That work then runs on the
 * loop inside a BusyScope and enters the bundle through named hooks. The JavaScript thread creates
 * the engine, evaluates the bundle, starts the root component, then runs the loop; afterEach
 * drains promise jobs and reports unhandled rejections. Memory is checked in two places: the
 * watchdog and the post-collection check both set memoryExceeded and request an interrupt, and
 * interruptRuntime turns that into an out-of-memory error. stop() must end and join the thread
 * before views are closed and modules released.
 */
#include "platform/js/runtime.h"

#include <condition_variable>
#include <fstream>
#include <thread>

#include <js/Promise.h>

#include "platform/js/js_errors.h"
#include "platform/js/module_release.h"
#include "platform/js/runtime_impl.h"

namespace platform::js {
namespace {

// 16 MiB, applied through pthread_attr_setstacksize in start().
constexpr std::size_t kThreadStackBytes = 16u << 20;
constexpr std::size_t kNativeStackQuota = 8u << 20;  // well inside the thread's stack
// A line longer than 64 KiB is cut to this length by clip().
constexpr std::size_t kMaxLogLine = 64u << 10;
// Caps the rooted list of unhandled rejected promises; past it trackPromiseRejection only counts
// them in uncountedRejections.
constexpr std::size_t kMaxTrackedRejections = 10000;

// evaluate()'s rendezvous; completes with an error if the task is dropped unrun.
struct EvalCompletion {
    std::mutex mutex;
    std::condition_variable done;
    // Set once under the mutex; finish() ignores any later result, so whichever of the task and
    // the guard's destructor finishes first wins.
    bool finished = false;
    EvalResult result;

    void finish(EvalResult r) {
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            finished = true;
            result = std::move(r);
        }
        // Notified after the lock is released, so a woken waiter does not block on the mutex right
        // away.
        done.notify_all();
    }
};
// Shared only by the posted evaluate task. When the task is destroyed, whether it ran or was
// discarded unrun, this destructor finishes the completion with "the runtime stopped". That call
// does nothing if the task already finished it.
struct EvalTaskGuard {
    std::shared_ptr<EvalCompletion> completion;
    ~EvalTaskGuard() {
        if (completion) completion->finish({false, nullptr, "the runtime stopped"});
    }
};

// arg is the Impl pointer that start() hands to pthread_create.
void* threadEntry(void* arg) {
    static_cast<Runtime::Impl*>(arg)->threadMain();
    return nullptr;
}

}  // namespace

// The event loop is sized from limits.maxPendingTasks and limits.maxTimers.
Runtime::Impl::Impl(std::filesystem::path bundlePath, std::string rootName, Value initialProperties,
                    RuntimeLimits limits)
    : bundlePath(std::move(bundlePath)),
      rootName(std::move(rootName)),
      initialProperties(std::move(initialProperties)),
      limits(limits),
      loop(limits.maxPendingTasks, limits.maxTimers) {}

// Example: a 100000-byte line becomes its first 65536 bytes plus "..."; a line of exactly 65536
// bytes is kept whole.
static std::string clip(const std::string& line) {
    return line.size() > kMaxLogLine ? line.substr(0, kMaxLogLine) + "..." : line;
}

// Module system-log lines are changed only by clipping, then also reach the sink.
void Runtime::Impl::log(const std::string& line) {
    std::string text = clip(line);
    platform::log::systemLine(text);
    toSink(text);
}

void Runtime::Impl::diagnose(log::Level level, const std::string& line) {
    std::string text = clip(line);
    platform::log::write(kLogCategory, level, text);
    toSink(text);
}

// The sink is copied under sinkMutex and called outside it. A sink that logs, or that calls
// setLogSink, therefore cannot deadlock, and replacing the sink mid-call does not destroy the
// running function.
void Runtime::Impl::toSink(const std::string& text) {
    LogSink copy;
    {
        std::lock_guard lock(sinkMutex);
        copy = sink;
    }
    if (copy) copy(text);
}

// ---- any thread -> JavaScript thread ----

void Runtime::Impl::invokeCallback(std::uint64_t callId, Value args) {
    // The hook receives [callId, args]; the id becomes a JavaScript number, exact for ids below
    // 2^53, the range idArg accepts.
    postToJs([this, callId, args = std::move(args)] {
        JSContext* cx = this->cx();
        JS::RootedValueArray<2> argv(cx);
        argv[0].setNumber(static_cast<double>(callId));
        // If the JSON conversion fails, the hook is not called; either failure is reported through
        // reportPendingException.
        if (!fromJson(cx, args, argv[1]) || !engine->callHook("invokeCallback", argv)) {
            reportPendingException();
        }
    });
}

// The settle hook receives [callId, resolved, payload].
void Runtime::Impl::settlePromise(std::uint64_t callId, bool resolved, Value payload) {
    postToJs([this, callId, resolved, payload = std::move(payload)] {
        JSContext* cx = this->cx();
        JS::RootedValueArray<3> argv(cx);
        argv[0].setNumber(static_cast<double>(callId));
        argv[1].setBoolean(resolved);
        if (!fromJson(cx, payload, argv[2]) || !engine->callHook("settle", argv)) {
            reportPendingException();
        }
    });
}

// Only the id crosses: the release hook gets a single argument.
void Runtime::Impl::releaseCall(std::uint64_t callId) {
    postToJs([this, callId] {
        JSContext* cx = this->cx();
        JS::RootedValueArray<1> argv(cx);
        argv[0].setNumber(static_cast<double>(callId));
        if (!engine->callHook("release", argv)) reportPendingException();
    });
}

// The name goes through fromJson as a JSON string, so the emit hook gets [name, body].
void Runtime::Impl::emitEvent(const std::string& name, Value body) {
    postToJs([this, name, body = std::move(body)] {
        JSContext* cx = this->cx();
        JS::RootedValueArray<2> argv(cx);
        if (!fromJson(cx, Value(name), argv[0]) || !fromJson(cx, body, argv[1]) ||
            !engine->callHook("emit", argv)) {
            reportPendingException();
        }
    });
}

// Every task posted here runs inside a BusyScope, so the watchdog watches it and a stale
// memoryExceeded verdict is cleared first. The return value is loop.post's.
bool Runtime::Impl::postToJs(std::function<void()> work) {
    return loop.post([this, work = std::move(work)] {
        BusyScope busy(*this);
        work();
    });
}

// The directEvent hook receives [viewTag as int32, name, body].
void Runtime::Impl::emitDirectEvent(int viewTag, const std::string& name, Value body) {
    postToJs([this, viewTag, name, body = std::move(body)] {
        JSContext* cx = this->cx();
        JS::RootedValueArray<3> argv(cx);
        argv[0].setInt32(viewTag);
        if (!fromJson(cx, Value(name), argv[1]) || !fromJson(cx, body, argv[2]) ||
            !engine->callHook("directEvent", argv)) {
            reportPendingException();
        }
    });
}

// A shared_ptr copy is returned, so the record stays alive after the lock is released, even if
// stop() swaps the map out.
std::shared_ptr<ModuleRecord> Runtime::Impl::findModule(const std::string& name) const {
    std::lock_guard lock(modulesMutex);
    auto it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
}

// ---- the JavaScript thread ----

void Runtime::Impl::threadMain() {
    // The interrupt, rejection-tracker and GC callbacks find this Impl through contextPrivate or
    // their data argument.
    Engine::Options options{};
    options.maxHeapBytes = limits.maxHeapBytes;
    options.nativeStackQuota = kNativeStackQuota;
    options.contextPrivate = this;
    options.nativeFunctions = runtimeNatives();
    options.interrupt = interruptRuntime;
    options.rejectionTracker = trackPromiseRejection;
    options.gcCallback = afterGarbageCollection;
    options.reportPendingException = [this] { reportPendingException(); };
    std::string error;
    engine = Engine::create(options, &error);
    // On startup failure the loop is stopped and pending tasks are discarded. Waiting evaluate()
    // callers are then finished by their guards instead of timing out.
    if (!engine) {
        diagnose(log::Level::Error, "JavaScript runtime failed to start: " + error);
        loop.requestStop();
        loop.discardPending();
        return;
    }
    {
        // liveContext is published under contextMutex, so other threads request interrupts only
        // while the context exists.
        std::lock_guard lock(contextMutex);
        liveContext = engine->context();
    }
    // The callback locks contextMutex because it may run on another thread. It flags memory
    // exhaustion and requests an interrupt, which interruptRuntime answers with an out-of-memory
    // error.
    watchdog = std::make_unique<MemoryWatchdog>(limits.maxHeapBytes, [this] {
        memoryExceeded.store(true);
        std::lock_guard lock(contextMutex);
        if (liveContext) JS_RequestInterruptCallback(liveContext);
    });

    {
        // The bundle runs as one busy task before the loop starts, so it is watched like any
        // posted task.
        BusyScope busy(*this);
        runBundle();
    }
    // Runs until a stop is requested; fireTimer handles expired timers, and afterEach drains
    // promise jobs and reports rejections.
    loop.run([this](std::uint64_t id) { fireTimer(id); }, [this] { afterEach(); });
    loop.discardPending();  // before the engine goes: dropped tasks finish their waiters

    // Teardown order: the watchdog stops, the context is unpublished, the persistent roots are
    // dropped, and only then is the engine destroyed. The rooted promises must go before the
    // engine they belong to.
    watchdog.reset();
    {
        std::lock_guard lock(contextMutex);
        liveContext = nullptr;
    }
    unhandledRejections.clear();
    engine.reset();
}

void Runtime::Impl::runBundle() {
    // Each read failure below is logged and returns; threadMain still runs the loop afterwards.
    if (bundlePath.empty()) {
        diagnose(log::Level::Error, "No JavaScript bundle location; no bundle runs");
        return;
    }
    std::error_code ec;
    // The size is checked before reading, so an oversized file is never loaded.
    const auto size = std::filesystem::file_size(bundlePath, ec);
    if (ec) {
        diagnose(log::Level::Error,
                 "Cannot read JavaScript bundle " + bundlePath.string() + ": " + ec.message());
        return;
    }
    if (size > limits.maxBundleBytes) {
        diagnose(log::Level::Error, "JavaScript bundle " + bundlePath.string() + " is too large (" +
                                        std::to_string(size) + " bytes, limit " +
                                        std::to_string(limits.maxBundleBytes) + ")");
        return;
    }
    std::ifstream in(bundlePath, std::ios::binary);
    // Reads exactly the size found above; a file that shrinks in between makes read() fail, and
    // that failure is logged.
    std::string source(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(source.data(), static_cast<std::streamsize>(size))) {
        diagnose(log::Level::Error, "Cannot read JavaScript bundle " + bundlePath.string());
        return;
    }

    JSContext* cx = this->cx();
    JS::RootedValue ignored(cx);
    const bool evaluated = engine->evaluate(source.data(), source.size(), bundlePath.string(), &ignored);
    if (!evaluated) reportPendingException();
    // Promise jobs queued by the bundle's top level run before runApplication; a stop requested
    // meanwhile skips starting the root component.
    afterEach();
    if (!evaluated || stopping.load()) return;

    JS::RootedValueArray<2> argv(cx);
    // runApplication receives [rootName, initialProperties].
    if (!fromJson(cx, Value(rootName), argv[0]) || !fromJson(cx, initialProperties, argv[1]) ||
        !engine->callHook("runApplication", argv)) {
        reportPendingException();
    }
    afterEach();
}

void Runtime::Impl::afterEach() {
    // Nothing runs once stopping, so no JavaScript runs during shutdown.
    if (stopping.load()) return;
    BusyScope busy(*this);
    engine->runJobs();
    if (unhandledRejections.empty() && uncountedRejections == 0) return;

    JSContext* cx = this->cx();
    // The batch is moved out so the tracker can append to the live list while this batch is
    // reported; clear() gives the moved-from vector a known empty state.
    auto pending = std::move(unhandledRejections);
    unhandledRejections.clear();
    for (auto& rooted : pending) {
        JS::RootedObject promise(cx, *rooted);
        if (JS::GetPromiseState(promise) != JS::PromiseState::Rejected) continue;
        JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
        JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
        diagnose(log::Level::Warning,
                 "Possible Unhandled Promise Rejection: " + describeError(cx, reason, site));
    }
    // The overflow count is reported once per batch and reset, so each report covers only
    // rejections since the previous one.
    if (uncountedRejections > 0) {
        diagnose(log::Level::Warning, "Possible Unhandled Promise Rejection: " +
                                          std::to_string(uncountedRejections) + " more not shown");
        uncountedRejections = 0;
    }
}

void Runtime::Impl::fireTimer(std::uint64_t id) {
    // The timer id reaches the fireTimer hook as a number.
    BusyScope busy(*this);
    JS::RootedValueArray<1> argv(cx());
    argv[0].setNumber(static_cast<double>(id));
    if (!engine->callHook("fireTimer", argv)) reportPendingException();
}

void Runtime::Impl::reportPendingException() {
    // During shutdown, a pending exception is cleared without being logged.
    if (stopping.load()) {
        JS_ClearPendingException(cx());
        return;
    }
    diagnose(log::Level::Error, "JavaScript error: " + takePendingException(cx()));
}

void Runtime::Impl::reportError(JS::HandleValue error) {
    diagnose(log::Level::Error, "JavaScript error: " + describeError(cx(), error, nullptr));
}

bool interruptRuntime(JSContext* cx) {
    auto* impl = static_cast<Runtime::Impl*>(JS_GetContextPrivate(cx));
    // exchange consumes the flag, so one verdict yields one out-of-memory error. Returning false
    // ends the running script with nothing to catch.
    if (impl->memoryExceeded.exchange(false)) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
    return !impl->stopping.load();
}

// Near its byte limit the collector keeps running and freeing next to nothing, for minutes,
// instead of failing. A heap still nearly full after a full collection counts as out of memory.
void afterGarbageCollection(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
    if (status != JSGC_END) return;
    auto* impl = static_cast<Runtime::Impl*>(data);
    const std::size_t used = JS_GetGCParameter(cx, JSGC_BYTES);
    // Example: with the default 512 MiB limit the threshold is 536870912 / 10 * 9 = 483183819
    // bytes, about 460.8 MiB; dividing first keeps the product from overflowing.
    if (used > impl->limits.maxHeapBytes / 10 * 9) {
        impl->memoryExceeded.store(true);
        JS_RequestInterruptCallback(cx);
    }
}

void trackPromiseRejection(JSContext* cx, bool, JS::HandleObject promise,
                           JS::PromiseRejectionHandlingState state, void* data) {
    // The list holds persistent roots, so a tracked promise cannot be collected before afterEach
    // reports it.
    auto* impl = static_cast<Runtime::Impl*>(data);
    auto& list = impl->unhandledRejections;
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        if (list.size() >= kMaxTrackedRejections) {
            ++impl->uncountedRejections;
            return;
        }
        list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
        return;
    }
    // A handled promise is removed from the list by identity. One that is not in the list, such as
    // one only counted, is ignored, and uncountedRejections stays as it is.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (**it == promise) {
            list.erase(it);
            return;
        }
    }
}

// ---- Runtime ----

Runtime::Runtime(std::filesystem::path bundlePath, std::string rootModuleName,
                 Value initialProperties, RuntimeLimits limits)
    : impl_(std::make_shared<Impl>(std::move(bundlePath), std::move(rootModuleName),
                                   std::move(initialProperties), limits)) {}

Runtime::~Runtime() {
    // stop() joins the thread and releases the modules. Queues orphaned because stop() ran on them
    // are dealt with here.
    stop();
    std::vector<std::unique_ptr<SerialQueue>> queues;
    {
        std::lock_guard lock(impl_->lifeMutex);
        queues.swap(impl_->orphanedQueues);
    }
    // Queues that are not current are destroyed with the local vector on this thread.
    for (auto& queue : queues) {
        if (queue->isCurrent()) {
            // Destroyed from that very queue: another thread waits for it to finish.
            std::thread([queue = std::move(queue)] {}).detach();
        }
    }
}

void Runtime::setLogSink(LogSink sink) {
    // Applies to the next line; a call already inside toSink keeps using its own copy.
    std::lock_guard lock(impl_->sinkMutex);
    impl_->sink = std::move(sink);
}

void Runtime::setRootView(std::shared_ptr<platform::ui::View> view) {
    std::lock_guard lock(impl_->viewsMutex);
    impl_->rootView = std::move(view);
}

void Runtime::start() {
    std::lock_guard lock(impl_->lifeMutex);
    if (impl_->started || impl_->stopped) return;
    // started is set before the thread is created, so a failed start is never retried; on failure
    // the loop is stopped, which makes later posts fail.
    impl_->started = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStackBytes);
    const int rc = pthread_create(&impl_->thread, &attr, threadEntry, impl_.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        impl_->diagnose(log::Level::Error, "Cannot start the JavaScript thread");
        impl_->loop.requestStop();
        return;
    }
    // stop() joins only when this is set, that is, when thread holds a valid id.
    impl_->threadStarted = true;
    pthread_setname_np(impl_->thread, "JavaScript");
}

void Runtime::stop() {
    bool join = false;
    {
        std::lock_guard lock(impl_->lifeMutex);
        // Checked before stopped, so a call from the JavaScript thread never joins itself, even if
        // repeated.
        if (impl_->threadStarted && pthread_equal(pthread_self(), impl_->thread)) {
            // From the JavaScript thread itself: end the loop; the owner joins later.
            impl_->stopping.store(true);
            impl_->loop.requestStop();
            return;
        }
        if (impl_->stopped) return;
        impl_->stopped = true;
        join = impl_->threadStarted;
    }
    impl_->stopping.store(true);
    impl_->loop.requestStop();
    {
        std::lock_guard lock(impl_->contextMutex);
        // Interrupts JavaScript that is running at this moment; interruptRuntime then sees
        // stopping and returns false.
        if (impl_->liveContext) JS_RequestInterruptCallback(impl_->liveContext);
    }
    // The join comes before closeViews and module release, so no JavaScript task adds view or
    // module work while they run.
    if (join) pthread_join(impl_->thread, nullptr);
    impl_->closeViews();

    // Modules go after the thread: their queues finish what was posted (results then go nowhere).
    std::map<std::string, std::shared_ptr<ModuleRecord>> modules;
    {
        std::lock_guard lock(impl_->modulesMutex);
        modules.swap(impl_->modules);
    }
    std::vector<std::pair<std::string, std::shared_ptr<ModuleRecord>>> queued;
    for (auto& [name, record] : modules) {
        if (record->queue && record->queue->isCurrent()) {
            // stop() from this module's own queue, which cannot wait for itself: the destructor does.
            std::lock_guard lock(impl_->lifeMutex);
            impl_->orphanedQueues.push_back(std::move(record->queue));
        } else if (record->queue) {
            queued.emplace_back(name, std::move(record));
        }
    }
    modules.clear();
    // releaseModules returns the names of modules still busy after its wait; each one is logged.
    for (const auto& name : releaseModules(std::move(queued))) {
        impl_->diagnose(log::Level::Error,
                        "The module " + name + " is still busy; the runtime stops without it");
    }
}

bool Runtime::isRunning() const {
    std::lock_guard lock(impl_->lifeMutex);
    // False before start(), after stop(), or once the loop has stopped on its own, such as after a
    // startup failure or a stop() from the JavaScript thread.
    return impl_->started && !impl_->stopped && !impl_->loop.stopRequested();
}

void Runtime::sendAppEvent(const std::string& name, Value body) {
    impl_->emitEvent(name, std::move(body));
}

std::shared_ptr<NativeModule> Runtime::moduleNamed(const std::string& name) const {
    // Never creates a module; only records the bundle has already created are found.
    auto record = impl_->findModule(name);
    return record ? record->module : nullptr;
}

EvalResult Runtime::evaluate(const std::string& source, std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(impl_->lifeMutex);
        // Refused on the JavaScript thread, which would wait for itself until the timeout.
        if (impl_->threadStarted && pthread_equal(pthread_self(), impl_->thread)) {
            return {false, nullptr, "evaluate() called on the JavaScript thread"};
        }
        if (!impl_->started) return {false, nullptr, "the runtime has not started"};
    }
    // The completion is reached through the guard that the task holds, so it outlives a timed-out
    // wait or a task that never runs.
    auto completion = std::make_shared<EvalCompletion>();
    auto guard = std::make_shared<EvalTaskGuard>();
    guard->completion = completion;
    Impl* impl = impl_.get();
    const bool posted = impl_->postToJs([impl, source, guard] {
        JSContext* cx = impl->cx();
        JS::RootedValue value(cx);
        EvalResult result;
        if (impl->engine->evaluate(source.data(), source.size(), "evaluate", &value)) {
            result.ok = true;
            result.value = toJson(cx, value, impl->conversionLimits());
        } else if (JS_IsExceptionPending(cx)) {
            result.error = takePendingException(cx);
            impl->diagnose(log::Level::Error, "JavaScript error: " + result.error);
        } else {
            result.error = "script terminated (interrupted or out of memory)";
            impl->diagnose(log::Level::Error, "JavaScript error: " + result.error);
        }
        guard->completion->finish(std::move(result));
    });
    // After this the task's copy is the only owner, so the guard fires exactly when the task is
    // destroyed.
    guard.reset();
    // A post that fails destroys the task at once, and its guard finishes a completion nobody
    // reads.
    if (!posted) return {false, nullptr, "the runtime is not running"};
    std::unique_lock lock(completion->mutex);
    // After a timeout the task may still run later; its result is then discarded.
    if (!completion->done.wait_for(lock, timeout, [&] { return completion->finished; })) {
        return {false, nullptr, "timed out"};
    }
    return completion->result;
}

bool Runtime::waitForIdle(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(impl_->lifeMutex);
        if (!impl_->started) return false;
    }
    // What counts as idle is decided by the loop; false before start().
    return impl_->loop.waitForIdle(timeout);
}

}  // namespace platform::js
