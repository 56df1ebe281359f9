// The data-channel message handler against arbitrary messages. One input is a run of messages,
// one per line; its first byte chooses whether the facade has joined already.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Visitor/rero_zurez_visitor_delegate.h"
#include "facade/facade_state.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/plist/plist.h"
#include "transfer/chunk_collection.h"

namespace {

std::filesystem::path gRoot;
unsigned gRuns = 0;

void removeRoot() {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    auto pattern = (std::filesystem::temp_directory_path(ec) / "zz-data-fuzz-XXXXXX").string();
    if (ec || !::mkdtemp(pattern.data())) return 0;
    gRoot = pattern;
    // libFuzzer ends a run with exit(): the bundle and the stored pictures go with it.
    std::atexit(removeRoot);
    ::setenv("HOME", (gRoot / "home").c_str(), 1);
    platform::plist::writeFile(gRoot / "bundle" / "Info.plist",
                               {{"CFBundleIdentifier", "com.example.fuzz"},
                                {"CFBundleShortVersionString", "1.0"},
                                {"CFBundleVersion", "1"}});
    platform::Bundle::setMainBundlePath(gRoot / "bundle");
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    state.delegate = std::make_shared<ReroZurezVisitorDelegate>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& state = visitor::facadeState();
    {
        std::lock_guard lock(state.mutex);
        state.receivedChunks.clear();
        state.heldParts.clear();
        state.pendingJoinSteps = 0;
        state.drainingHeldParts = false;
        state.packages = std::vector<std::string>{"tourData", "tourImage"};
        state.hasJoinedTour = data[0] & 1;
        state.activeTour.reset();
        state.currentTourSlide.reset();
    }
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!input.empty()) {
        auto end = input.find('\n');
        visitor::handleDataReceived(std::string(input.substr(0, end)));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    platform::MainLoop::poll();  // the join steps queued on the main queue
    if (++gRuns % 1000 == 0) {
        std::error_code ec;
        std::filesystem::remove_all(gRoot / "home", ec);  // pictures under derived names pile up
    }
    return 0;
}
