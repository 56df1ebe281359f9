// The functions behind the prelude's `native` object. Each runs on the JavaScript thread; none
// lets a C++ exception reach the engine.

#include <exception>

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include "platform/dispatch/main_loop.h"
#include "platform/js/js_errors.h"
#include "platform/js/module_registry.h"
#include "platform/js/runtime_impl.h"

namespace platform::js {
namespace {

// The Impl that threadMain stores as contextPrivate; every native below depends on it.
Runtime::Impl* implOf(JSContext* cx) { return static_cast<Runtime::Impl*>(JS_GetContextPrivate(cx)); }

// A missing argument arrives as undefined through args.get and is converted by toUtf8.
std::string stringArg(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    return toUtf8(cx, args.get(i));
}

// A failed conversion, such as a Symbol or a throwing valueOf, is cleared and read as 0.
double numberArg(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    double d = 0;
    if (!JS::ToNumber(cx, args.get(i), &d)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    return d;
}

std::uint64_t idArg(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    const double d = numberArg(cx, args, i);
    // Ids are integers in [1, 2^53), and 0 means invalid. Example: 3.7 becomes 3, while 0.5, -1,
    // NaN and 2^53 all become 0.
    return d >= 1 && d < 9007199254740992.0 ? static_cast<std::uint64_t>(d) : 0;
}

int tagArg(JSContext* cx, const JS::CallArgs& args, unsigned i) {
    const auto id = idArg(cx, args, i);
    // Ids above 2147483647 become 0, so 0 is also the invalid tag.
    return id <= 0x7fffffff ? static_cast<int>(id) : 0;
}

const char* kindName(MethodSignature::Kind kind) {
    switch (kind) {
        case MethodSignature::Kind::Callback: return "callback";
        case MethodSignature::Kind::Promise: return "promise";
        default: return "plain";
    }
}

// console.<method> to a level of the diagnostic log.
log::Level consoleLevel(const std::string& method) {
    // Example: console.trace logs at Debug, while console.info and any unknown method log at Info.
    if (method == "error") return log::Level::Error;
    if (method == "warn") return log::Level::Warning;
    if (method == "debug" || method == "trace") return log::Level::Debug;
    return log::Level::Info;
}

bool nativeLog(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Argument 0 names the console method and argument 1 is the line.
    implOf(cx)->diagnose(consoleLevel(stringArg(cx, args, 0)), stringArg(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

bool nativeReportError(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Logs the value as a JavaScript error and returns normally, so nothing is thrown.
    implOf(cx)->reportError(args.get(0));
    args.rval().setUndefined();
    return true;
}

bool nativeArmTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const auto id = idArg(cx, args, 0);
    // An invalid id returns false without touching the loop; otherwise the result is what armTimer
    // reports for the delay in argument 1 and the flag in argument 2.
    const bool armed = id != 0 && implOf(cx)->loop.armTimer(id, numberArg(cx, args, 1),
                                                            JS::ToBoolean(args.get(2)));
    args.rval().setBoolean(armed);
    return true;
}

bool nativeDisarmTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // An invalid id reaches disarmTimer as 0.
    implOf(cx)->loop.disarmTimer(idArg(cx, args, 0));
    args.rval().setUndefined();
    return true;
}

bool nativeHasModule(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string name = stringArg(cx, args, 0);
    // True for a module already created or one the registry can create; it does not create it.
    args.rval().setBoolean(implOf(cx)->findModule(name) != nullptr || ModuleRegistry::contains(name));
    return true;
}

// {methods: [[name, kind, plainArgumentCount], ...], constants: {...}} or null.
bool nativeModuleInfo(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Creates the module on first use; the methods keep the order of the module's method table.
    auto record = implOf(cx)->moduleForScript(stringArg(cx, args, 0));
    if (!record) {
        args.rval().setNull();
        return true;
    }
    Value methods = Value::array();
    for (const auto& name : record->methodOrder) {
        // at() always finds the name, because methodOrder and methods are filled together in
        // moduleForScript.
        const auto& sig = record->methods.at(name);
        methods.push_back(Value::array({name, kindName(sig.kind), sig.plainArgumentCount}));
    }
    const Value info = {{"methods", std::move(methods)}, {"constants", record->constants}};
    return fromJson(cx, info, args.rval());
}

bool nativeInvoke(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string moduleName = stringArg(cx, args, 0);
    const std::string methodName = stringArg(cx, args, 1);
    // Throws a JavaScript error when the module has not been created or lacks the method. Argument
    // 3 is the call id, and 0 means neither a callback nor a promise.
    if (!implOf(cx)->invoke(moduleName, methodName, args.get(2), idArg(cx, args, 3))) {
        JS_ReportErrorUTF8(cx, "%s.%s is not a native method", moduleName.c_str(),
                           methodName.c_str());
        return false;
    }
    args.rval().setUndefined();
    return true;
}

// {manager: module name, properties: {name: type}} or null when no view manager makes it.
bool nativeViewConfig(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* impl = implOf(cx);
    const std::string component = stringArg(cx, args, 0);
    // Example: for component Foo, FooManager is tried first, then Foo. A module that exists but is
    // not a ViewManager is still created and recorded, then skipped.
    for (const std::string& name : {component + "Manager", component}) {
        auto record = impl->moduleForScript(name);
        if (!record || !std::dynamic_pointer_cast<ViewManager>(record->module)) continue;
        Value properties = Value::object();
        for (const auto& [property, type] : record->viewProperties) properties[property] = type;
        return fromJson(cx, {{"manager", name}, {"properties", std::move(properties)}}, args.rval());
    }
    args.rval().setNull();
    return true;
}

bool nativeCreateView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const std::string manager = stringArg(cx, args, 0);
    // A false from createView becomes a thrown JavaScript error.
    if (!implOf(cx)->createView(manager, tagArg(cx, args, 1), args.get(2))) {
        JS_ReportErrorUTF8(cx, "%s is not a view manager", manager.c_str());
        return false;
    }
    args.rval().setUndefined();
    return true;
}

bool nativeUpdateView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The result is ignored, so an update that fails never throws into JavaScript.
    implOf(cx)->updateView(stringArg(cx, args, 0), tagArg(cx, args, 1), args.get(2));
    args.rval().setUndefined();
    return true;
}

bool nativeDropView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The tag is read from argument 1; argument 0 is not used.
    implOf(cx)->dropView(tagArg(cx, args, 1));
    args.rval().setUndefined();
    return true;
}

bool nativeSetChildren(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* impl = implOf(cx);
    // The child tags cross as JSON, limited by conversionLimits, and setChildren interprets them.
    impl->setChildren(tagArg(cx, args, 0), toJson(cx, args.get(1), impl->conversionLimits()));
    args.rval().setUndefined();
    return true;
}

bool nativeSetLayout(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // A non-numeric coordinate becomes 0.
    implOf(cx)->setLayout(tagArg(cx, args, 0), numberArg(cx, args, 1), numberArg(cx, args, 2),
                          numberArg(cx, args, 3), numberArg(cx, args, 4));
    args.rval().setUndefined();
    return true;
}

// Handed to the engine through Engine::Options::nativeFunctions; each number is the function's
// declared argument count.
const JSFunctionSpec kNatives[] = {
    JS_FN("setChildren", nativeSetChildren, 2, 0),
    JS_FN("setLayout", nativeSetLayout, 5, 0),
    JS_FN("viewConfig", nativeViewConfig, 1, 0),
    JS_FN("createView", nativeCreateView, 3, 0),
    JS_FN("updateView", nativeUpdateView, 3, 0),
    JS_FN("dropView", nativeDropView, 2, 0),
    JS_FN("log", nativeLog, 2, 0),
    JS_FN("reportError", nativeReportError, 1, 0),
    JS_FN("armTimer", nativeArmTimer, 3, 0),
    JS_FN("disarmTimer", nativeDisarmTimer, 1, 0),
    JS_FN("hasModule", nativeHasModule, 1, 0),
    JS_FN("moduleInfo", nativeModuleInfo, 1, 0),
    JS_FN("invoke", nativeInvoke, 4, 0),
    JS_FS_END,
};

}  // namespace

