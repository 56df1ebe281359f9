/*
 * Builds and tears down one SpiderMonkey context. JS_Init runs once per process under a mutex, and
 * a count of live contexts decides whether JS_ShutDown may run at exit. Each Engine sets its heap
 * limit, job queue and callbacks, enters a new global realm, then evaluates the prelude and keeps
 * the object it returns as its hooks. evaluate, callHook and runJobs are thin wrappers for use
 * after init succeeds.
 */
#include "platform/js/engine.h"

#include <cstdlib>
#include <mutex>

#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include "platform/js/prelude.h"
#include "platform/log/log.h"

namespace platform::js {
namespace {

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// JS_Init once per process; contexts are created one at a time, as the engine asks.
std::mutex& creationMutex() {
    static std::mutex* m = new std::mutex;  // outlives static destruction: used at exit
    return *m;
}
// The count rises only when JS_NewContext succeeds and falls in the destructor, both under
// creationMutex; a nonzero count at exit skips JS_ShutDown.
int liveEngines = 0;  // guarded by creationMutex()

// The engine's helper threads must be gone before its static objects are destroyed at exit,
// or the process crashes on its way out. Only possible once every context is destroyed.
void shutDownAtExit() {
    std::lock_guard lock(creationMutex());
    if (liveEngines == 0) {
        JS_ShutDown();
    } else {
        log::warning("js", "JavaScript runtime still running at exit; stop it first");
    }
}

// The lambda runs once, so a failed JS_Init is remembered and every later engine fails too; the
// exit hook is registered only after success.
bool initEngineOnce() {
    static const bool ok = [] {
        if (!JS_Init()) return false;
        std::atexit(shutDownAtExit);
        return true;
    }();
    return ok;
}

}  // namespace

// Promise jobs that fail are handed back through this; report them like any other exception.
class Engine::EnvironmentPreparer final : public ::js::ScriptEnvironmentPreparer {
public:
    EnvironmentPreparer(JSContext* cx, std::function<void()> report)
        : cx_(cx), report_(std::move(report)) {}
    // Enters the global's realm for the duration of the closure and reports through the callback
    // when the closure returns false.
    void invoke(JS::HandleObject global, Closure& closure) override {
        JSAutoRealm realm(cx_, global);
        if (!closure(cx_)) report_();
    }

private:
    JSContext* cx_;
    std::function<void()> report_;
};

std::unique_ptr<Engine> Engine::create(const Options& options, std::string* error) {
    std::unique_ptr<Engine> engine(new Engine);
    if (!engine->init(options, error)) return nullptr;
    return engine;
}

bool Engine::init(const Options& options, std::string* error) {
    {
        std::lock_guard lock(creationMutex());
        // JS_Init and context creation share the exit hook's lock, so shutdown cannot interleave
        // with a context being created.
        if (!initEngineOnce()) {
            *error = "JS_Init failed";
            return false;
        }
        cx_ = JS_NewContext(static_cast<uint32_t>(options.maxHeapBytes));
        if (cx_) ++liveEngines;
    }
    if (!cx_) {
        *error = "JS_NewContext failed";
        return false;
    }
    JS_SetContextPrivate(cx_, options.contextPrivate);
    JS_SetGCParameter(cx_, JSGC_MAX_BYTES, static_cast<uint32_t>(options.maxHeapBytes));
    JS_SetNativeStackQuota(cx_, options.nativeStackQuota);
    // Promise jobs go to the engine's internal queue, which runJobs drains.
    if (!::js::UseInternalJobQueues(cx_) || !JS::InitSelfHostedCode(cx_)) {
        *error = "the engine's self-hosted code failed to start";
        // Early returns leave cx_ set, so the destructor that create's unique_ptr triggers still
        // destroys the context and lowers the count.
        return false;
    }
    preparer_ = std::make_unique<EnvironmentPreparer>(cx_, options.reportPendingException);
    ::js::SetScriptEnvironmentPreparer(cx_, preparer_.get());
    JS::SetPromiseRejectionTrackerCallback(cx_, options.rejectionTracker, options.contextPrivate);
    JS_AddInterruptCallback(cx_, options.interrupt);
    JS_SetGCCallback(cx_, options.gcCallback, options.contextPrivate);

    JS::RealmOptions realmOptions;
    global_ = std::make_unique<JS::PersistentRootedObject>(
        cx_, JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions));
    if (!*global_) {
        *error = "cannot create the global object";
        return false;
    }
    // The engine stays in this realm for its whole lifetime; the destructor leaves it by restoring
    // the saved previous realm.
    previousRealm_ = JS::EnterRealm(cx_, *global_);

    JS::RootedObject native(cx_, JS_NewPlainObject(cx_));
    if (!native || !JS_DefineFunctions(cx_, native, options.nativeFunctions)) {
        *error = "cannot define the runtime's native functions";
        return false;
    }
    const std::string_view source = preludeSource();
    JS::RootedValue factory(cx_);
    JS::RootedValue hooks(cx_);
    JS::RootedValueArray<1> args(cx_);
    args[0].setObject(*native);
    // The prelude must evaluate to a factory function; it is called with the object of native
    // functions and must return the hooks object.
    if (!evaluate(source.data(), source.size(), "runtime-prelude.js", &factory) ||
        !JS::Call(cx_, JS::UndefinedHandleValue, factory, args, &hooks) || !hooks.isObject()) {
        JS_ClearPendingException(cx_);
        *error = "the runtime prelude failed";
        return false;
    }
    hooks_ = std::make_unique<JS::PersistentRootedObject>(cx_, &hooks.toObject());
    return true;
}

Engine::~Engine() {
    if (!cx_) return;
    // Persistent roots are released before the context they belong to is destroyed.
    hooks_.reset();
    if (global_ && *global_) JS::LeaveRealm(cx_, previousRealm_);
    global_.reset();
    JS_DestroyContext(cx_);
    std::lock_guard lock(creationMutex());
    --liveEngines;
}

bool Engine::evaluate(const char* utf8, std::size_t length, const std::string& fileName,
                      JS::MutableHandleValue result) {
    JS::CompileOptions options(cx_);
    options.setFileAndLine(fileName.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // The text is borrowed rather than copied, so utf8 must stay valid until evaluation finishes.
    if (!source.init(cx_, utf8, length, JS::SourceOwnership::Borrowed)) return false;
    return JS::Evaluate(cx_, options, source, result);
}

bool Engine::callHook(const char* name, const JS::HandleValueArray& args) {
    JS::RootedValue ignored(cx_);
    // Looks up name on the hooks object and calls it with hooks as this; the return value is
    // discarded.
    return JS_CallFunctionName(cx_, *hooks_, name, args, &ignored);
}

void Engine::runJobs() { ::js::RunJobs(cx_); }

}  // namespace platform::js
