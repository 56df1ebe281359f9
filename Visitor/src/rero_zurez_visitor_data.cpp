// The facade's handling of data-channel messages: reassembling tour parts, storing pictures, the
// join step and the statistics sent on joining.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <vector>

#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"
#include "chunk_message.h"
#include "communicator.h"
#include "data_chunk_storage.h"
#include "facade_data.h"
#include "facade_state.h"
#include "notification_names.h"
#include "platform/dispatch/main_loop.h"
#include "platform/json/lenient.h"
#include "platform/notification_center/notification_center.h"
#include "platform/text/base64.h"
#include "tour_statistics.h"
#include "utils.h"

namespace visitor {
namespace {

constexpr const char* kTourData = "tourData";
constexpr const char* kTourImage = "tourImage";
constexpr const char* kTourSlide = "tourSlide";
constexpr const char* kTourSlideImage = "tourSlideImage";
constexpr std::size_t kMaxFileName = 255;  // NAME_MAX on Linux file systems

// Set while a join step is calling out, under the facade's lock: a step queued meanwhile (a part
// completing before the join is recorded) must not report the join a second time, even if the
// delegate pumps the main loop from inside tourConnected.
bool gJoinInProgress = false;

using Bytes = std::vector<std::uint8_t>;

bool isPlainFileName(const std::string& id) {
    if (id.size() + 4 > kMaxFileName || id == "." || id == "..") return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

std::uint64_t fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Empty path when the picture cannot be stored.
std::filesystem::path picturePath(const std::string& id) {
    return Utils::getApplicationSupportDirectoryPathForFile(pictureFileName(id));
}

// Writes the whole file or nothing: a temporary file beside it, renamed over it.
std::error_code writeAtomically(const std::filesystem::path& file, const Bytes& bytes) {
    std::string temporary = (file.parent_path() / ".picture-XXXXXX").native();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    std::size_t written = 0;
    while (!error && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) error = {errno, std::generic_category()};
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (!error && ::fchmod(fd, 0644) != 0) error = {errno, std::generic_category()};
    if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = {errno, std::generic_category()};
    if (error) ::unlink(temporary.c_str());
    return error;
}

// Empty path when nothing was stored (no location, or the write failed and was reported).
std::filesystem::path storePicture(const std::string& id, const Bytes& bytes) {
    auto path = picturePath(id);
    if (path.empty()) return {};
    if (auto error = writeAtomically(path, bytes)) {
        std::cout << "Error writing file\n" << error.message() << std::endl;
        return {};
    }
    return path;
}

platform::json::Json parseContent(const std::string& content) {
    // Text that is not JSON reads as the missing value: a record with every field at its default.
    return platform::json::parse(content).value_or(platform::json::Json());
}

void finishJoin(std::uint64_t generation);

void handlePartBeforeJoining(const std::string& name, const std::string& content,
                             std::uint64_t generation) {
    auto& state = facadeState();
    if (name == kTourData) {
        Tour tour = Tour::parse(parseContent(content));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        state.activeTour = std::move(tour);
    } else if (name == kTourImage) {
        std::optional<std::string> tourId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.activeTour) tourId = state.activeTour->id;
        }
        std::optional<Bytes> bytes;
        if (tourId) bytes = platform::text::base64DecodeLenient(content);
        if (bytes) {
            {
                std::lock_guard lock(state.mutex);
                if (state.generation != generation) return;
                if (state.activeTour) state.activeTour->metadata.assetBinary = *bytes;
            }
            auto path = storePicture(*tourId, *bytes);
            if (!path.empty()) {
                std::lock_guard lock(state.mutex);
                if (state.generation == generation && state.activeTour &&
                    state.activeTour->id == *tourId)
                    state.activeTour->metadata.asset = path.string();
            }
        }
    }

    bool queueJoin = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        if (state.packages) {
            std::erase(*state.packages, name);
            queueJoin = state.packages->empty();
        }
    }
    if (queueJoin) platform::MainLoop::post([generation] { finishJoin(generation); });
}

