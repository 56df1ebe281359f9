#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Visitor/rero_zurez_visitor_delegate.h"
#include "support/test_support.h"

namespace transfertest {

// One data-channel chunk message; absent fields are left out of the JSON.
std::string chunkMessage(const std::string& name, std::optional<std::int64_t> index,
                         std::optional<std::int64_t> total, std::optional<std::string> chunk);
// Every message of a part, as the library's own sender cuts it.
std::vector<std::string> partMessages(const std::string& name, const std::string& payload);

// Records every delegate call with the thread it arrived on.
class RecordingDelegate : public ReroZurezVisitorDelegate {
public:
    struct Connected {
        Tour tour;
        bool onMainThread;
    };
    struct SlideReceived {
        TourSlide slide;
        std::thread::id thread;
    };

    void tourConnected(const Tour& tour) override;
    void tourSlideReceived(const TourSlide& slide) override;

    std::vector<Connected> connected() const;
    std::vector<SlideReceived> slides() const;
    // Every call in order: "connected <tour id>", "slide <slide id>" or, for a slide with a stored
    // picture, "picture <slide id>".
    std::vector<std::string> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<Connected> connected_;
    std::vector<SlideReceived> slides_;
    std::vector<std::string> events_;
};

// A facade with no tour, a recording delegate, a HOME and a main bundle of its own
// ("com.example.guided" unless told otherwise).
class TransferTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void setBundleIdentifier(const char* identifier);  // null: the bundle has none
    void setAwaited(std::optional<std::vector<std::string>> packages);
    void setJoined(bool joined);
    // Delivers messages as the WebRTC thread would: on a thread of its own, in order.
    void deliver(const std::vector<std::string>& messages);
    void deliver(const std::string& message) { deliver(std::vector<std::string>{message}); }
    // Lets queued main-queue work run.
    void settle();

    std::vector<std::string> openParts() const;
    std::filesystem::path pictureFolder() const;
    std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& root) const;

    testsupport::TempDir home, bundle;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

std::string readFile(const std::filesystem::path& path);

}  // namespace transfertest
