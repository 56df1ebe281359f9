// A process that starts the memory-termination detector and then ends as told, so that tests can
// judge the next start. Usage:
//   memory_noodler_child <bundle dir> <end> [--no-handler | --detector-says-crashed]
// Ends: terminate (the application's orderly end), wait (runs until a signal), background and
// background-foreground (move there first, then wait), abort, throw (an uncaught exception).
// Prints "HANDLER foreground|background" when the handler runs, then "STATE <json>" with what
// the start left on disk, and "READY" once a waiting end is reached.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "memory_noodler/dovu_memory_noodler.h"
#include "memory_noodler/dovu_path_utilities.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/plist/plist.h"
#include "platform/ui/application.h"
#include "platform/user_defaults/user_defaults.h"

namespace {

using platform::ui::Application;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void printState() {
    auto stored = platform::plist::readFile(platform::UserDefaults::standard()->file())
                      .value_or(platform::json::Json::object());
    auto marker = DovuPathUtilities::intentionalQuitPathname();
    struct stat info {};
    stored["markerPresent"] = marker && ::stat(marker->c_str(), &info) == 0;
    say("STATE " + stored.dump());
}

class ChildDelegate : public platform::ui::ApplicationDelegate {
public:
    explicit ChildDelegate(std::string end) : end_(std::move(end)) {}
    bool didFinishLaunchingWithOptions(Application& app, const platform::ui::LaunchOptions&) override {
        // After the launch has made the application active.
        platform::MainLoop::post([this, &app] {
            if (end_ == "terminate") return app.terminate(0);
            if (end_ == "background" || end_ == "background-foreground") app.enterBackground();
            if (end_ == "background-foreground") app.enterForeground();
            say("READY");
        });
        return true;
    }

private:
    std::string end_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    platform::Bundle::setMainBundlePath(argv[1]);
    const std::string end = argv[2];
    const std::string option = argc > 3 ? argv[3] : "";

    DovuMemoryNoodler::Handler handler;
    if (option != "--no-handler")
        handler = [](bool foreground) { say(foreground ? "HANDLER foreground" : "HANDLER background"); };
    DovuMemoryNoodler::CrashDetector detector;
    if (option == "--detector-says-crashed") detector = [] { return true; };
    DovuMemoryNoodler::beginMonitoringMemoryEventsWithHandler(handler, detector);
    printState();

    if (end == "abort") std::abort();
    if (end == "throw") throw std::runtime_error("nobody catches this");
    return Application::shared().run(std::make_shared<ChildDelegate>(end));
}