const JSFunctionSpec* runtimeNatives() { return kNatives; }

std::shared_ptr<ModuleRecord> Runtime::Impl::moduleForScript(const std::string& name) {
    // Returns the existing record; otherwise it creates, attaches and registers a new one. Returns
    // nullptr when stopping, when the registry has no such module, or when setup throws.
    if (auto existing = findModule(name)) return existing;
    if (stopping.load()) return nullptr;
    auto record = std::make_shared<ModuleRecord>();
    try {
        record->module = ModuleRegistry::create(name);
        if (!record->module) return nullptr;
        RuntimeAccess::attach(*record->module, weak_from_this(), name);
        for (const auto& entry : record->module->methodTable()) {
            MethodSignature sig = parseMethodSignature(entry);
            // An unparseable signature, or a second method with the same JavaScript name, is
            // skipped with a warning, so the first one wins.
            if (sig.jsName.empty() || record->methods.count(sig.jsName)) {
                diagnose(log::Level::Warning,
                         "Module " + name + ": skipped method \"" + entry.signature + "\"");
                continue;
            }
            record->methodOrder.push_back(sig.jsName);
            record->methods.emplace(sig.jsName, std::move(sig));
        }
        record->constants = record->module->constantsToExport();
        if (auto manager = std::dynamic_pointer_cast<ViewManager>(record->module)) {
            for (const auto& property : manager->viewProperties()) {
                record->viewProperties[property.name] = property.type;
            }
        }
    } catch (const std::exception& e) {
        diagnose(log::Level::Error, "Module " + name + " failed to start: " + e.what());
        return nullptr;
    }
    // Non-object constants are replaced by an empty object.
    if (!record->constants.is_object()) record->constants = Value::object();
    // Each module that does not need the main queue gets its own serial queue, named
    // js.module.<name>.
    if (!record->module->requiresMainQueue()) {
        record->queue = std::make_unique<SerialQueue>("js.module." + name);
    }
    std::lock_guard lock(modulesMutex);
    // If the name is already present, emplace keeps the existing record and returns it.
    return modules.emplace(name, record).first->second;
}

