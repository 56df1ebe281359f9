#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths/paths.h"
#include "runtime_harness.h"
#include "wav_file.h"

namespace apptest {

// The real runtime on a bundle that calls the audio modules and records what comes back. Test
// cases of one binary share a HOME, so each names its files after itself.
class AudioModuleTest : public testing::Test {
protected:
    using Value = platform::js::Value;

    // Calls `method(args..., callback)` in the bundle and waits for the reply's arguments.
    Value call(const std::string& method, const std::string& args,
               std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        return callIn(js_, method, args, timeout);
    }
    // The same in another runtime on the same bundle.
    Value callIn(RuntimeHarness& js, const std::string& method, const std::string& args,
                 std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        std::string tag = "c" + std::to_string(++calls_);
        js.eval(method + "(" + args + (args.empty() ? "" : ", ") + "reply('" + tag + "'))");
        EXPECT_TRUE(js.waitFor("replies['" + tag + "']", timeout)) << method << "(" << args << ")";
        return js.eval("replies['" + tag + "']");
    }
    void listen(const std::string& event) { js_.eval("listen('" + event + "')"); }
    // The "event" fields heard under that name, in order.
    Value eventsOf(const std::string& name) { return js_.eval("eventsOf('" + name + "')"); }
    // The whole bodies heard under that name, in order.
    Value bodiesOf(const std::string& name) {
        return js_.eval("events.filter((e) => e.name === '" + name + "').map((e) => e.body)");
    }
    bool waitForEvents(const std::string& name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return js_.waitFor("eventsOf('" + name + "').length >= " + std::to_string(count), timeout);
    }

    std::string unique(const std::string& suffix) const {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
    }
    std::filesystem::path documents() const {
        auto path = *platform::paths::documentsDirectory();
        std::filesystem::create_directories(path);
        return path;
    }
    static std::string quoted(const std::string& text) { return Value(text).dump(); }

    RuntimeHarness js_{fixture("audio_events.js")};

private:
    int calls_ = 0;
};

// The shipped application in `folder` with its own bundle: the executable is copied, so that its
// main bundle is that folder, and the rest is linked.
inline std::filesystem::path shippedAppWithBundle(const std::filesystem::path& folder,
                                                  const std::string& bundleSource) {
    const std::filesystem::path executable(ZEVOZID_PATH);
    std::filesystem::copy_file(executable, folder / "Zevozid");
    for (const char* shared : {"Frameworks", "Info.plist"})
        std::filesystem::create_symlink(executable.parent_path() / shared, folder / shared);
    std::ofstream(folder / "main.jsbundle") << bundleSource;
    return folder / "Zevozid";
}

// [error] replies: the error object's code and message.
inline std::pair<std::string, std::string> codeAndMessage(const platform::js::Value& replyArgs) {
    if (!replyArgs.is_array() || replyArgs.empty() || !replyArgs[0].is_object()) return {};
    return {replyArgs[0].value("err", ""), replyArgs[0].value("message", "")};
}

}  // namespace apptest
