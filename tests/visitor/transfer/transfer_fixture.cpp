/*
 * Test support for the data-channel transfer tests: builders for chunk messages, a delegate that
 * records each call and the thread it arrived on, and a fixture that owns the process-wide facade
 * state for one test. SetUp resets every facade field under state.mutex. deliver feeds messages to
 * handleDataReceived from a thread of its own, and settle pumps the main loop so delegate calls
 * queued there can run. TearDown settles first, then detaches the delegate and communicator.
 */
#include "transfer_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "facade/facade_state.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/plist/plist.h"
#include "signalling/communicator.h"
#include "transfer/chunk_collection.h"
#include "transfer/chunk_message.h"
#include "transfer/data_chunk_storage.h"

namespace transfertest {

// Leaving a field out, rather than writing null, lets tests build incomplete messages. For
// example, ("p", 0, 2, nullopt) gives {"index":0,"name":"p","total":2}, because nlohmann::json's
// default object orders keys alphabetically.
std::string chunkMessage(const std::string& name, std::optional<std::int64_t> index,
                         std::optional<std::int64_t> total, std::optional<std::string> chunk) {
    nlohmann::json message = {{"name", name}};
    if (index) message["index"] = *index;
    if (total) message["total"] = *total;
    if (chunk) message["chunk"] = *chunk;
    return message.dump();
}

std::vector<std::string> partMessages(const std::string& name, const std::string& payload) {
    // Using the library's own splitter keeps test input cut exactly as the sender cuts it.
    return visitor::ChunkMessage::messagesForPart(name, payload);
}

void RecordingDelegate::tourConnected(const Tour& tour) {
    // Whether the call is on the main thread is read before the lock is taken and stored with the
    // tour. Slides instead store the thread id, so tests can compare it with a particular thread.
    bool onMain = platform::MainLoop::isMainThread();
    std::lock_guard lock(mutex_);
    connected_.push_back({tour, onMain});
    events_.push_back("connected " + tour.id);
}

void RecordingDelegate::tourSlideReceived(const TourSlide& slide) {
    std::lock_guard lock(mutex_);
    slides_.push_back({slide, std::this_thread::get_id()});
    // A slide with assetBinary set is logged as "picture", otherwise as "slide".
    events_.push_back((slide.assetBinary ? "picture " : "slide ") + slide.id);
}

std::vector<std::string> RecordingDelegate::events() const {
    // Each getter returns a copy under the lock, so a test can read while another thread is still
    // appending.
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordingDelegate::Connected> RecordingDelegate::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::vector<RecordingDelegate::SlideReceived> RecordingDelegate::slides() const {
    std::lock_guard lock(mutex_);
    return slides_;
}

void TransferTest::SetUp() {
    ::setenv("HOME", home.path().c_str(), 1);
    setBundleIdentifier("com.example.guided");
    platform::Bundle::setMainBundlePath(bundle.path());
    // facadeState is shared by the whole process, so every field is reset here. Otherwise held
    // parts, join steps or an active tour from one test would leak into the next.
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    state.delegate = delegate;
    state.communicator.reset();
    state.receivedChunks.clear();
    state.heldParts.clear();
    state.pendingJoinSteps = 0;
    state.drainingHeldParts = false;
    state.packages.reset();
    state.hasJoinedTour = false;
    state.activeTour.reset();
    state.currentTourSlide.reset();
}

void TransferTest::TearDown() {
    // Pending main-queue work runs first, while the delegate is still attached.
    settle();
    auto& state = visitor::facadeState();
    // The communicator is moved out under the lock and dropped after the lock's scope ends. Its
    // destructor therefore runs with state.mutex free.
    std::shared_ptr<visitor::Communicator> communicator;  // released without the lock
    {
        std::lock_guard lock(state.mutex);
        state.delegate.reset();
        state.receivedChunks.clear();
        communicator = std::move(state.communicator);
    }
    communicator.reset();
    platform::Bundle::setMainBundlePath({});
}

void TransferTest::setBundleIdentifier(const char* identifier) {
    nlohmann::json info = nlohmann::json::object();
    // With a null identifier the plist simply has no CFBundleIdentifier. The version keys are
    // always written.
    if (identifier) info["CFBundleIdentifier"] = identifier;
    info["CFBundleShortVersionString"] = "2.4.0";
    info["CFBundleVersion"] = "118";
    ASSERT_TRUE(platform::plist::writeFile(bundle.path() / "Info.plist", info));
}

void TransferTest::setAwaited(std::optional<std::vector<std::string>> packages) {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    // nullopt and an empty vector are stored as distinct states.
    state.packages = std::move(packages);
}

void TransferTest::setJoined(bool joined) {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    state.hasJoinedTour = joined;
}

void TransferTest::deliver(const std::vector<std::string>& messages) {
    // Capturing by reference is fine because the thread is joined before deliver returns. Messages
    // are handled strictly in order on that one thread.
    std::thread webrtc([&] {
        for (const auto& message : messages) visitor::handleDataReceived(message);
    });
    webrtc.join();
}

// Pumps the main loop for 50 ms.
void TransferTest::settle() { testsupport::pump(std::chrono::milliseconds(50)); }

std::vector<std::string> TransferTest::openParts() const {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    std::vector<std::string> names;
    // Lists the names of parts whose chunks are still held in receivedChunks.
    for (const auto& [name, part] : state.receivedChunks) names.push_back(name);
    return names;
}

std::filesystem::path TransferTest::pictureFolder() const {
    // This is the HOME/Library/Application Support/<bundle id> folder, matching the identifier
    // SetUp writes.
    return home.path() / "Library" / "Application Support" / "com.example.guided";
}

std::vector<std::filesystem::path> TransferTest::filesUnder(
    const std::filesystem::path& root) const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads make a missing root give an empty list instead of throwing, and
    // iteration stops at the first error.
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec))
        if (!it->is_directory()) files.push_back(it->path());
    return files;
}

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace transfertest