bool Runtime::Impl::invoke(const std::string& moduleName, const std::string& methodName,
                           JS::HandleValue args, std::uint64_t callId) {
    auto record = findModule(moduleName);
    if (!record) return false;
    auto it = record->methods.find(methodName);
    if (it == record->methods.end()) return false;
    const MethodSignature& sig = it->second;

    Invocation invocation;
    invocation.args = toJson(cx(), args, conversionLimits());
    // A non-array becomes an empty list, which is then padded with nulls or cut to the plain
    // argument count. Example: one argument for a count of 3 gives [a, null, null].
    if (!invocation.args.is_array()) invocation.args = Value::array();
    invocation.args.get_ref<Value::array_t&>().resize(sig.plainArgumentCount);
    // Each call state holds the Impl weakly along with the call id.
    auto state = [&] { return std::make_shared<detail::CallState>(weak_from_this(), callId); };
    // A callback or promise state is created only for a nonzero callId.
    if (sig.kind == MethodSignature::Kind::Callback && callId != 0) invocation.callback.emplace(state());
    if (sig.kind == MethodSignature::Kind::Promise && callId != 0) invocation.promise.emplace(state());

    // The task owns the module and holds the Impl only weakly, so it can run after stop() without
    // keeping the runtime alive.
    auto task = [module = record->module, methodName, invocation = std::move(invocation),
                 self = weak_from_this()]() mutable {
        try {
            module->invoke(methodName, std::move(invocation));
        } catch (const std::exception& e) {
            const std::string line = "[" + methodName + "] native exception: " + e.what();
            if (auto impl = self.lock()) impl->diagnose(log::Level::Error, line);
        }
    };
    // Modules with a queue run on it in order; the rest are posted to the main loop.
    if (record->queue) {
        record->queue->async(std::move(task));
    } else {
        MainLoop::post(std::move(task));
    }
    return true;
}

}  // namespace platform::js
