/*
 * Defines the native modules and view used by the runtime tests, plus helpers that locate
 * fixtures, capture log lines and poll JavaScript. TestModule records each call's name, arguments
 * and thread under a mutex, then acts on the name: it answers through the callback, settles the
 * promise, runs the shared hook or sends an event from another thread. The ZZ_EXPORT_MODULE lines
 * register four modules, with RenamedModule under "CustomName". Each module's methodTable text
 * decides how a call's arguments split into callback, promise and plain values.
 */
#include "test_modules.h"

#include "platform/dispatch/main_loop.h"
#include "platform/js/module_registry.h"
#include "support/test_support.h"

namespace jstest {

using platform::js::Invocation;
using platform::js::MethodEntry;

// Counts live TestModule objects across all runtimes, and tests read it to see creation and
// release.
std::atomic<int> TestModule::instances{0};
// Shared by every instance and every test; runHook calls it only when it is set.
std::function<void()> TestModule::hook;

TestModule::TestModule() { ++instances; }
TestModule::~TestModule() { --instances; }

std::vector<MethodEntry> TestModule::methodTable() const {
    return {
        {"", "echo:(any)value callback:(callback)callback", false},
        {"", "callTwice:(callback)callback", false},
        {"", "add:(number)a b:(number)b resolve:(resolve)resolve reject:(reject)reject", false},
        {"", "rejectWith:(string)code message:(string)message resolve:(resolve)resolve "
             "reject:(reject)reject",
         false},
        {"", "settleTwice:(resolve)resolve reject:(reject)reject", false},
        {"", "record:(object)data extra:(string)extra", false},
        {"", "ping", false},
        {"", "emitFromThread:(string)name body:(any)body", false},
        {"", "runHook", false},
    };
}

void TestModule::invoke(const std::string& jsName, Invocation invocation) {
    {
        std::lock_guard lock(mutex_);
        // The call is recorded before it acts, so a call that blocks in the hook still appears in
        // calls().
        calls_.push_back({jsName, invocation.args, std::this_thread::get_id()});
    }
    const Value& args = invocation.args;
    if (jsName == "echo") {
        (*invocation.callback)(Value::array({nullptr, args[0]}));
    } else if (jsName == "callTwice") {
        auto callback = *invocation.callback;
        // The first call comes from another thread and is joined, then the second runs on this
        // thread; the runtime must keep only the first.
        std::thread([callback] { callback(Value::array({"first"})); }).join();
        callback(Value::array({"second"}));
    } else if (jsName == "add") {
        invocation.promise->resolve(args[0].get<double>() + args[1].get<double>());
    } else if (jsName == "rejectWith") {
        std::optional<std::string> code;
        // code stays empty unless a string was passed, which gives a rejection without a code.
        if (args[0].is_string()) code = args[0].get<std::string>();
        invocation.promise->reject(code, args[1].is_string() ? args[1].get<std::string>() : "",
                                   Value{{"detail", 1}});
    } else if (jsName == "settleTwice") {
        // Three settlements in a row; only "first" may reach JavaScript.
        invocation.promise->resolve("first");
        invocation.promise->reject("E_LATE", "too late");
        invocation.promise->resolve("second");
    } else if (jsName == "runHook") {
        if (hook) hook();
    } else if (jsName == "emitFromThread") {
        const std::string name = args[0].is_string() ? args[0].get<std::string>() : "";
        Value body = args[1];
        // The event is sent from a fresh thread that is joined before invoke returns.
        std::thread([this, name, body] { sendEventWithName(name, body); }).join();
    }
}

Value TestModule::constantsToExport() {
    return {{"version", "1.2.3"}, {"answer", 42}, {"flags", {{"beta", true}, {"list", {1, 2}}}}};
}

std::vector<std::string> TestModule::supportedEvents() const { return {"TEST_EVENT", "OTHER_EVENT"}; }

std::vector<TestModule::Call> TestModule::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<MethodEntry> MainQueueModule::methodTable() const {
    return {{"", "whereAmI:(callback)callback", false}};
}

void MainQueueModule::invoke(const std::string&, Invocation invocation) {
    (*invocation.callback)(Value::array({nullptr, platform::MainLoop::isMainThread()}));
}

std::vector<MethodEntry> RenamedModule::methodTable() const {
    return {{"", "hello:(callback)callback", false}};
}

void RenamedModule::invoke(const std::string&, Invocation invocation) {
    (*invocation.callback)(Value::array({nullptr, "hello"}));
}

void PreviewView::setProperty(const std::string& name, const Value& value) {
    {
        std::lock_guard lock(mutex);
        properties.push_back(Value::array({name, value}));
    }
    // Each string filePath immediately fires onPresent back to JavaScript with that path.
    if (name == "filePath" && value.is_string()) sendDirectEvent("onPresent", {{"path", value}});
}

void PreviewView::willBeRemoved() {
    {
        std::lock_guard lock(mutex);
        removed = true;
    }
    sendDirectEvent("onDismiss", nullptr);  // too late: the bundle dropped the view
}

std::vector<platform::js::ViewProperty> PreviewManager::viewProperties() const {
    // Only filePath is a value property; the two event properties hold handlers, and the tests
    // expect only filePath to reach setProperty.
    return {{"filePath", "string"}, {"onPresent", "event"}, {"onDismiss", "event"}};
}

std::shared_ptr<platform::js::NativeView> PreviewManager::createView() {
    auto view = std::make_shared<PreviewView>();
    std::lock_guard lock(mutex_);
    // Keeps the most recent view so tests can inspect it.
    last_ = view;
    return view;
}

std::shared_ptr<PreviewView> PreviewManager::lastView() const {
    std::lock_guard lock(mutex_);
    return last_;
}

ZZ_EXPORT_MODULE(TestModule, "")
ZZ_EXPORT_MODULE(PreviewManager, "")
ZZ_EXPORT_MODULE(MainQueueModule, "")
ZZ_EXPORT_MODULE(RenamedModule, "CustomName")

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ZZ_JS_FIXTURES) / name;
}

platform::js::LogSink LogCapture::sink() {
    // The sink can be called from runtime threads, so appending is locked.
    return [this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    };
}

int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Counts the lines that contain the text, each line at most once.
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    return testsupport::waitFor([&] { return contains(text); }, timeout);
}

Value waitForJs(platform::js::Runtime& runtime, const std::string& expression,
                std::chrono::milliseconds timeout) {
    Value value;
    testsupport::waitFor(
        [&] {
            auto result = runtime.evaluate(expression);
            // A failed evaluation, null and false all mean not ready yet. On timeout the function
            // returns a default Value, because value is only stored on success.
            if (!result.ok || result.value.is_null() || result.value == false) return false;
            value = result.value;
            return true;
        },
        timeout);
    return value;
}

}  // namespace jstest