void handlePartAfterJoining(const std::string& name, const std::string& content,
                            std::uint64_t generation) {
    auto& state = facadeState();
    std::optional<TourSlide> received;
    if (name == kTourSlide) {
        TourSlide slide = TourSlide::parse(parseContent(content));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        state.currentTourSlide = slide;
        received = std::move(slide);
    } else if (name == kTourSlideImage) {
        std::optional<std::string> slideId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.currentTourSlide) slideId = state.currentTourSlide->id;
        }
        if (!slideId) return;
        auto bytes = platform::text::base64DecodeLenient(content);
        if (!bytes) return;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.currentTourSlide) state.currentTourSlide->assetBinary = *bytes;
        }
        auto path = storePicture(*slideId, *bytes);
        if (path.empty()) return;
        std::lock_guard lock(state.mutex);
        if (state.generation != generation || !state.currentTourSlide) return;
        state.currentTourSlide->asset = path.string();
        received = *state.currentTourSlide;
    }
    if (!received) return;
    if (auto delegate = currentDelegate()) delegate->tourSlideReceived(*received);
}

void finishJoin(std::uint64_t generation) {
    auto& state = facadeState();
    std::optional<Tour> tour;
    std::shared_ptr<Communicator> communicator;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;  // the join was left meanwhile
        if (state.hasJoinedTour || gJoinInProgress || !state.activeTour) return;
        gJoinInProgress = true;
        tour = state.activeTour;
        communicator = state.communicator;
    }
    if (auto delegate = currentDelegate()) delegate->tourConnected(*tour);
    sendStatistics();
    std::lock_guard lock(state.mutex);
    gJoinInProgress = false;
    // A delegate that left the tour inside tourConnected (or left and joined anew) ended this
    // join; recording it would make the next join treat its tour as already joined.
    if (state.generation == generation && state.communicator == communicator)
        state.hasJoinedTour = true;
}

}  // namespace

std::string pictureFileName(const std::string& id) {
    if (isPlainFileName(id)) return id + ".jpg";
    char name[48];
    std::snprintf(name, sizeof name, "id-%016llx%016llx.jpg",
                  static_cast<unsigned long long>(fnv1a(id, 0xcbf29ce484222325ull)),
                  static_cast<unsigned long long>(fnv1a(id, 0x84222325cbf29ce4ull)));
    return name;
}

void handleDataReceived(const std::string& bytes) {
    if (bytes.size() > kMaxMessageBytes) return;
    auto message = ChunkMessage::parse(bytes);
    if (message.name.empty()) return;

    auto& state = facadeState();
    std::shared_ptr<DataChunkStorage> complete;
    bool joined = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.mutex);
        generation = state.generation;
        auto& parts = state.receivedChunks;
        auto it = parts.find(message.name);
        if (it == parts.end() && message.total >= 1) {
            // A part announcing more chunks than any part may have, or one part too many, is
            // not collected at all.
            if (message.total > DataChunkStorage::kMaxCapacity || parts.size() >= kMaxOpenParts)
                return;
            it = parts.emplace(message.name, std::make_shared<DataChunkStorage>(message.total))
                     .first;
        }
        if (it == parts.end() || !message.index || !message.chunk) return;

        std::size_t buffered = 0;
        for (const auto& [name, part] : parts) buffered += part->contentBytes();
        auto& storage = *it->second;
        auto result = buffered + message.chunk->size() > kMaxBufferedBytes
                          ? DataChunkStorage::AddResult::tooLarge
                          : storage.addChunk(std::move(*message.chunk), *message.index);
        if (result == DataChunkStorage::AddResult::outOfRange) return;
        if (result == DataChunkStorage::AddResult::tooLarge) {
            parts.erase(it);
            return;
        }
        if (!storage.receivedAll()) return;
        complete = std::move(it->second);
        parts.erase(it);
        joined = state.hasJoinedTour;
    }
    const std::string content = complete->getContent();  // assembled once, without the lock
    complete.reset();

    if (joined)
        handlePartAfterJoining(message.name, content, generation);
    else
        handlePartBeforeJoining(message.name, content, generation);
}

void handleDataReceived(const platform::Notification& notification) {
    auto it = notification.userInfo.find(notification::DataChunk);
    if (it == notification.userInfo.end()) return;
    if (auto* bytes = std::any_cast<std::string>(&it->second)) {
        handleDataReceived(*bytes);
    } else if (auto* buffer = std::any_cast<std::vector<std::uint8_t>>(&it->second)) {
        handleDataReceived(std::string(buffer->begin(), buffer->end()));
    }
}

void sendStatistics() {
    auto& state = facadeState();
    std::shared_ptr<Communicator> communicator;
    std::string tourId;
    {
        std::lock_guard lock(state.mutex);
        if (!state.communicator || !state.activeTour) return;
        communicator = state.communicator;
        tourId = state.activeTour->id;
    }
    if (auto statistics = makeVisitorStatistics(tourId)) communicator->sendStatistics(*statistics);
}

}  // namespace visitor
