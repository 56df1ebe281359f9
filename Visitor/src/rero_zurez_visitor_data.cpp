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

bool isPicturePart(const std::string& name) { return name == kTourImage || name == kTourSlideImage; }
bool isSlidePart(const std::string& name) { return name == kTourSlide || name == kTourSlideImage; }

void finishJoin(std::uint64_t generation);

// The record to change, under the facade's lock: a copy, since readers may hold the one held.
// A tour's copy carries the bytes of an earlier picture only when the tour gets a second one.
std::shared_ptr<Tour> forChange(const std::shared_ptr<const Tour>& held) {
    return std::make_shared<Tour>(*held);
}

// A slide's copy leaves out the picture it is about to replace: slides get picture after picture.
std::shared_ptr<TourSlide> forNewPicture(const TourSlide& held) {
    auto slide = std::make_shared<TourSlide>();
    slide->id = held.id;
    slide->title = held.title;
    slide->description = held.description;
    slide->asset = held.asset;
    slide->sequence = held.sequence;
    slide->storage = held.storage;
    slide->shareable = held.shareable;
    return slide;
}

void handlePartBeforeJoining(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    if (part.name == kTourData) {
        std::shared_ptr<const Tour> tour =
            std::make_shared<Tour>(Tour::parse(parseContent(part.text)));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        tour.swap(state.activeTour);  // the one replaced goes without the lock
    } else if (part.name == kTourImage && part.picture) {
        std::optional<std::string> tourId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.activeTour) tourId = state.activeTour->id;
        }
        if (tourId) {
            // Written before the bytes move into the tour, so they are never copied.
            auto path = storePicture(*tourId, *part.picture);
            std::shared_ptr<const Tour> replaced;  // released without the lock
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.activeTour) {
                auto tour = forChange(state.activeTour);
                tour->metadata.assetBinary = std::move(part.picture);
                if (!path.empty() && tour->id == *tourId) tour->metadata.asset = path.string();
                replaced = std::exchange(state.activeTour, std::move(tour));
            }
        }
    }

    bool queueJoin = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        if (state.packages) {
            std::erase(*state.packages, part.name);
            queueJoin = state.packages->empty();
        }
        if (queueJoin) ++state.pendingJoinSteps;
    }
    if (queueJoin) platform::MainLoop::post([generation] { finishJoin(generation); });
}

void handlePartAfterJoining(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    // The record the delegate is handed is the current slide itself, which is never changed, only
    // replaced: its picture is held once.
    std::shared_ptr<const TourSlide> received;
    std::shared_ptr<const TourSlide> replaced;  // released without the lock
    if (part.name == kTourSlide) {
        std::shared_ptr<const TourSlide> slide =
            std::make_shared<TourSlide>(TourSlide::parse(parseContent(part.text)));
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        replaced = std::exchange(state.currentTourSlide, slide);
        received = std::move(slide);
    } else if (part.name == kTourSlideImage) {
        std::optional<std::string> slideId;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.currentTourSlide) slideId = state.currentTourSlide->id;
        }
        if (!slideId || !part.picture) return;
        auto path = storePicture(*slideId, *part.picture);
        std::lock_guard lock(state.mutex);
        if (state.generation != generation || !state.currentTourSlide) return;
        auto slide = forNewPicture(*state.currentTourSlide);
        slide->assetBinary = std::move(part.picture);
        if (!path.empty()) slide->asset = path.string();
        replaced = std::exchange(state.currentTourSlide, slide);
        if (path.empty()) return;
        received = std::move(slide);
    }
    if (!received) return;
    if (auto delegate = currentDelegate()) delegate->tourSlideReceived(*received);
}

// Handles held parts in order until none is left; new parts queue behind them meanwhile.
void handleHeldParts(std::uint64_t generation) {
    auto& state = facadeState();
    for (;;) {
        CompletedPart part;
        {
            std::lock_guard lock(state.mutex);
            if (state.generation != generation) return;
            if (state.heldParts.empty()) {
                state.drainingHeldParts = false;
                return;
            }
            part = std::move(state.heldParts.front());
            state.heldParts.pop_front();
        }
        handlePartAfterJoining(std::move(part), generation);
    }
}

void handleCompletedPart(CompletedPart part, std::uint64_t generation) {
    auto& state = facadeState();
    bool joined = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;
        joined = state.hasJoinedTour;
        // A slide completing while the join step is pending belongs after the join: the guide
        // has sent every awaited part and cannot know when the main queue gets to the join.
        // Tour parts still shape the tour that the step will report.
        const bool hold = joined ? state.drainingHeldParts
                                 : state.pendingJoinSteps > 0 && isSlidePart(part.name);
        if (hold) {
            state.heldParts.push_back(std::move(part));
            return;
        }
    }
    if (joined)
        handlePartAfterJoining(std::move(part), generation);
    else
        handlePartBeforeJoining(std::move(part), generation);
}

void finishJoin(std::uint64_t generation) {
    auto& state = facadeState();
    std::shared_ptr<const Tour> tour;
    std::shared_ptr<Communicator> communicator;
    std::deque<CompletedPart> dropped;  // released without the lock
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return;  // the join was left meanwhile
        if (state.pendingJoinSteps > 0) --state.pendingJoinSteps;
        if (state.hasJoinedTour || gJoinInProgress) return;
        if (!state.activeTour) {
            // No join after all: held slides were slides before joining.
            if (state.pendingJoinSteps == 0) dropped.swap(state.heldParts);
            return;
        }
        gJoinInProgress = true;
        tour = state.activeTour;
        communicator = state.communicator;
    }
    if (auto delegate = currentDelegate()) delegate->tourConnected(*tour);
    sendStatistics();
    {
        std::lock_guard lock(state.mutex);
        gJoinInProgress = false;
        // A delegate that left the tour inside tourConnected (or left and joined anew) ended this
        // join; recording it would make the next join treat its tour as already joined.
        if (state.generation != generation || state.communicator != communicator) return;
        state.hasJoinedTour = true;
        state.drainingHeldParts = !state.heldParts.empty();
        if (!state.drainingHeldParts) return;
    }
    handleHeldParts(generation);
}

// The least recently fed open part other than `keep`; end() when there is none.
using Parts = std::map<std::string, std::shared_ptr<DataChunkStorage>>;
Parts::iterator leastRecentlyFed(Parts& parts, Parts::const_iterator keep) {
    auto oldest = parts.end();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it == keep) continue;
        if (oldest == parts.end() || it->second->lastFed < oldest->second->lastFed) oldest = it;
    }
    return oldest;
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
    std::vector<std::shared_ptr<DataChunkStorage>> evicted;  // released without the lock
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.mutex);
        generation = state.generation;
        auto& parts = state.receivedChunks;
        auto it = parts.find(message.name);
        if (message.total >= 1) {
            // A part announcing more chunks than any part may have is not collected at all.
            if (message.total > DataChunkStorage::kMaxCapacity) return;
            // A total belongs to one send: another total is a new send of the part.
            if (it != parts.end() && it->second->capacity() != message.total) {
                evicted.push_back(std::move(it->second));
                parts.erase(it);
                it = parts.end();
            }
            if (it == parts.end()) {
                // Full: the part fed least recently makes room, so nothing a guide sent before
                // can keep a later send from completing.
                if (parts.size() >= kMaxOpenParts) {
                    auto oldest = leastRecentlyFed(parts, parts.end());
                    evicted.push_back(std::move(oldest->second));
                    parts.erase(oldest);
                }
                const auto content = isPicturePart(message.name) ? DataChunkStorage::Content::base64
                                                                 : DataChunkStorage::Content::text;
                it = parts.emplace(message.name,
                                   std::make_shared<DataChunkStorage>(message.total, content))
                         .first;
                it->second->lastFed = ++state.feedClock;
            }
        }
        if (it == parts.end() || !message.index || !message.chunk) return;

        auto& storage = *it->second;
        const std::size_t size = message.chunk->size();
        for (;;) {
            std::size_t buffered = 0;
            for (const auto& [name, part] : parts) buffered += part->contentBytes();
            if (buffered + size <= kMaxBufferedBytes) break;
            auto oldest = leastRecentlyFed(parts, it);
            if (oldest == parts.end()) break;
            evicted.push_back(std::move(oldest->second));
            parts.erase(oldest);
        }
        const auto result = storage.addChunk(*message.chunk, *message.index);
        if (result == DataChunkStorage::AddResult::outOfRange) return;
        if (result == DataChunkStorage::AddResult::tooLarge) {
            evicted.push_back(std::move(it->second));
            parts.erase(it);
            return;
        }
        storage.lastFed = ++state.feedClock;
        if (!storage.receivedAll()) return;
        complete = std::move(it->second);
        parts.erase(it);
    }

    // Assembled (or its decoding finished) once, without the lock.
    CompletedPart part;
    part.name = std::move(message.name);
    if (complete->content() == DataChunkStorage::Content::base64) {
        part.isPicture = true;
        part.picture = complete->takeDecoded();
    } else {
        part.text = complete->getContent();
    }
    complete.reset();
    handleCompletedPart(std::move(part), generation);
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
